#pragma once
// Plays a recording into the window as if it came from the ports: each message at its
// recorded moment (1x) or as fast as the event loop allows, so that the chart, the logs,
// the estimate and the trajectory file show the past run. The window does the work
// (TFMain::ReplayMessage); this only reads the file and keeps the pace.
// Limits: one replay at a time; the ports are closed while it plays.
#include <QObject>
#include <QTimer>
#include <chrono>

#include "record/mcap.h"

namespace pellox {

class TFMain;

class WindowReplay : public QObject {
  Q_OBJECT

 public:
  explicit WindowReplay(TFMain& window);

  // Starts playing `path`; false with `error` when it is not a recording.
  bool Start(const QString& path, bool fast, QString* error);
  void Stop();
  bool Playing() const { return playing_; }
  long Messages() const { return messages_; }

 signals:
  // The end of the recording, or where damage stopped it ("byte N: reason"), or "stopped".
  void Finished(const QString& how);

 private:
  void Pump();
  void Finish(const QString& how);

  TFMain& window_;
  mcap::Reader reader_;
  QTimer timer_;
  bool playing_ = false;
  bool fast_ = false;
  bool have_next_ = false;
  mcap::Message next_;
  long messages_ = 0;
  uint64_t first_ns_ = 0;
  std::chrono::steady_clock::time_point started_;
};

}  // namespace pellox
