/*
 * Accepts WebSocket viewers, tells them which channels exist, and fans published messages out to
 * those that subscribed. Start opens the listener and Accept wraps each admitted socket in a
 * Client, whose text messages then go to Received to change its subscriptions. Publish builds one
 * binary frame per matching subscription, queues it, trims the queue, and lets Pump feed the
 * socket, which calls Pump again as it drains. The per-channel counts in subscribed_ must stay in
 * step with the clients' subscription maps, because Publish returns early on a zero count. Closing
 * is in two stages: CloseClient empties a client, and Forget frees it later from the event loop.
 */
#include "live/live_server.h"

#include <QDateTime>
#include <QPointer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <cstring>
#include <nlohmann/json.hpp>

#include "record/json.h"

namespace pellox {

namespace {

constexpr char kOpMessageData = 0x01;  // server → client binary: op, subscription, time, data

// Channel ids as advertised: the viewer channels in their order, from 1.
uint32_t ChannelId(viewer::Channel c) { return static_cast<uint32_t>(c) + 1; }

// Picks which of the two byte counters a frame belongs to, and so whether an overfull queue loses
// frames or closes the client. Queuing, trimming and pumping must agree on it, or the counters
// drift.
bool Droppable(viewer::Channel c) {
  return c == viewer::Channel::kScan || c == viewer::Channel::kScene;
}

QString Peer(const QWebSocket* s) {
  QHostAddress a = s->peerAddress();
  return a.toString() + QLatin1Char(':') + QString::number(s->peerPort());
}

// A whole number from 0 to 2^32 - 1, as the protocol's ids are.
bool Id(const json::Value* v, uint32_t* out) {
  // A negative number or one stored as floating point fails here, so -1 and 1.0 are both refused
  // rather than converted.
  if (!v || !v->is_number_unsigned()) return false;
  const uint64_t n = v->get<uint64_t>();
  if (n > 0xFFFFFFFFu) return false;
  *out = static_cast<uint32_t>(n);
  return true;
}

QString Text(const json::Value& v) { return QString::fromStdString(json::Dump(v)); }

}  // namespace

struct LiveServer::Client {
  QWebSocket* socket = nullptr;
  QString peer;
  std::map<uint32_t, viewer::Channel> subscriptions;  // subscription id → channel
  struct Pending {
    QByteArray frame;
    viewer::Channel channel;
  };
  std::deque<Pending> queue;
  // Each counter equals the summed sizes of its kind of frame in the queue; a change to the queue
  // must change them too.
  qint64 droppable = 0, poses = 0;  // bytes waiting in the queue, by kind
  // Set once by CloseClient. The Client stays in clients_ until Forget runs, so Received, Publish
  // and Pump test this flag to leave it alone.
  bool closing = false;
};

LiveServer::LiveServer(QObject* parent) : LiveServer(Limits{}, parent) {}

LiveServer::LiveServer(const Limits& limits, QObject* parent) : QObject(parent), limits_(limits) {
  // One shot per burst: StatusDirty starts it, and changes within the next 250 ms are reported
  // together.
  status_timer_.setSingleShot(true);
  status_timer_.setInterval(250);
  connect(&status_timer_, &QTimer::timeout, this, [this] {
    const QString text = StatusText();
    // Changes that cancel out within the interval give the same text and no signal.
    if (text == status_sent_) return;
    status_sent_ = text;
    emit StatusChanged(text);
  });
}

LiveServer::~LiveServer() { Stop(); }

bool LiveServer::Start(const QString& address, quint16 port, QString* error) {
  Stop();
  QHostAddress host;
  const QString typed = address.trimmed();
  if (typed.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
    host = QHostAddress::LocalHost;
  else if (!host.setAddress(typed)) {
    if (error)
      *error =
          QStringLiteral("Live view: \"%1\" is no IP address (e.g. 127.0.0.1)").arg(typed.left(40));
    return false;
  }
  // Held locally until listen succeeds, so a failed attempt is destroyed on return and server_
  // stays null.
  auto server =
      std::make_unique<QWebSocketServer>(QStringLiteral("Pellox"), QWebSocketServer::NonSecureMode);
  server->setSupportedSubprotocols({QString::fromLatin1(kLiveSubprotocol)});
  server->setHandshakeTimeout(5000);
  server->setMaxPendingConnections(limits_.clients);
  if (!server->listen(host, port)) {
    if (error)
      *error = QStringLiteral("Live view: cannot listen on %1 port %2: %3")
                   .arg(host.toString())
                   .arg(port)
                   .arg(server->errorString());
    return false;
  }
  server_ = std::move(server);
  connect(server_.get(), &QWebSocketServer::newConnection, this, &LiveServer::Accept);
  // The counters belong to one listening period. They are cleared here and not in Stop, so the
  // last totals can still be read after stopping.
  last_event_.clear();
  dropped_ = closed_slow_ = 0;
  StatusDirty();
  return true;
}

void LiveServer::Stop() {
  if (!server_) return;
  while (!clients_.empty()) {
    QWebSocket* s = clients_.begin()->first;
    // The connected lambdas hold a raw Client pointer, so they must be cut off before the erase
    // below frees it.
    s->disconnect(this);
    clients_.erase(clients_.begin());
    // Gone once the client answered the close, or cut after a second.
    connect(s, &QWebSocket::disconnected, s, &QObject::deleteLater);
    // With the socket as context, the timer is discarded if the socket is deleted first.
    QTimer::singleShot(1000, s, [s] {
      s->abort();
      s->deleteLater();
    });
    s->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("live view switched off"));
  }
  // Forget no longer hears from these sockets, so their subscriptions are written off here in one
  // go.
  subscribed_.fill(0);
  server_->close();
  server_.reset();
  StatusDirty();
}

bool LiveServer::Listening() const { return server_ && server_->isListening(); }
quint16 LiveServer::Port() const { return server_ ? server_->serverPort() : 0; }
QString LiveServer::Address() const {
  return server_ ? server_->serverAddress().toString() : QString();
}

void LiveServer::Accept() {
  while (QWebSocket* s = server_->nextPendingConnection()) {
    // A pending socket starts as a child of the QWebSocketServer and would die with it. Owned by
    // this object, it outlives server_.reset() in Stop long enough to finish its close.
    s->setParent(this);
    s->setMaxAllowedIncomingFrameSize(static_cast<quint64>(limits_.incoming));
    s->setMaxAllowedIncomingMessageSize(static_cast<quint64>(limits_.incoming));
    auto client = std::make_unique<Client>();
    client->socket = s;
    client->peer = Peer(s);
    Client* c = client.get();
    // Forgotten from the event loop, never inside a send or a close of ours.
    connect(
        s, &QWebSocket::disconnected, this,
        [this, guard = QPointer<QWebSocket>(s)] {
          // The call is queued, so the socket may already be deleted when it runs; the guard is
          // null then.
          if (guard) Forget(guard);
        },
        Qt::QueuedConnection);
    if (s->subprotocol() != QLatin1String(kLiveSubprotocol)) {
      Note(QStringLiteral("turned away %1: no subprotocol %2").arg(c->peer, kLiveSubprotocol));
      s->close(QWebSocketProtocol::CloseCodeProtocolError,
               QStringLiteral("subprotocol %1 required").arg(kLiveSubprotocol));
      s->deleteLater();
      continue;
    }
    // A client that is being closed still takes a place until Forget erases it.
    if (Clients() >= limits_.clients) {
      Note(QStringLiteral("turned away %1: %2 clients already").arg(c->peer).arg(Clients()));
      s->close(QWebSocketProtocol::CloseCodeTooMuchData,
               QStringLiteral("at most %1 clients").arg(limits_.clients));
      s->deleteLater();
      continue;
    }
    // Moving the unique_ptr leaves the Client at its address, so c stays valid for the lambdas
    // below. They are connected only now because a socket turned away above loses its Client at
    // once.
    clients_.emplace(s, std::move(client));
    connect(s, &QWebSocket::textMessageReceived, this,
            [this, c](const QString& text) { Received(c, text); });
    connect(s, &QWebSocket::binaryMessageReceived, this, [this, c] {
      CloseClient(c, QWebSocketProtocol::CloseCodeDatatypeNotSupported,
                  QStringLiteral("sent binary data: this server is read-only"));
    });
    // Resumes a queue that Pump left waiting on a full socket; otherwise it would move only at the
    // next Publish.
    connect(s, &QWebSocket::bytesWritten, this, [this, c] { Pump(c); });
    // Server info and the channels; nothing a client could publish, call or set.
    json::Value info = {{"op", "serverInfo"},
                        {"name", "Pellox"},
                        {"capabilities", json::Value::array()},
                        {"supportedEncodings", json::Value::array()},
                        {"metadata", json::Value::object()},
                        {"sessionId", std::to_string(QDateTime::currentMSecsSinceEpoch())}};
    s->sendTextMessage(Text(info));
    json::Value channels = json::Value::array();
    for (int k = 0; k < viewer::kChannelCount; ++k) {
      const auto ch = static_cast<viewer::Channel>(k);
      const viewer::ChannelInfo& i = viewer::Info(ch);
      channels.push_back({{"id", ChannelId(ch)},
                          {"topic", i.topic},
                          {"encoding", "json"},
                          {"schemaName", i.schema_name},
                          {"schema", i.schema},
                          {"schemaEncoding", "jsonschema"}});
    }
    s->sendTextMessage(Text({{"op", "advertise"}, {"channels", std::move(channels)}}));
    Note(QStringLiteral("%1 connected").arg(c->peer));
  }
}

void LiveServer::Received(Client* c, const QString& text) {
  if (c->closing) return;
  json::Value v;
  std::string error;
  const auto junk = [&](const QString& why) {
    CloseClient(c, QWebSocketProtocol::CloseCodeProtocolError, QStringLiteral("sent junk: ") + why);
  };
  if (!json::Parse(text.toStdString(), &v, &error) || !v.is_object())
    return junk(QStringLiteral("not a JSON object"));
  const json::Value* op = json::Find(v, "op");
  if (!op || !op->is_string()) return junk(QStringLiteral("no \"op\""));
  if (*op == "subscribe") {
    const json::Value* list = json::Find(v, "subscriptions");
    if (!list || !list->is_array()) return junk(QStringLiteral("subscribe without subscriptions"));
    // Entries are applied one by one. If a later one is junk, the earlier ones have already taken
    // effect, and CloseClient takes their counts back.
    for (const json::Value& s : *list) {
      uint32_t id = 0, channel = 0;
      if (!s.is_object() || !Id(json::Find(s, "id"), &id) ||
          !Id(json::Find(s, "channelId"), &channel))
        return junk(QStringLiteral("a subscription without id and channelId"));
      Subscribe(c, id, channel);
    }
  } else if (*op == "unsubscribe") {
    const json::Value* list = json::Find(v, "subscriptionIds");
    if (!list || !list->is_array())
      return junk(QStringLiteral("unsubscribe without subscriptionIds"));
    for (const json::Value& s : *list) {
      uint32_t id = 0;
      if (!Id(&s, &id)) return junk(QStringLiteral("a subscription id that is no id"));
      Unsubscribe(c, id);
    }
  } else {
    // Publishing, services, parameters, ...: not offered.
    return junk(QStringLiteral("op \"%1\" is not offered")
                    .arg(QString::fromStdString(op->get<std::string>()).left(40)));
  }
}

// A wrong channel or a repeated id is answered with a status message and changes nothing; unlike
// junk, it does not cost the client its connection.
void LiveServer::Subscribe(Client* c, uint32_t id, uint32_t channel) {
  if (channel < 1 || channel > static_cast<uint32_t>(viewer::kChannelCount)) {
    SendStatus(c, 1, QStringLiteral("no channel %1").arg(channel));
    return;
  }
  if (c->subscriptions.count(id)) {
    SendStatus(c, 1, QStringLiteral("subscription %1 exists already").arg(id));
    return;
  }
  // Undoes the offset of ChannelId: advertised id 1 is enum value 0. The range check above keeps
  // the index inside subscribed_.
  const auto ch = static_cast<viewer::Channel>(channel - 1);
  c->subscriptions.emplace(id, ch);
  ++subscribed_[static_cast<size_t>(ch)];
}

// Frames already queued for the id are still sent.
void LiveServer::Unsubscribe(Client* c, uint32_t id) {
  const auto it = c->subscriptions.find(id);
  if (it == c->subscriptions.end()) return;  // already gone: nothing to do
  --subscribed_[static_cast<size_t>(it->second)];
  c->subscriptions.erase(it);
}

void LiveServer::SendStatus(Client* c, int level, const QString& message) {
  c->socket->sendTextMessage(
      Text({{"op", "status"}, {"level", level}, {"message", message.toStdString()}}));
}

// Gives up the client's subscriptions and queue at once but does not erase it, so callers may go
// on using the pointer and iterating over clients_.
void LiveServer::CloseClient(Client* c, int code, const QString& reason) {
  if (c->closing) return;
  c->closing = true;
  Note(QStringLiteral("closed %1: %2").arg(c->peer, reason));
  for (const auto& [id, ch] : c->subscriptions) --subscribed_[static_cast<size_t>(ch)];
  c->subscriptions.clear();
  c->queue.clear();
  c->droppable = c->poses = 0;
  // The close reason of a WebSocket frame holds at most 123 bytes. A peer that never
  // answers the close is cut; the disconnected signal (maybe at once) forgets the client.
  QWebSocket* s = c->socket;
  QTimer::singleShot(2000, s, [s] { s->abort(); });
  s->close(static_cast<QWebSocketProtocol::CloseCode>(code), reason.left(100));
}

// Also runs for sockets that were turned away and never entered clients_; those are just
// disconnected and deleted.
void LiveServer::Forget(QWebSocket* s) {
  const auto it = clients_.find(s);
  if (it != clients_.end()) {
    Client* c = it->second.get();
    // Empty after CloseClient, which has already lowered the counts, so nothing is subtracted
    // twice.
    for (const auto& [id, ch] : c->subscriptions) --subscribed_[static_cast<size_t>(ch)];
    if (!c->closing) Note(QStringLiteral("%1 left").arg(c->peer));
    clients_.erase(it);
  }
  s->disconnect(this);
  s->deleteLater();
  StatusDirty();
}

void LiveServer::Publish(viewer::Channel ch, uint64_t time_us, const std::string& message) {
  if (!Wanted(ch)) return;
  const uint64_t ns = time_us * 1000;
  const bool droppable = Droppable(ch);
  for (auto& [socket, client] : clients_) {
    Client* c = client.get();
    if (c->closing) continue;
    // A client that subscribed to the channel under two ids gets two frames, one for each id.
    for (const auto& [id, sub_ch] : c->subscriptions) {
      if (sub_ch != ch) continue;
      QByteArray frame;
      // 13 bytes of header: 1 for the op, 4 for the subscription id, 8 for the time.
      frame.reserve(static_cast<qsizetype>(13 + message.size()));
      frame.append(kOpMessageData);
      // Lowest byte first, whatever the host's byte order: id 258 becomes 02 01 00 00.
      for (int k = 0; k < 4; ++k) frame.append(static_cast<char>((id >> (8 * k)) & 0xFF));
      for (int k = 0; k < 8; ++k) frame.append(static_cast<char>((ns >> (8 * k)) & 0xFF));
      frame.append(message.data(), static_cast<qsizetype>(message.size()));
      (droppable ? c->droppable : c->poses) += frame.size();
      // The frame's size has to be counted before this move empties it.
      c->queue.push_back({std::move(frame), ch});
    }
    // Over the limit: the oldest scans and scenes go, never a pose or a frame.
    bool dropped = false;
    // With the default limit of 2,097,152 bytes, three waiting scans of 900,000 make 2,700,000;
    // dropping the oldest leaves 1,800,000 and the loop stops. A single scan larger than the limit
    // is dropped itself. Poses in between keep their order.
    for (auto it = c->queue.begin(); c->droppable > limits_.droppable && it != c->queue.end();) {
      if (Droppable(it->channel)) {
        c->droppable -= it->frame.size();
        it = c->queue.erase(it);
        ++dropped_;
        dropped = true;
      } else {
        ++it;
      }
    }
    if (dropped) StatusDirty();
    Pump(c);
  }
  // Clients whose poses pile up can never catch up: closed, the others go on.
  std::vector<Client*> hopeless;
  // Checked after Pump, so only bytes the socket would not take yet count against the client.
  for (auto& [socket, client] : clients_)
    if (client->poses > limits_.poses) hopeless.push_back(client.get());
  for (Client* c : hopeless) {
    ++closed_slow_;
    // The text is built before CloseClient zeroes poses; 2,500,000 bytes read as "2.5 MB".
    CloseClient(c, QWebSocketProtocol::CloseCodePolicyViolated,
                QStringLiteral("too slow: %1 MB of poses waiting").arg(c->poses / 1e6, 0, 'f', 1));
  }
}

// The limit is tested before each send, not against the frame's size, so the socket may go over by
// one frame and a frame larger than the limit still gets through.
void LiveServer::Pump(Client* c) {
  while (!c->queue.empty() && !c->closing && c->socket->bytesToWrite() < limits_.in_flight) {
    // Taken out and uncounted before the send, so a Pump entered again from it would find queue
    // and counters in agreement.
    Client::Pending p = std::move(c->queue.front());
    c->queue.pop_front();
    (Droppable(p.channel) ? c->droppable : c->poses) -= p.frame.size();
    c->socket->sendBinaryMessage(p.frame);
  }
}

qint64 LiveServer::Waiting() const {
  qint64 n = 0;
  for (const auto& [socket, c] : clients_) n += c->droppable + c->poses + socket->bytesToWrite();
  return n;
}

void LiveServer::Note(const QString& event) {
  last_event_ = event;
  StatusDirty();
}

void LiveServer::StatusDirty() {
  // A running timer is not restarted, or a steady stream of events would put off the report
  // forever.
  if (!status_timer_.isActive()) status_timer_.start();
}

QString LiveServer::StatusText() const {
  // Empty when not listening, so after Stop the timer reports an empty text.
  if (!Listening()) return QString();
  QString text = QStringLiteral("Live view: %1 client%2 on %3:%4")
                     .arg(Clients())
                     .arg(Clients() == 1 ? "" : "s")
                     .arg(Address())
                     .arg(Port());
  if (dropped_ > 0) text += QStringLiteral(", %1 scans dropped for a slow client").arg(dropped_);
  if (closed_slow_ > 0) text += QStringLiteral(", %1 closed as too slow").arg(closed_slow_);
  if (!last_event_.isEmpty()) text += QStringLiteral(" (last: %1)").arg(last_event_);
  return text;
}

}  // namespace pellox
