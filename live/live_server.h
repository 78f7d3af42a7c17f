#pragma once
// Serves the viewer channels live over the viewer's WebSocket protocol
// (foxglove.websocket.v1) on the GUI thread: advertises the channels with their published
// schemas and sends each message only to the clients that subscribed to it.
// Limits: read-only (no publishing, services or parameters); a few clients; each client's
// queue is bounded: a slow one loses its oldest scans and scenes first, never a pose, and is
// closed when even its poses pile up.
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "record/viewer_feed.h"

class QWebSocket;
class QWebSocketServer;

namespace pellox {

inline constexpr const char* kLiveSubprotocol = "foxglove.websocket.v1";
inline constexpr quint16 kLiveDefaultPort = 8765;

class LiveServer : public QObject {
  Q_OBJECT

 public:
  struct Limits {
    int clients = 4;                     // clients served at once; more are turned away
    qint64 in_flight = 256 * 1024;       // bytes handed to a client's socket, not yet sent
    qint64 droppable = 2 * 1024 * 1024;  // scans and scenes waiting: past it the oldest go
    qint64 poses = 2 * 1024 * 1024;      // poses and frames waiting: past it, closed
    qint64 incoming = 64 * 1024;         // largest frame or message a client may send
  };

  explicit LiveServer(QObject* parent = nullptr);
  LiveServer(const Limits& limits, QObject* parent);
  ~LiveServer() override;

  // Listens on `address` ("127.0.0.1" unless another is typed) and `port` (0: any free one).
  // False with a message for the operator when the address is no address, the port is in
  // use or may not be bound; nothing changes then.
  bool Start(const QString& address, quint16 port, QString* error);
  // Closes every client and stops listening.
  void Stop();
  bool Listening() const;
  quint16 Port() const;  // the port listened on
  QString Address() const;

  // Whether a client subscribed to the channel: the others need not be made.
  bool Wanted(viewer::Channel c) const { return subscribed_[static_cast<size_t>(c)] > 0; }
  // Sends one message (JSON) made at `time_us` (µs since the Unix epoch) to its subscribers.
  void Publish(viewer::Channel c, uint64_t time_us, const std::string& message);

  int Clients() const { return static_cast<int>(clients_.size()); }
  // Bytes waiting for the clients: in their queues and in their sockets.
  qint64 Waiting() const;
  // Messages a slow client lost so far (all clients), and clients closed for being too slow.
  uint64_t Dropped() const { return dropped_; }
  uint64_t ClosedSlow() const { return closed_slow_; }
  // "Live view: 2 clients on 127.0.0.1:8765, 12 scans dropped for a slow client".
  QString StatusText() const;

 signals:
  // The status text changed (at most four times a second).
  void StatusChanged(const QString& text);

 private:
  struct Client;
  void Accept();
  void Received(Client* c, const QString& text);
  void CloseClient(Client* c, int code, const QString& reason);
  void Forget(QWebSocket* socket);
  void Pump(Client* c);
  void Subscribe(Client* c, uint32_t id, uint32_t channel);
  void Unsubscribe(Client* c, uint32_t id);
  void SendStatus(Client* c, int level, const QString& message);
  void Note(const QString& event);  // the last thing that happened to a client
  void StatusDirty();

  Limits limits_;
  std::unique_ptr<QWebSocketServer> server_;
  std::map<QWebSocket*, std::unique_ptr<Client>> clients_;
  std::array<int, viewer::kChannelCount> subscribed_{};  // subscriptions per channel
  uint64_t dropped_ = 0, closed_slow_ = 0;
  QString last_event_;
  QTimer status_timer_;
  QString status_sent_;
};

}  // namespace pellox
