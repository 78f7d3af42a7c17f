// The live server on real loopback sockets: what a client is told and sent, and what a
// client that misbehaves (junk, oversized frames, never reading) does to itself and to the
// others. Clients are Qt's WebSocket client, or a raw TCP socket where a test must send bytes
// no well-behaved client would (or never read).
#include "live/live_server.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>
#include <nlohmann/json.hpp>

#include "record/foxglove_schemas.h"
#include "record/json.h"
#include "tests/support/qt_gtest_main.h"
#include "tests/support/wait_until.h"

namespace pellox {
namespace {

using test::WaitUntil;

// A client of the protocol: every text and binary message it was sent, kept.
struct Client {
  QWebSocket ws;
  std::vector<json::Value> texts;
  std::vector<QByteArray> binaries;
  bool closed = false;
  explicit Client(quint16 port, bool subprotocol = true) {
    // The handlers hold `this`, so a Client has to stay at one address for its whole life. They
    // are connected before open(), so no early message or disconnect can be missed.
    QObject::connect(&ws, &QWebSocket::textMessageReceived, [this](const QString& t) {
      json::Value v;
      json::Parse(t.toStdString(), &v);
      texts.push_back(v);
    });
    QObject::connect(&ws, &QWebSocket::binaryMessageReceived,
                     [this](const QByteArray& b) { binaries.push_back(b); });
    QObject::connect(&ws, &QWebSocket::disconnected, [this] { closed = true; });
    QWebSocketHandshakeOptions options;
    if (subprotocol) options.setSubprotocols({QString::fromLatin1(kLiveSubprotocol)});
    ws.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)), options);
  }
  // The server sends serverInfo first and the channel list second, so two texts mean that the list
  // has arrived.
  bool Advertised() const { return texts.size() >= 2; }
  // The client picks `id`, and it comes back in the binary messages of this subscription;
  // `channel` is the id the server advertised. The innermost pair of braces is one object and the
  // pair around it a list of one. The call only sends: callers wait on Wanted() before they
  // publish.
  void Subscribe(uint32_t id, uint32_t channel) {
    ws.sendTextMessage(QString::fromStdString(json::Dump(
        {{"op", "subscribe"}, {"subscriptions", {{{"id", id}, {"channelId", channel}}}}})));
  }
  // The binary messages of subscription `id`: their payloads.
  std::vector<std::string> Payloads(uint32_t id) const {
    std::vector<std::string> out;
    for (const QByteArray& b : binaries) {
      // A message starts with 13 bytes: the op (1), four of subscription id and eight of time.
      // Anything shorter or with another op is skipped, so the payload offset below stays within
      // the array.
      if (b.size() < 13 || b[0] != 1) continue;
      uint32_t sub = 0;
      // The id is little-endian: 07 00 00 00 gives 7. The cast through uint8_t matters where char
      // is signed, since a byte of 0x80 or more would otherwise be sign-extended and set the
      // higher bits of `sub`.
      for (int k = 0; k < 4; ++k)
        sub |= static_cast<uint32_t>(static_cast<uint8_t>(b[1 + k])) << (8 * k);
      if (sub == id) out.emplace_back(b.constData() + 13, static_cast<size_t>(b.size() - 13));
    }
    return out;
  }
};

// A raw TCP client that makes the opening handshake itself and then sends frames as given;
// with `never_read` it takes almost nothing from its socket after the handshake.
struct RawClient {
  QTcpSocket socket;
  QByteArray received;
  // The request is written before the connection is up; Qt holds it and sends it once connected.
  // With `never_read` no handler is connected and `received` stays empty, so a test can follow
  // such a client only through the server's own counters.
  RawClient(quint16 port, bool never_read) {
    if (!never_read)
      QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
    socket.connectToHost(QHostAddress::LocalHost, port);
    socket.write(QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                            "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                            "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: ") +
                 kLiveSubprotocol + "\r\n\r\n");
    if (never_read) socket.setReadBufferSize(1);  // the kernel's buffers fill, then the server's
  }
  // One masked frame (mask 0: the payload goes as it stands) with the given opcode.
  void Frame(uint8_t opcode, const QByteArray& payload) {
    QByteArray f;
    // The top bit marks the frame as final, so each call sends one whole message.
    f.append(static_cast<char>(0x80 | opcode));
    // The length takes one of three forms, and the top bit beside it says that a mask follows.
    // Below 126 it stands in the byte itself; 126 announces two more bytes and 127 eight more,
    // high byte first. A payload of 200 * 1024 = 204800 bytes takes the last form, with the length
    // bytes 00 00 00 00 00 03 20 00.
    const qsizetype n = payload.size();
    if (n < 126) {
      f.append(static_cast<char>(0x80 | n));
    } else if (n < 65536) {
      f.append(static_cast<char>(0x80 | 126));
      f.append(static_cast<char>(n >> 8));
      f.append(static_cast<char>(n & 0xFF));
    } else {
      f.append(static_cast<char>(0x80 | 127));
      for (int k = 7; k >= 0; --k)
        f.append(static_cast<char>((static_cast<quint64>(n) >> (8 * k)) & 0xFF));
    }
    f.append(QByteArray(4, '\0'));
    f.append(payload);
    socket.write(f);
  }
  // A socket that has not begun to connect is in this state too, so the answer means "closed" only
  // after the connection has been seen to work.
  bool Gone() const { return socket.state() == QAbstractSocket::UnconnectedState; }
};

// Channel ids are places in the advertised list counted from 1: the estimate is first, the scan
// third and /tf fifth.
constexpr uint32_t kEstimateChannel = 1, kScanChannel = 3;

struct LiveServerTest : ::testing::Test {
  LiveServer server;
  quint16 port = 0;
  void SetUp() override {
    QString error;
    // Port 0 lets the system choose a free port, so the tests do not depend on a fixed one; Port()
    // tells which it was.
    ASSERT_TRUE(server.Start(QStringLiteral("127.0.0.1"), 0, &error)) << error.toStdString();
    port = server.Port();
  }
  // A client subscribed to the estimate (subscription 7), advertised and subscribed.
  std::unique_ptr<Client> Subscribed() {
    // EXPECT is used here because ASSERT returns without a value, which a function with a result
    // cannot do. Wanted() names a channel and no client, so the second wait proves this
    // subscription only while nobody else has the estimate.
    auto c = std::make_unique<Client>(port);
    EXPECT_TRUE(WaitUntil([&] { return c->Advertised(); }, 5000));
    c->Subscribe(7, kEstimateChannel);
    EXPECT_TRUE(WaitUntil([&] { return server.Wanted(viewer::Channel::kEstimate); }, 5000));
    return c;
  }
};

TEST_F(LiveServerTest, AdvertisesTheViewerChannelsReadOnlyAndSendsOnlyWhatWasSubscribed) {
  Client c(port);
  ASSERT_TRUE(WaitUntil([&] { return c.Advertised(); }, 5000));
  EXPECT_EQ(c.ws.subprotocol(), QString::fromLatin1(kLiveSubprotocol));
  const json::Value& info = c.texts[0];
  EXPECT_EQ(info["op"], "serverInfo");
  EXPECT_TRUE(info["capabilities"].empty());  // no publishing, services or parameters
  const json::Value& adv = c.texts[1];
  ASSERT_EQ(adv["op"], "advertise");
  ASSERT_EQ(adv["channels"].size(), 5u);
  const std::vector<std::pair<const char*, const char*>> expected = {
      {"/view/pose/estimate", foxglove_schema::kPoseInFrame},
      {"/view/pose/truth", foxglove_schema::kPoseInFrame},
      {"/view/scan", foxglove_schema::kPointCloud},
      {"/view/scene", foxglove_schema::kSceneUpdate},
      {"/tf", foxglove_schema::kFrameTransform}};
  for (size_t k = 0; k < expected.size(); ++k) {
    const json::Value& ch = adv["channels"][k];
    EXPECT_EQ(ch["id"], k + 1);
    EXPECT_EQ(ch["topic"], expected[k].first);
    EXPECT_EQ(ch["encoding"], "json");
    EXPECT_EQ(ch["schemaEncoding"], "jsonschema");
    EXPECT_EQ(ch["schema"], expected[k].second);
  }
  EXPECT_FALSE(server.Wanted(viewer::Channel::kEstimate));
  c.Subscribe(7, kEstimateChannel);
  ASSERT_TRUE(WaitUntil([&] { return server.Wanted(viewer::Channel::kEstimate); }, 5000));
  EXPECT_FALSE(server.Wanted(viewer::Channel::kScan));
  // The scan goes out first, without a subscriber. Had it been sent to the client, it would have
  // come ahead of the pose and the count of one below would fail.
  server.Publish(viewer::Channel::kScan, 1, "{\"scan\":1}");
  server.Publish(viewer::Channel::kEstimate, 1700000000123456, "{\"pose\":1}");
  ASSERT_TRUE(WaitUntil([&] { return !c.binaries.empty(); }, 5000));
  test::ProcessPendingEvents();
  ASSERT_EQ(c.binaries.size(), 1u);
  // op 1, subscription 7, the time in ns (little-endian), the message.
  QByteArray want("\x01\x07\x00\x00\x00", 5);
  // Publish takes microseconds and the message carries nanoseconds, hence the three extra zeros.
  const uint64_t ns = 1700000000123456000ull;
  for (int k = 0; k < 8; ++k) want.append(static_cast<char>((ns >> (8 * k)) & 0xFF));
  want.append("{\"pose\":1}");
  EXPECT_EQ(c.binaries[0], want);
  // Unsubscribed: nothing more, and the channel is no longer made.
  c.ws.sendTextMessage(QStringLiteral("{\"op\":\"unsubscribe\",\"subscriptionIds\":[7]}"));
  // The request names subscription 7, not channel 1. It was the only one on the estimate, so
  // Wanted() turns false.
  ASSERT_TRUE(WaitUntil([&] { return !server.Wanted(viewer::Channel::kEstimate); }, 5000));
}

TEST_F(LiveServerTest, JunkOrOversizedFramesCloseThatClientOnly) {
  struct Case {
    const char* what;
    uint8_t opcode;
    QByteArray payload;
    bool by_us = true;  // closed by the server's reading (else by Qt's, which checks frames)
  };
  const std::vector<Case> cases = {
      {"text that is no JSON", 1, "hello"},
      {"a JSON array", 1, "[1,2]"},
      {"subscribe without its list", 1, "{\"op\":\"subscribe\"}"},
      {"a subscription id that is no number", 1,
       "{\"op\":\"subscribe\",\"subscriptions\":[{\"id\":\"x\",\"channelId\":1}]}"},
      {"a client channel (publishing)", 1,
       "{\"op\":\"advertise\",\"channels\":[{\"id\":1,\"topic\":\"/cmd\",\"encoding\":\"json\","
       "\"schemaName\":\"x\"}]}"},
      {"a parameter request", 1, "{\"op\":\"getParameters\",\"parameterNames\":[]}"},
      {"binary data", 2, QByteArray("\x01\x01\x00\x00\x00{}", 7)},
      {"text that is not UTF-8", 1, QByteArray("\xff\xfe\xfd", 3), false},
      {"an oversized frame", 1, QByteArray(200 * 1024, 'x'), false},
  };
  // The same bystander lives through all the cases, so harm done to it by one of them also shows
  // in those after it.
  const auto bystander = Subscribed();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawClient junk(port, /*never_read=*/false);
    // Seeing the channel list proves that the handshake succeeded, so the close that follows
    // answers the frame and not the request.
    ASSERT_TRUE(WaitUntil([&] { return junk.received.contains("advertise"); }, 5000));
    junk.Frame(c.opcode, c.payload);
    EXPECT_TRUE(WaitUntil([&] { return junk.Gone(); }, 5000));
    if (c.by_us) {
      EXPECT_TRUE(server.StatusText().contains(QStringLiteral("closed 127.0.0.1:")))
          << server.StatusText().toStdString();
    }
    // The other client is served as before.
    const size_t before = bystander->binaries.size();
    server.Publish(viewer::Channel::kEstimate, 1, "{}");
    EXPECT_TRUE(WaitUntil([&] { return bystander->binaries.size() == before + 1; }, 5000));
    EXPECT_FALSE(bystander->closed);
  }
  EXPECT_TRUE(WaitUntil([&] { return server.Clients() == 1; }, 5000));
}

TEST_F(LiveServerTest, AClientWithoutTheSubprotocolIsTurnedAway) {
  Client c(port, /*subprotocol=*/false);
  EXPECT_TRUE(WaitUntil([&] { return c.closed; }, 5000));
  EXPECT_EQ(server.Clients(), 0);
}

TEST(LiveServer, ANeverReadingClientLosesScansNotPosesAndIsClosedWhenItsPosesPileUp) {
  // The limits are small so that a stalled client reaches them quickly. One scan of 60 KiB is
  // below the 64 KiB of `droppable`, while two are above it.
  LiveServer::Limits limits;
  limits.in_flight = 16 * 1024;
  limits.droppable = 64 * 1024;
  limits.poses = 256 * 1024;
  LiveServer server(limits, nullptr);
  QString error;
  ASSERT_TRUE(server.Start(QStringLiteral("127.0.0.1"), 0, &error));
  Client reader(server.Port());
  ASSERT_TRUE(WaitUntil([&] { return reader.Advertised(); }, 5000));
  reader.Subscribe(1, kEstimateChannel);
  reader.Subscribe(3, kScanChannel);
  ASSERT_TRUE(WaitUntil(
      [&] {
        return server.Wanted(viewer::Channel::kScan) && server.Wanted(viewer::Channel::kEstimate);
      },
      5000));
  RawClient stalled(server.Port(), /*never_read=*/true);
  // The handshake's answer is not read either: subscribed as soon as the server took it.
  ASSERT_TRUE(WaitUntil([&] { return server.Clients() == 2; }, 5000));
  for (uint32_t ch = 1; ch <= 5; ++ch)
    stalled.Frame(1, QByteArray("{\"op\":\"subscribe\",\"subscriptions\":[{\"id\":") +
                         QByteArray::number(ch) + ",\"channelId\":" + QByteArray::number(ch) +
                         "}]}");
  // The frames arrive in the order sent, so once channel 5 is wanted the four requests before it
  // have been read. The reader did not subscribe to /tf, so only the stalled client can make this
  // true.
  ASSERT_TRUE(WaitUntil([&] { return server.Wanted(viewer::Channel::kTf); }, 5000));
  const std::string scan(60 * 1024, 's');
  std::vector<std::string> poses;
  // Each pose carries its index, as in {"pose":0}, so a lost, doubled or swapped one shows when
  // the lists are compared at the end.
  const auto pose = [&](const std::string& pad) {
    poses.push_back("{\"pose\":" + std::to_string(poses.size()) + pad + "}");
    server.Publish(viewer::Channel::kEstimate, 1, poses.back());
  };
  // Scans until the stalled client has lost some; a pose with each, which it never loses.
  for (int round = 0; round < 2000 && server.ClosedSlow() == 0; ++round) {
    server.Publish(viewer::Channel::kScan, 1, scan);
    pose("");
    // The reader's socket lives on this thread and takes messages only while events are processed.
    // Without this its own backlog would grow as well.
    test::ProcessPendingEvents();
    if (server.Dropped() > 0) {
      // Now only poses: they pile up until the client is closed as too slow.
      for (int k = 0; k < 20000 && server.ClosedSlow() == 0; ++k) {
        pose(",\"pad\":\"" + std::string(200, 'p') + "\"");
        if (k % 64 == 0) test::ProcessPendingEvents();
      }
    }
  }
  EXPECT_GT(server.Dropped(), 0u);
  EXPECT_EQ(server.ClosedSlow(), 1u);
  EXPECT_TRUE(server.StatusText().contains(QStringLiteral("scans dropped")));
  EXPECT_TRUE(server.StatusText().contains(QStringLiteral("too slow")));
  // The reading client got every pose, in order.
  EXPECT_TRUE(WaitUntil([&] { return reader.Payloads(1).size() == poses.size(); }, 10000));
  EXPECT_EQ(reader.Payloads(1), poses);
  EXPECT_FALSE(reader.closed);
  EXPECT_TRUE(WaitUntil([&] { return server.Clients() == 1; }, 5000));
}

TEST(LiveServer, ServesAStatedNumberOfClientsAndTurnsAwayTheNext) {
  LiveServer::Limits limits;
  limits.clients = 2;
  LiveServer server(limits, nullptr);
  QString error;
  ASSERT_TRUE(server.Start(QStringLiteral("127.0.0.1"), 0, &error));
  Client a(server.Port()), b(server.Port());
  // Both must be in before the third client connects, or it might take one of the two places.
  ASSERT_TRUE(WaitUntil([&] { return a.Advertised() && b.Advertised(); }, 5000));
  Client c(server.Port());
  EXPECT_TRUE(WaitUntil([&] { return c.closed; }, 5000));
  a.Subscribe(1, kEstimateChannel);
  b.Subscribe(2, kEstimateChannel);
  ASSERT_TRUE(WaitUntil([&] { return server.Wanted(viewer::Channel::kEstimate); }, 5000));
  // Wanted() is already true after the first of the two subscriptions; this gives the other its
  // turn before the single Publish.
  test::ProcessPendingEvents();
  server.Publish(viewer::Channel::kEstimate, 1, "{}");
  EXPECT_TRUE(
      WaitUntil([&] { return a.Payloads(1).size() == 1 && b.Payloads(2).size() == 1; }, 5000));
  EXPECT_EQ(server.Clients(), 2);
}

TEST(LiveServer, APortInUseOrAnAddressThatIsNoneIsAClearMessage) {
  // A listening socket holds the port for the whole test, so the first Start is certain to find it
  // taken.
  QTcpServer taken;
  ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
  LiveServer server;
  QString error;
  EXPECT_FALSE(server.Start(QStringLiteral("127.0.0.1"), taken.serverPort(), &error));
  EXPECT_TRUE(error.contains(QString::number(taken.serverPort()))) << error.toStdString();
  EXPECT_TRUE(error.contains(QStringLiteral("in use"))) << error.toStdString();
  EXPECT_FALSE(server.Listening());
  error.clear();
  // Port 0 rules out a clash of ports, so only the address can make this Start fail.
  EXPECT_FALSE(server.Start(QStringLiteral("my robot"), 0, &error));
  EXPECT_TRUE(error.contains(QStringLiteral("\"my robot\" is no IP address")))
      << error.toStdString();
  EXPECT_FALSE(server.Listening());
}

TEST(LiveServer, ListensOnLoopbackOnlyUnlessAnotherAddressIsTyped) {
  LiveServer server;
  QString error;
  ASSERT_TRUE(server.Start(QStringLiteral("127.0.0.1"), 0, &error));
  EXPECT_EQ(server.Address(), QStringLiteral("127.0.0.1"));
  QHostAddress other;
  for (const QHostAddress& a : QNetworkInterface::allAddresses())
    if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback()) other = a;
  // The address check above has run by now; only the attempt from outside needs a second address.
  if (other.isNull()) GTEST_SKIP() << "this machine has no address besides loopback";
  // The machine's other address finds no server; loopback does.
  QTcpSocket outside;
  outside.connectToHost(other, server.Port());
  EXPECT_TRUE(
      WaitUntil([&] { return outside.state() == QAbstractSocket::UnconnectedState; }, 5000));
  // A refusal means that nothing listens at that address and port, which a timeout or a missing
  // route would not show. The loopback connection below proves that the server was up.
  EXPECT_EQ(outside.error(), QAbstractSocket::ConnectionRefusedError);
  QTcpSocket inside;
  inside.connectToHost(QHostAddress::LocalHost, server.Port());
  EXPECT_TRUE(WaitUntil([&] { return inside.state() == QAbstractSocket::ConnectedState; }, 5000));
}

}  // namespace
}  // namespace pellox

// Qt's sockets need an application object for their events; the core one is enough, as no test
// here opens a window.
PELLOX_QT_GTEST_MAIN(QCoreApplication)
