/*
 * Polls a link's counters through a callback and turns them into one status line. Each timer tick
 * goes through the paint gate when one is set. A refresh compares the counts with the previous
 * ones to date the last byte.
 */
#include "app/widgets/link_health.h"

namespace pellox {

// 9999 stays as it is, 10000 becomes "10.0 k" and 10000000 becomes "10.0 M".
QString ShortCount(uint64_t n) {
  if (n < 10000) return QString::number(n);
  if (n < 10'000'000) return QString::number(n / 1000.0, 'f', 1) + QStringLiteral(" k");
  return QString::number(n / 1e6, 'f', 1) + QStringLiteral(" M");
}

LinkHealth::LinkHealth(const QString& name, const QString& unit, std::function<LinkCounts()> read,
                       QWidget* parent)
    : QLabel(parent), name_(name), unit_(unit), read_(std::move(read)) {
  setObjectName(QStringLiteral("LinkHealth") + name);
  setToolTip(name + QStringLiteral(": bytes received, ") + unit +
             QStringLiteral(" decoded, bytes dropped by the decoder, time since the last byte"));
  timer_.setInterval(kRefreshMs);
  // gate_ is read at each tick, so a gate set later still applies; with this as key, ticks held
  // back collapse into one refresh.
  connect(&timer_, &QTimer::timeout, this,
          [this] { PaintGate::Post(gate_, this, [this] { Refresh(); }); });
  timer_.start();
  Refresh();
}

double LinkHealth::SecondsSinceLastByte() const {
  return any_byte_ ? since_byte_.elapsed() / 1000.0 : -1.0;
}

void LinkHealth::Refresh() {
  const LinkCounts now = read_();
  // A count that falls also restarts the clock.
  if (now.bytes != last_.bytes || (!any_byte_ && now.bytes > 0)) {
    any_byte_ = true;
    since_byte_.start();
  }
  last_ = now;
  const QString idle = any_byte_
                           ? QString::number(SecondsSinceLastByte(), 'f', 1) + QStringLiteral(" s")
                           : QStringLiteral("-");
  const QString text = QStringLiteral("%1: %2 B, %3 %4, %5 dropped, last %6")
                           .arg(name_, ShortCount(now.bytes), ShortCount(now.decoded), unit_,
                                ShortCount(now.dropped), idle);
  if (text != this->text()) setText(text);
}

}  // namespace pellox
