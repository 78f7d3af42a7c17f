/*
 * Joins the session to the window's widgets in both directions. The session pulls its run settings
 * out of the boxes, switches and grid here, can have recorded ones put back, and calls in when
 * motion, a scan or the localization changes. Attach has to come first, because those handlers use
 * the session, map and live view pointers it sets. The closing flag is shared state: once set, it
 * keeps the silence poll from being armed by a motion change and holds back error reports.
 */
#include "app/window_front_end.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QStatusBar>
#include <algorithm>

#include "app/chart/scan_chart.h"
#include "app/display_panel.h"
#include "app/error_reporter.h"
#include "app/live_view.h"
#include "app/map/map_window.h"
#include "app/serial/serial_port.h"
#include "app/settings/utf8_text.h"
#include "app/widgets/shape.h"
#include "common/geometry.h"
#include "lidar/beacon_overlay.h"
#include "settings/first_run.h"
#include "settings/parameters.h"
#include "ui_tfmain.h"

namespace pellox {

WindowFrontEnd::WindowFrontEnd(const WindowParts& parts, QTimer& control_loop,
                               ErrorReporter& errors, Guard guard)
    : parts_(parts), control_loop_(control_loop), errors_(errors), guard_(std::move(guard)) {
  // Single shot, because the wait differs each time: PollSilence asks the session for the next one
  // and arms the timer again. The guard reports what a check throws.
  silence_poll_.setSingleShot(true);
  silence_poll_.setTimerType(Qt::PreciseTimer);
  connect(&silence_poll_, &QTimer::timeout, this, [this] { guard_([this] { PollSilence(); }); });
}

// Keeps plain pointers, so the three objects must outlive their use here. The label gets the
// window as parent, which deletes it.
void WindowFrontEnd::Attach(Session& session, MapWindow& map, LiveView& live) {
  session_ = &session;
  map_ = &map;
  live_ = &live;
  loc_status_ = new QLabel(QStringLiteral("Localization: tracking"), &parts_.window);
  parts_.window.statusBar()->addPermanentWidget(loc_status_);
}

// ---------------------------------------------------------------- settings in and out

RunSettings WindowFrontEnd::Settings() const {
  RunSettings s;
  // A name with no edit in the form still gets an entry, its design-time text.
  for (const auto& [box, design_time] : DesignTimeTexts()) {
    const auto* edit = parts_.window.findChild<QLineEdit*>(QString::fromStdString(box));
    s.texts[box] = edit ? edit->text().toStdString() : design_time;
  }
  // A switch without a check box reads as off.
  for (int i = 0; i < static_cast<int>(Switch::kCount); ++i) {
    const QCheckBox* box = parts_.panel.SwitchBox(static_cast<Switch>(i));
    s.switches[static_cast<size_t>(i)] = box && box->isChecked();
  }
  s.control_mode = parts_.form.CB_ControlMode->currentIndex();
  // Skips the header cells, and Cell takes the column first: with one fixed row and one fixed
  // column, pini[0][2] comes from Cell(3, 1). Elements beyond the table's size keep their initial
  // value.
  const TableGrid& pini = parts_.panel.Table(GridId::StringGrid_Pini);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      if (r + pini.FixedRows() < pini.RowCount() && c + pini.FixedCols() < pini.ColCount())
        s.pini[r][c] = pini.Cell(c + pini.FixedCols(), r + pini.FixedRows());
  return s;
}

// The reverse of Settings, with the same grid offsets. Texts whose box is not in the form are
// skipped.
void WindowFrontEnd::ApplySettings(const RunSettings& s) {
  for (const auto& [box, text] : s.texts)
    if (auto* edit = parts_.window.findChild<QLineEdit*>(QString::fromStdString(box)))
      edit->setText(TextOfBytes(text));  // a recorded text exactly, a leading U+FEFF too
  for (int i = 0; i < static_cast<int>(Switch::kCount); ++i) {
    const auto sw = static_cast<Switch>(i);
    // These two are set through SetLogToFile and SetSimulation instead.
    if (sw == Switch::Cb_LogToFile || sw == Switch::CB_Simulation) continue;  // own events
    if (QCheckBox* box = parts_.panel.SwitchBox(sw))
      box->setChecked(s.switches[static_cast<size_t>(i)]);
  }
  parts_.form.CB_ControlMode->setCurrentIndex(s.control_mode);
  GridAccess& pini = parts_.panel.Grid(GridId::StringGrid_Pini);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      if (r + pini.FixedRows() < pini.RowCount() && c + pini.FixedCols() < pini.ColCount())
        pini.SetCell(c + pini.FixedCols(), r + pini.FixedRows(), s.pini[r][c]);
}

// An unknown name and an empty box both give an empty string.
std::string WindowFrontEnd::BoxText(const std::string& box) const {
  const auto* edit = parts_.window.findChild<QLineEdit*>(QString::fromStdString(box));
  return edit ? edit->text().toStdString() : std::string();
}

void WindowFrontEnd::SetSimulation(bool on) { parts_.form.CB_Simulation->setChecked(on); }

void WindowFrontEnd::SetLogToFile(bool on) { parts_.form.Cb_LogToFile->setChecked(on); }

// ---------------------------------------------------------------- what the session decided

void WindowFrontEnd::MotionChanged(const MotionState& m) {
  const bool on = m.on;
  parts_.form.ShapeOnMotion->SetBrushColor(on ? kGreen : kRed);
  parts_.form.CB_Simulation->setEnabled(!on);
  SetParameterBoxesEnabled(!on);
  // The timer belongs to a live run; a replay's recording holds its cycles.
  if (on && !m.replaying && m.simulation) {
    // Starting a running QTimer begins its interval again, so a repeated call while motion is on
    // would delay the next cycle.
    if (!control_loop_.isActive()) control_loop_.start();
  } else {
    control_loop_.stop();
  }
  StartSilencePoll(closing_ ? -1 : session_->NextSilencePollMs());
  // The real robot's cycle runs on this thread: repaints wait for the end of a cycle.
  const TState& st = session_->State();
  parts_.paint_gate.SetClosed(st.Do_Control);
  if (on) {
    // The map takes the heading in radians, so 90 degrees goes in as about 1.571. Mode index 0
    // passes false for the destination.
    map_->View().SetBeacons(st.BeaconPos);
    map_->View().SetDestination(parts_.form.CB_ControlMode->currentIndex() != 0, st.XDest, st.YDest,
                                st.ThetaDest * kDegToRad);
  } else {
    // As "Stop Motors": a repeated raw frame must not follow the stop and set the robot going.
    parts_.form.CB_AutoSend->setChecked(false);
  }
}

void WindowFrontEnd::SetParameterBoxesEnabled(bool enabled) {
  for (const settings::Setting* row : settings::ParameterRows())
    if (auto* edit = parts_.window.findChild<QLineEdit*>(QString::fromLatin1(row->name)))
      edit->setEnabled(enabled);
}

void WindowFrontEnd::PollSilence() {
  // Bytes that came while the thread was busy may hold the word the watch waits for.
  StartSilencePoll(
      session_->CheckSilence({parts_.board.InputPending(), parts_.scanner.InputPending()}));
}

// Replaces any pending wait. The cap keeps the value within int and only splits long waits: 150000
// ms fires after 60000, and PollSilence then asks for what is left.
void WindowFrontEnd::StartSilencePoll(int64_t in_ms) {
  if (in_ms < 0)
    silence_poll_.stop();
  else
    silence_poll_.start(static_cast<int>(std::min<int64_t>(in_ms, 60000)));
}

void WindowFrontEnd::SetClosing() {
  closing_ = true;
  silence_poll_.stop();
}

void WindowFrontEnd::Report(const std::string& message, const std::string& box) {
  // Kept even while closing, when no error is shown.
  reported_box_ = QString::fromStdString(box);
  const QString text = QString::fromStdString(message);
  QString origin;
  static const QLatin1String kCell("StringGrid_Pini:");
  if (reported_box_.startsWith(kCell)) {
    // "StringGrid_Pini:2,1" leaves "2,1", which becomes CellOrigin(grid, 2, 1). Without exactly
    // two parts the origin stays empty.
    const QStringList cr = reported_box_.mid(kCell.size()).split(QLatin1Char(','));
    if (cr.size() == 2)
      origin = CellOrigin(parts_.form.StringGrid_Pini, cr[0].toInt(), cr[1].toInt());
  } else if (auto* edit = reported_box_.isEmpty()
                              ? nullptr
                              : parts_.window.findChild<QLineEdit*>(reported_box_)) {
    origin = BoxOrigin(edit);
  } else {
    // Reached with an empty name, which is not looked up because it could match an unnamed edit,
    // or with a name no edit has. The message text is then all there is to find the origin from.
    origin = ConversionOrigin(&parts_.window, text);
  }
  // A stop the window's own closing caused is no news.
  if (!closing_) errors_.Report(text, origin);
}

void WindowFrontEnd::PostScan() {
  // Queued, so the scan runs from the event loop after the caller has returned, not inside its
  // call.
  QMetaObject::invokeMethod(
      this, [this] { session_->RunQueuedScan(); }, Qt::QueuedConnection);
}

// Displays and grids the cycle writes wait for its end.
void WindowFrontEnd::CycleBegin() { parts_.panel.BeginHold(/*cycle=*/true); }

void WindowFrontEnd::CycleEnd() { parts_.panel.EndHold(); }

void WindowFrontEnd::ScanDone(bool processed) {
  live_->Revolution(session_->State());
  // Taken now, while ProcScan still holds the revolution just processed; a failed processing
  // (already reported) leaves the last overlay.
  if (processed) {
    // If filling throws, the guard reports it and the chart call is skipped.
    guard_([this] {
      FillBeaconOverlay(session_->State(), beacon_overlay_);
      ShowBeaconOverlay();
    });
  }
}

// Needs both boxes ticked, since the overlay belongs to the XY view; a null pointer turns it off.
void WindowFrontEnd::ShowBeaconOverlay() {
  const bool on = parts_.form.CBShowBeacons->isChecked() && parts_.form.CBShowXY->isChecked();
  parts_.form.Chart->SetBeaconOverlay(on ? &beacon_overlay_ : nullptr);
}

void WindowFrontEnd::LocalizationChanged(LocStatus status, const std::string& why) {
  const QString text = QString::fromLatin1(StatusText(status));
  // Only a lost localization is shown as an alarm; any other status clears the style sheet, back
  // to the default look.
  const bool alarm = status == LocStatus::kLost;
  loc_status_->setText(QStringLiteral("Localization: ") + text);
  loc_status_->setStyleSheet(alarm ? QStringLiteral("color: #c00000; font-weight: bold")
                                   : QString());
  loc_status_->setToolTip(QString::fromStdString(why));
  parts_.form.Lbl_LocStatus->setText(text);
  if (map_) map_->View().SetLocalization(text, alarm);
}

}  // namespace pellox
