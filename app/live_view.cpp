/*
 * Ties a check box to the viewer server and feeds it. Ticking the box checks the port, starts the
 * server and empties the feed; unticking stops the server. While it listens, cycles and
 * revolutions are stamped with the wall clock and handed to the feed, which reaches the server
 * through two callbacks, one to publish and one to ask whether a channel is wanted.
 */
#include "app/live_view.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QStatusBar>

#include "app/error_reporter.h"
#include "record/recorder.h"

namespace pellox {

LiveView::LiveView(QCheckBox& box, QLineEdit& port, QLineEdit& address, QStatusBar& bar,
                   std::function<void(const QString&, const QString&)> report)
    : box_(box),
      port_(port),
      address_(address),
      status_(new QLabel(&bar)),
      report_(std::move(report)),
      feed_([this](viewer::Channel c, uint64_t now_us,
                   const std::string& message) { server_.Publish(c, now_us, message); },
            [this](viewer::Channel c) { return server_.Wanted(c); }) {
  status_->hide();
  bar.addWidget(status_);
  connect(&server_, &LiveServer::StatusChanged, status_, [this](const QString& text) {
    status_->setText(text);
    status_->setVisible(!text.isEmpty());
  });
  connect(&box_, &QCheckBox::toggled, this, &LiveView::Toggled);
}

LiveView::~LiveView() = default;

void LiveView::Toggled(bool on) {
  if (!on) {
    server_.Stop();
    return;
  }
  const auto refuse = [this](const QString& message, const QLineEdit* origin) {
    // Without the blocker, unticking the box would run Toggled(false) from within this call.
    const QSignalBlocker block(&box_);
    box_.setChecked(false);
    report_(message, origin ? BoxOrigin(origin) : QStringLiteral("Live view (page DebugScan)"));
  };
  bool ok = false;
  const uint port = port_.text().trimmed().toUInt(&ok);
  // The range is tested before the cast to 16 bits: 70000 would otherwise become port 4464.
  if (!ok || port < 1 || port > 65535)
    return refuse(QStringLiteral("Live view: the port \"%1\" is no whole number from 1 to 65535")
                      .arg(port_.text().left(40)),
                  &port_);
  QString error;
  if (!server_.Start(address_.text(), static_cast<quint16>(port), &error))
    return refuse(error, nullptr);
  // Reached after a successful start, so a refused one leaves the feed as it was.
  feed_.Clear();
}

void LiveView::Cycle(const CycleRecord& r, const TState& st) {
  if (!Serving()) return;
  const uint64_t now = WallClockUs();
  feed_.Beacons(now, st.BeaconPos);
  feed_.Cycle(now, r);
}

void LiveView::Revolution(const TState& st) {
  if (!Serving()) return;
  feed_.Revolution(WallClockUs(), st);
}

}  // namespace pellox
