#include "app/motor_watchdog.h"

namespace pellox {

MotorWatchdog::MotorWatchdog(std::function<void(qint64)> on_silent,
                             std::function<bool()> bytes_waiting, QObject* parent)
    : QObject(parent), on_silent_(std::move(on_silent)), bytes_waiting_(std::move(bytes_waiting)) {
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &MotorWatchdog::Expired);
}

void MotorWatchdog::Arm(int limit_ms) {
  limit_ms_ = limit_ms;
  since_report_.start();
  timer_.start(limit_ms_);
}

void MotorWatchdog::Feed() {
  if (!timer_.isActive()) return;
  since_report_.restart();
  timer_.start(limit_ms_);
}

void MotorWatchdog::Disarm() { timer_.stop(); }

void MotorWatchdog::Expired() {
  // A report that is waiting in the event queue may still be behind this; the timer fires no
  // earlier than the limit, so the silence measured here is at least that long.
  const qint64 silent = since_report_.elapsed();
  if (silent < limit_ms_) {
    timer_.start(static_cast<int>(limit_ms_ - silent));
    return;
  }
  // Bytes that came while the thread was busy may hold the report: decode them first.
  if (bytes_waiting_ && silent < 2 * qint64(limit_ms_) && bytes_waiting_()) {
    timer_.start(5);
    return;
  }
  if (on_silent_) on_silent_(silent);
}

}  // namespace pellox
