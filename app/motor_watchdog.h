#pragma once
// Stops a robot whose motor board fell silent: while armed, every paired encoder report
// feeds it, and when none has come for the set time it reports how long the silence was.
// One single-shot timer on the GUI thread, restarted per report; never blocks.
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>

namespace pellox {

inline constexpr int kDefaultSilenceMs = 300;

class MotorWatchdog : public QObject {
  Q_OBJECT
 public:
  // `on_silent(ms)` runs once when `limit_ms` pass without Feed while armed; the watchdog is
  // disarmed before it is called. `bytes_waiting()` tells whether received bytes wait to be
  // decoded (the GUI thread was busy): they get their turn first, up to twice the limit.
  MotorWatchdog(std::function<void(qint64 silent_ms)> on_silent,
                std::function<bool()> bytes_waiting = {}, QObject* parent = nullptr);

  void Arm(int limit_ms);  // motion of the real robot starts; the silence counts from now
  void Feed();             // a paired encoder report came
  void Disarm();           // motion stops
  bool Armed() const { return timer_.isActive(); }
  int LimitMs() const { return limit_ms_; }

 private:
  void Expired();

  std::function<void(qint64)> on_silent_;
  std::function<bool()> bytes_waiting_;
  QTimer timer_;
  QElapsedTimer since_report_;
  int limit_ms_ = kDefaultSilenceMs;
};

}  // namespace pellox
