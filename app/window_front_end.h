#pragma once
// The session's front end on the window: the operator's settings read from and put into the
// boxes, switches and grids, and what the session decided shown (the motion lamp, the boxes
// locked while motion is on, the simulation timer, the poll of the silence watch, reports
// with the box they came from, the localization's status, the beacon overlay).
// Limits: GUI thread only; attached to its session, map and live view before any use.
#include <QColor>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

#include "app/window_parts.h"
#include "common/chart_overlay.h"
#include "session/session.h"

class QLabel;

namespace pellox {

// Colours of the indicators.
inline const QColor kGreen(0, 128, 0);
inline const QColor kRed(255, 0, 0);

class ErrorReporter;
class LiveView;
class MapWindow;

class WindowFrontEnd : public QObject, public SessionFrontEnd {
  Q_OBJECT

 public:
  // Runs a step, reporting what it throws; false when it threw (the window's handler guard).
  using Guard = std::function<bool(const std::function<void()>&)>;

  // `control_loop` is the simulation's timer ("TimerControlLoop"), which motion starts.
  WindowFrontEnd(const WindowParts& parts, QTimer& control_loop, ErrorReporter& errors,
                 Guard guard);
  // The session served, and what shows it; the localization's status joins the status bar.
  void Attach(Session& session, MapWindow& map, LiveView& live);

  RunSettings Settings() const override;
  std::string BoxText(const std::string& box) const override;
  void ApplySettings(const RunSettings& s) override;
  void SetSimulation(bool on) override;
  void SetLogToFile(bool on) override;
  void MotionChanged(const MotionState& m) override;
  void Report(const std::string& message, const std::string& box) override;
  void PostScan() override;
  void CycleBegin() override;
  void CycleEnd() override;
  void CycleFinished(const CycleRecord& record) override { emit CycleDone(record); }
  void ScanDone(bool processed) override;
  void LocalizationChanged(LocStatus status, const std::string& why) override;

  // The box the session's last report named (empty for none); cleared before a start.
  const QString& ReportedBox() const { return reported_box_; }
  void ClearReportedBox() { reported_box_.clear(); }
  // The window closes: a stop its closing caused is no news, and the poll ends.
  void SetClosing();
  bool Closing() const { return closing_; }
  // "Beacons" (XY view only): the overlay of the last scan processing on the chart, or off.
  void ShowBeaconOverlay();

 signals:
  // After every control cycle that ran to its end.
  void CycleDone(const pellox::CycleRecord& record);

 private:
  void SetParameterBoxesEnabled(bool enabled);
  void PollSilence();
  void StartSilencePoll(int64_t in_ms);  // -1: no rule armed

  WindowParts parts_;
  QTimer& control_loop_;
  ErrorReporter& errors_;
  Guard guard_;
  Session* session_ = nullptr;
  MapWindow* map_ = nullptr;
  LiveView* live_ = nullptr;
  QLabel* loc_status_ = nullptr;  // "Localization: tracking" in the status bar
  QTimer silence_poll_;           // due when the next silence rule's limit runs out
  BeaconOverlay beacon_overlay_;  // of the last scan processing
  QString reported_box_;
  bool closing_ = false;
};

}  // namespace pellox
