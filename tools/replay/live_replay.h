#pragma once
// A recording served live: its viewer channels' messages sent to the viewer's clients at the
// recorded pace (or `rate` times faster) through the window's live server, from the moment
// a client has subscribed to every channel (or a second after the first subscription).
// Limits: the messages are the recorded ones, as the recorder made them; a damaged recording
// plays up to the damage.
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <cstdint>
#include <map>
#include <string>

#include "live/live_server.h"
#include "record/mcap.h"

namespace pellox {

class LiveReplay : public QObject {
  Q_OBJECT

 public:
  explicit LiveReplay(double rate, QObject* parent = nullptr);

  // Opens the recording and listens; false with `error` (a file that is no recording, a port
  // in use).
  bool Open(const std::string& path, const QString& address, quint16 port, std::string* error);
  LiveServer& Server() { return server_; }

  long Sent() const { return sent_; }  // messages handed to the server
  const std::string& Damage() const { return reader_.Damage(); }

 signals:
  // The recording's end (or damage): everything was handed to the server.
  void Finished();

 private:
  void Play();

  double rate_;
  mcap::Reader reader_;
  std::map<uint16_t, viewer::Channel> channels_;  // recording's channel id → viewer channel
  LiveServer server_;
  QTimer timer_;
  QElapsedTimer clock_, first_wanted_;
  bool started_ = false, have_next_ = false;
  mcap::Message next_;
  uint64_t first_ns_ = 0;
  long sent_ = 0;
};

// pellox-replay --live: says where it serves on standard error, plays the recording once the
// first client subscribed, waits until every client has what it was sent (at most 3 s),
// then ends. The exit status: 0, 1 when the recording stopped at damage, 2 when it cannot
// be served.
int ServeLive(const std::string& path, const QString& address, quint16 port, double rate,
              bool quiet);

}  // namespace pellox
