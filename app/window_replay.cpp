#include "app/window_replay.h"

#include "app/tfmain.h"
#include "record/recorder.h"

namespace pellox {

namespace {
// As fast as possible still hands the event loop back after this many messages, so the
// window repaints and stays responsive.
constexpr int kFastBatch = 2000;
}  // namespace

WindowReplay::WindowReplay(TFMain& window) : window_(window) {
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &WindowReplay::Pump);
}

bool WindowReplay::Start(const QString& path, bool fast, QString* error) {
  Stop();
  reader_ = mcap::Reader();
  std::string e;
  if (!reader_.Open(path.toStdString(), &e)) {
    if (error) *error = QString::fromStdString(e);
    return false;
  }
  if (!CheckRecording(reader_, path.toStdString(), &e)) {
    if (error) *error = QString::fromStdString(e);
    return false;
  }
  fast_ = fast;
  playing_ = true;
  messages_ = 0;
  have_next_ = reader_.Next(next_);
  first_ns_ = have_next_ ? next_.log_time : 0;
  started_ = std::chrono::steady_clock::now();
  timer_.start(0);
  return true;
}

void WindowReplay::Stop() {
  if (!playing_) return;
  Finish(QStringLiteral("stopped"));
}

void WindowReplay::Finish(const QString& how) {
  timer_.stop();
  playing_ = false;
  emit Finished(how);
}

void WindowReplay::Pump() {
  for (int n = 0; playing_ && have_next_; ++n) {
    if (fast_ && n >= kFastBatch) {
      timer_.start(0);
      return;
    }
    if (!fast_) {
      // At 1x each message waits for its moment, measured from the first one.
      const auto due = started_ + std::chrono::nanoseconds(next_.log_time - first_ns_);
      const auto now = std::chrono::steady_clock::now();
      if (due > now) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count();
        timer_.start(static_cast<int>(std::max<long long>(ms, 1)));
        return;
      }
    }
    const auto it = reader_.Channels().find(next_.channel_id);
    ++messages_;
    std::string why;
    if (!window_.ReplayMessage(it->second.topic, next_.data, next_.publish_time / 1000000, &why)) {
      // A damaged event is damage as much as a damaged record.
      Finish(QStringLiteral("byte %1: %2").arg(next_.offset).arg(QString::fromStdString(why)));
      return;
    }
    have_next_ = reader_.Next(next_);
  }
  if (!playing_) return;
  Finish(reader_.Damage().empty() ? QStringLiteral("end")
                                  : QString::fromStdString(reader_.Damage()));
}

}  // namespace pellox
