#pragma once
// The window's live view: "Live view" on "DebugScan" with its port and address boxes starts
// and stops the viewer server; every cycle and processed revolution goes to the viewer
// channels (the recorder's messages, made only when a client subscribed), and the status
// bar says whom it serves and what a slow client lost.
// Limits: the GUI thread; a port that cannot be used is reported and the box unticked.
#include <QObject>
#include <functional>

#include "common/state.h"
#include "control/cycle_record.h"
#include "live/live_server.h"
#include "record/viewer_feed.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QStatusBar;

namespace pellox {

class LiveView : public QObject {
  Q_OBJECT

 public:
  // `report(message, origin)` shows an error.
  LiveView(QCheckBox& box, QLineEdit& port, QLineEdit& address, QStatusBar& bar,
           std::function<void(const QString&, const QString&)> report);
  ~LiveView() override;

  // A cycle that ran, with the beacons in force.
  void Cycle(const CycleRecord& r, const TState& st);
  // A revolution handed to the scan processing (processed or not).
  void Revolution(const TState& st);

  LiveServer& Server() { return server_; }

 private:
  void Toggled(bool on);
  // Listening: the paths grow from the tick on, messages are made for subscribers only.
  bool Serving() const { return server_.Listening(); }

  QCheckBox& box_;
  QLineEdit& port_;
  QLineEdit& address_;
  QLabel* status_;
  std::function<void(const QString&, const QString&)> report_;
  LiveServer server_;
  viewer::Feed feed_;
};

}  // namespace pellox
