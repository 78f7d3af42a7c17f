#include "app/tfmain.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTableWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "app/chart/scan_chart.h"
#include "app/display_panel.h"
#include "app/error_reporter.h"
#include "app/error_window.h"
#include "app/live_view.h"
#include "app/map/map_window.h"
#include "app/motor_watchdog.h"
#include "app/serial/serial_port.h"
#include "app/settings/grid_file.h"
#include "app/settings/ini_file.h"
#include "app/settings/property_storage.h"
#include "app/widgets/link_health.h"
#include "app/widgets/shape.h"
#include "app/window_files.h"
#include "app/window_replay.h"
#include "common/errors.h"
#include "common/geometry.h"
#include "common/numtext.h"
#include "settings/parameters.h"
#include "settings/first_run.h"
#include "control/robot_core.h"
#include "lidar/beacon_overlay.h"
#include "lidar/lidar_link.h"
#include "lidar/lidar_params.h"
#include "lidar/scan_processing.h"
#include "motors/motor_link.h"
#include "record/recorder.h"
#include "settings/run_settings.h"
#include "ui_tfmain.h"

namespace pellox {

namespace {

constexpr int kMotorMemoMaxLines = 5000;  // the motor transcript is bounded too

// The memo shows line ends as the text widget wants them.
QString MemoText(const std::string& text) {
  QString s = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
  s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return s;
}

// The rolling log without the line end of its last line: the memo would show it as one more,
// empty line.
QString LogMemoText(const std::string& text) {
  QString s = MemoText(text);
  if (s.endsWith(QLatin1Char('\n'))) s.chop(1);
  return s;
}

}  // namespace

template <class F>
bool TFMain::Guard(F&& f) {
  try {
    f();
    return true;
  } catch (const std::exception& e) {
    ReportException(e);
  } catch (...) {
    ReportError(QStringLiteral("Unknown error"));
  }
  return false;
}

TFMain::TFMain(QWidget* parent)
    : QMainWindow(parent), ui_(std::make_unique<Ui::TFMain>()), log_("MemoDebug\r\n") {
  ui_->setupUi(this);
  ui_->Chart->SetPaintGate(&paint_gate_);
  errors_ = std::make_unique<ErrorReporter>(this, statusBar());
  FormCreate();
}

TFMain::~TFMain() {
  if (recorder_) recorder_->Stop();
  // The scanner port closes with the window; the motor port closed at FormClose already.
  TimerControlLoop.stop();
  TimerSend.stop();
  TimerIniDelay.stop();
  if (serial_) serial_->Close();
  if (serial_motors_) serial_motors_->Close();
}

void TFMain::ReportError(const QString& message, const QString& origin) {
  errors_->Report(message, origin);
}

void TFMain::ReportException(const std::exception& e) {
  const QString message = QString::fromUtf8(e.what());
  QString origin = origin_;  // set by a handler that knows where its text came from
  origin_.clear();
  const auto* limit = dynamic_cast<const EOutOfRange*>(&e);
  if (origin.isEmpty() && limit) {
    if (auto* box = findChild<QLineEdit*>(QString::fromLatin1(limit->box())))
      origin = BoxOrigin(box);
  } else if (origin.isEmpty() && dynamic_cast<const EConvertError*>(&e)) {
    origin = ConversionOrigin(this, message);
  }
  ReportError(message, origin);
}

// ---------------------------------------------------------------- start-up and close

void TFMain::FormCreate() {
  // Every number text of the program uses "." whatever the system locale; the core's
  // conversions are locale-free, and Qt's own follow this default.
  QLocale::setDefault(QLocale::c());

  // Controls the core reads and writes, found once by their names.
  panel_ = std::make_unique<DisplayPanel>(*this, paint_gate_);

  ui_->MemoDebug->setPlainText(LogMemoText(log_.Text()));
  ui_->MemoDebugMotors->setMaximumBlockCount(kMotorMemoMaxLines);

  session_ = std::make_unique<pellox::Session>(*this, *this);
  recorder_ = std::make_unique<Recorder>();
  session_->SetRecorder(recorder_.get());
  replay_ = std::make_unique<WindowReplay>(*this);
  live_ = std::make_unique<LiveView>(
      *ui_->CB_LiveView, *ui_->Ed_LivePort, *ui_->Ed_LiveAddress, *statusBar(),
      [this](const QString& m, const QString& origin) { ReportError(m, origin); });
  connect(this, &TFMain::CycleDone, live_.get(),
          [this](const CycleRecord& r) { live_->Cycle(r, State()); });
  connect(replay_.get(), &WindowReplay::Finished, this, &TFMain::ReplayFinished);

  // Each link's health where the operator sees it: bytes, decoded, dropped, last byte.
  for (auto* health :
       {new LinkHealth(
            QStringLiteral("Scanner"), QStringLiteral("pk"),
            [this] {
              const LidarLink& l = session_->Lidar();
              return LinkCounts{l.RxBytes, l.Packets, l.DroppedBytes};
            },
            this),
        new LinkHealth(
            QStringLiteral("Board"), QStringLiteral("fr"),
            [this] {
              const MotorLink& m = session_->Motors();
              return LinkCounts{m.RxBytes(), m.decoder().frames(), m.decoder().dropped()};
            },
            this)}) {
    health->SetPaintGate(&paint_gate_);
    // A fixed size, wide enough for the longest line: a new count repaints the line only
    // and never relayouts the window while a board report may be waiting.
    health->setFixedSize(health->fontMetrics().horizontalAdvance(QStringLiteral(
                             "Scanner: 999.9 M B, 999.9 M pk, 999.9 M dropped, last 99999.9 s ")),
                         health->sizeHint().height());
    statusBar()->addPermanentWidget(health);
  }
  loc_status_ = new QLabel(QStringLiteral("Localization: tracking"), this);
  statusBar()->addPermanentWidget(loc_status_);

  ConnectControls();
  files_ = std::make_unique<WindowFiles>(
      *this, [this](const QString& m, const QString& origin) { ReportError(m, origin); },
      [this](const std::string& line) { Log(line); });
  files_->RestoreConfig(*map_);
}

void TFMain::ConnectControls() {
  ConnectPorts();
  ConnectButtons();
  ConnectTimers();
}

void TFMain::ConnectPorts() {
  serial_ = std::make_unique<SerialPort>(QStringLiteral("/dev/ttyUSB0"), 128000);
  serial_motors_ = std::make_unique<SerialPort>(QStringLiteral("/dev/ttyACM0"), 115200);
  connect(serial_.get(), &SerialPort::RxData, this, [this] { Guard([&] { SerialRxData(); }); });
  connect(serial_motors_.get(), &SerialPort::RxData, this,
          [this] { Guard([&] { SerialMotorsRxData(); }); });
  for (SerialPort* port : {serial_.get(), serial_motors_.get()}) {
    connect(port, &SerialPort::Failure, this, [this](const QString& m) { ReportError(m); });
    connect(port, &SerialPort::OpenStateChanged, this, [this] { ShowSerialState(); });
  }
  // A motor port that fails or goes away takes motion with it: reopening it must never resume
  // the old wheel speeds by itself.
  const auto port_lost = [this](const char* what) {
    if (!closed_) session_->MotorPortLost(serial_motors_->OpenDevice().toStdString(), what);
  };
  connect(serial_motors_.get(), &SerialPort::Failure, this, [port_lost] { port_lost("failed"); });
  connect(serial_motors_.get(), &SerialPort::OpenStateChanged, this, [port_lost](bool open) {
    if (!open) port_lost("closed");
  });
  watchdog_ = std::make_unique<MotorWatchdog>(
      [this](qint64 ms) { session_->BoardSilent(static_cast<int>(ms)); },
      [this] { return serial_motors_->InputPending(); });
  map_ = new MapWindow(this);
  connect(this, &TFMain::CycleDone, &map_->View(), &MapView::OnRecord);
  connect(map_, &MapWindow::SaveFailed, this, [this](const QString& path) {
    ReportError(QStringLiteral("Could not save the map to %1").arg(path));
  });
}

void TFMain::ConnectButtons() {
  auto click = [this](QPushButton* b, void (TFMain::*handler)()) {
    connect(b, &QPushButton::clicked, this,
            [this, handler] { Guard([&] { (this->*handler)(); }); });
  };
  click(ui_->BOpenSerial, &TFMain::BOpenSerialClick);
  click(ui_->BCloseSerial, &TFMain::BCloseSerialClick);
  click(ui_->BSendRaw, &TFMain::BSendRawClick);
  click(ui_->BStart, &TFMain::BStartClick);
  click(ui_->BStop, &TFMain::BStopClick);
  click(ui_->BOpenSerialMotors, &TFMain::BOpenSerialMotorsClick);
  click(ui_->BCloseSerialMotors, &TFMain::BCloseSerialMotorsClick);
  click(ui_->BSendRawMotors, &TFMain::BSendRawMotorsClick);
  click(ui_->BtStopMotors, &TFMain::BtStopMotorsClick);
  click(ui_->BtResetOdo, &TFMain::BtResetOdoClick);
  click(ui_->Butt_StartMotion, &TFMain::Butt_StartMotionClick);
  click(ui_->Button_reset_all, &TFMain::Button_reset_allClick);
  click(ui_->Button_FindPosition, &TFMain::Button_FindPositionClick);
  click(ui_->Butt_Map, &TFMain::Butt_MapClick);
  connect(ui_->EditSendRaw, &QLineEdit::returnPressed, this,
          [this] { Guard([&] { BSendRawClick(); }); });
  connect(ui_->ToggleBox1, &QPushButton::toggled, this,
          [this] { Guard([&] { ToggleBox1Change(); }); });
  connect(ui_->Cb_LogToFile, &QCheckBox::toggled, this,
          [this] { Guard([&] { Cb_LogToFileChange(); }); });
  connect(ui_->CBShowPoints, &QCheckBox::toggled, this,
          [this] { Guard([&] { CBShowPointsChange(); }); });
  for (QCheckBox* box : {ui_->CBShowBeacons, ui_->CBShowXY})
    connect(box, &QCheckBox::toggled, this, [this] { Guard([&] { CBShowBeaconsChange(); }); });
  connect(ui_->CB_Record, &QCheckBox::toggled, this, [this] { Guard([&] { CB_RecordChange(); }); });
  click(ui_->BReplay, &TFMain::BReplayClick);
  // What the cycle reads while it runs goes into a recording as it changes.
  const auto switches_changed = [this] { session_->SettingsChanged(); };
  for (QCheckBox* box : panel_->Switches())
    if (box) connect(box, &QCheckBox::toggled, this, switches_changed);
  for (QLineEdit* edit : panel_->Boxes())
    if (edit) connect(edit, &QLineEdit::textChanged, this, switches_changed);
  connect(ui_->CB_ControlMode, &QComboBox::currentIndexChanged, this, switches_changed);
}

void TFMain::ConnectTimers() {
  TimerIniDelay.setInterval(1000);
  TimerIniDelay.setSingleShot(true);
  connect(&TimerIniDelay, &QTimer::timeout, this, [this] { Guard([&] { TimerIniDelayTimer(); }); });
  TimerSend.setInterval(100);
  connect(&TimerSend, &QTimer::timeout, this, [this] { Guard([&] { TimerSendTimer(); }); });
  TimerControlLoop.setInterval(100);
  TimerControlLoop.setTimerType(Qt::PreciseTimer);
  connect(&TimerControlLoop, &QTimer::timeout, this,
          [this] { Guard([&] { TimerControlLoopTimer(); }); });
  LogRefresh.setInterval(50);
  LogRefresh.setSingleShot(true);
  connect(&LogRefresh, &QTimer::timeout, this,
          [this] { paint_gate_.Post(&LogRefresh, [this] { RefreshLogMemo(); }); });
  TimerIniDelay.start();
  TimerSend.start();
}

void TFMain::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (!shown_once_) {
    shown_once_ = true;
    FormShow();
  }
}

void TFMain::FormShow() {
  // Each step stands on its own: one that fails is reported and the rest still run, so the
  // window always comes up with matrices, parameters and a reset estimator.
  TFOut.setFileName(QString::fromLatin1(C_FNAME));
  Guard([&] { CBShowPointsChange(); });
  Guard([&] { CBShowBeaconsChange(); });
  ShowSerialState();
  if (ui_->CB_AutoOpen->isChecked()) {
    Guard([&] { BOpenSerialClick(); });
    Guard([&] { BOpenSerialMotorsClick(); });
  }
  // The initial grid first: the session's start-up ends with the reset that reads it.
  Guard([&] { files_->LoadPini(*ui_->StringGrid_Pini, Grid(GridId::StringGrid_Pini)); });
  session_->StartUp();
  map_->View().SetBeacons(State().BeaconPos);
}

void TFMain::closeEvent(QCloseEvent* event) {
  if (!closed_) {
    closed_ = true;
    FormClose();
  }
  QMainWindow::closeEvent(event);
}

void TFMain::FormClose() {
  // Real-robot motion still on: the session sends the board the stop frame (and the
  // recording keeps why motion ended).
  session_->Close();
  ui_->CB_Record->setChecked(false);
  TimerControlLoop.stop();
  watchdog_->Disarm();
  paint_gate_.SetClosed(false);
  files_->SavePortState(serial_motors_->IsOpen());
  Guard([&] { SetComMotorsState(false); });
  if (ui_->Cb_LogToFile->isChecked()) TFOut.close();
  files_->SaveAll(*ui_->StringGrid_Pini, *map_);
  map_->close();
  errors_->Window().close();
}

void TFMain::ShowSerialState() {
  ui_->ShapeSerialState->SetBrushColor(serial_->IsOpen() ? kGreen : kRed);
  ui_->ShapeSerialMotorsState->SetBrushColor(serial_motors_->IsOpen() ? kGreen : kRed);
}

// ---------------------------------------------------------------- console

bool TFMain::Checked(Switch s) const {
  const QCheckBox* box = panel_->SwitchBox(s);
  return box && box->isChecked();
}

std::string TFMain::Text(Box b) const {
  const QLineEdit* edit = panel_->BoxEdit(b);
  return edit ? edit->text().toStdString() : std::string();
}

int TFMain::ControlModeIndex() const { return ui_->CB_ControlMode->currentIndex(); }

void TFMain::Show(Display d, const std::string& text) { panel_->Show(d, text); }

GridAccess& TFMain::Grid(GridId g) { return panel_->Grid(g); }

void TFMain::Log(const std::string& mess) {
  // The text is kept exactly at every call; the memo shows it at most every 50 ms, so a
  // burst of scanner bytes with "Raw Debug" on does not relayout the memo per chunk.
  log_.Append(mess);
  if (!LogRefresh.isActive()) LogRefresh.start();
}

void TFMain::RefreshLogMemo() {
  // The memo follows new lines only while the operator has it scrolled to the bottom;
  // otherwise it stays where it was scrolled to.
  QScrollBar* v = ui_->MemoDebug->verticalScrollBar();
  QScrollBar* h = ui_->MemoDebug->horizontalScrollBar();
  const bool at_bottom = v->value() >= v->maximum();
  const int v_was = v->value(), h_was = h->value();
  ui_->MemoDebug->setPlainText(LogMemoText(log_.Text()));
  v->setValue(at_bottom ? v->maximum() : v_was);
  h->setValue(h_was);
}

void TFMain::Debug(const std::string& s) { ui_->MemoDebugMotors->appendPlainText(MemoText(s)); }

void TFMain::WriteTrajectory(const std::string& line_with_crlf) {
  // After a failed opening the box stays ticked; lines then have nowhere to go.
  if (!TFOut.isOpen()) return;
  TFOut.write(line_with_crlf.data(), static_cast<qint64>(line_with_crlf.size()));
  TFOut.flush();
}

// The session records what goes to the wire and keeps it back in a replay.
void TFMain::WriteMotors(const std::string& bytes) {
  serial_motors_->WriteData(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

void TFMain::WriteLidar(const std::string& bytes) {
  serial_->WriteData(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

// The session keeps the queue of scan processings; this one is never called.
void TFMain::QueueAsyncProc() {}

void TFMain::PostScan() {
  QMetaObject::invokeMethod(
      this, [this] { session_->RunQueuedScan(); }, Qt::QueuedConnection);
}

void TFMain::ChartRefill(const ChartPoint* points, size_t count) {
  ui_->Chart->SetPoints(points, count);
}

uint64_t TFMain::TickMs() {
  // steady_clock is CLOCK_MONOTONIC on Linux: milliseconds since the system started.
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// ---------------------------------------------------------------- lidar

void TFMain::SerialRxData() {
  const QByteArray S = serial_->ReadData();
  session_->LidarRx(std::string_view(S.constData(), static_cast<size_t>(S.size())));
}

void TFMain::BOpenSerialClick() {
  serial_->SetDevice(ui_->EditSerialName->text());
  serial_->Open();
  ShowSerialState();
}

void TFMain::BCloseSerialClick() {
  serial_->Close();
  ShowSerialState();
}

void TFMain::BSendRawClick() { session_->SendRawLidar(ui_->EditSendRaw->text().toStdString()); }

void TFMain::BStartClick() { session_->SendRawLidar(std::string(kLidarStartScan)); }

void TFMain::BStopClick() { session_->SendRawLidar(std::string(kLidarStopScan)); }

void TFMain::ToggleBox1Change() { session_->LoadLidarParams(); }

void TFMain::CBShowPointsChange() { ui_->Chart->SetShowPoints(ui_->CBShowPoints->isChecked()); }

void TFMain::ScanDone(bool processed) {
  live_->Revolution(State());
  // Taken now, while ProcScan still holds the revolution just processed; a failed processing
  // (already reported) leaves the last overlay.
  if (processed) {
    Guard([&] {
      FillBeaconOverlay(State(), beacon_overlay_);
      CBShowBeaconsChange();
    });
  }
}

void TFMain::CBShowBeaconsChange() {
  const bool on = ui_->CBShowBeacons->isChecked() && ui_->CBShowXY->isChecked();
  ui_->Chart->SetBeaconOverlay(on ? &beacon_overlay_ : nullptr);
}

// ---------------------------------------------------------------- motor port

void TFMain::SerialMotorsRxData() {
  // The encoder displays of the report wait with the cycle's own: nothing but decoding and
  // the cycle stands between the "r" frame and the wheel commands.
  DisplayPanel::Hold hold(*panel_);
  const QByteArray S = serial_motors_->ReadData();
  session_->MotorsRx(std::string_view(S.constData(), static_cast<size_t>(S.size())));
}

void TFMain::SetComMotorsState(bool NewState) {
  if (NewState) {
    serial_motors_->SetDevice(ui_->EditSerialMotorsName->text());
    serial_motors_->Open();
    session_->Motors().ArmFirstReadings();
  } else {
    serial_motors_->Close();
  }
  ShowSerialState();
}

void TFMain::BOpenSerialMotorsClick() {
  SetComMotorsState(true);
  session_->MotorPortOpened();
  session_->ResetOdometry();
}

void TFMain::BCloseSerialMotorsClick() { SetComMotorsState(false); }

void TFMain::BSendRawMotorsClick() {
  session_->SendRawMotors(ui_->EditMotorsRawData->text().toStdString());
}

void TFMain::BtStopMotorsClick() {
  ui_->CB_AutoSend->setChecked(false);
  session_->SendRawMotors(kStopFrame);
}

void TFMain::BtResetOdoClick() { session_->ResetOdometry(); }

void TFMain::TimerSendTimer() {
  if (ui_->CB_AutoSend->isChecked()) BSendRawMotorsClick();
}

// ---------------------------------------------------------------- motion

bool TFMain::MotionOn() const { return session_->MotionOn(); }

void TFMain::TimerControlLoopTimer() { session_->Tick(); }

void TFMain::TimerIniDelayTimer() {
  BStartClick();
  TimerIniDelay.stop();
}

void TFMain::Butt_StartMotionClick() {
  if (MotionOn()) {
    session_->StopMotion(StopReason::kOperator);
    return;
  }
  reported_box_.clear();
  // A refused start leaves the focus in the box it names, so the operator sees which one.
  if (!session_->StartMotion(ui_->CB_Simulation->isChecked())) FocusBox(reported_box_);
}

void TFMain::MotionChanged(const MotionState& m) {
  const bool on = m.on;
  ui_->ShapeOnMotion->SetBrushColor(on ? kGreen : kRed);
  ui_->CB_Simulation->setEnabled(!on);
  SetParameterBoxesEnabled(!on);
  // The timer and the watchdog belong to a live run; a replay's recording holds its cycles.
  const bool live = on && !m.replaying;
  if (live && m.simulation) {
    if (!TimerControlLoop.isActive()) TimerControlLoop.start();
  } else {
    TimerControlLoop.stop();
  }
  if (live && !m.simulation)
    watchdog_->Arm(m.silence_ms);
  else
    watchdog_->Disarm();
  // The real robot's cycle runs on this thread: repaints wait for the end of a cycle.
  paint_gate_.SetClosed(State().Do_Control);
  if (on) {
    const TState& st = State();
    map_->View().SetBeacons(st.BeaconPos);
    map_->View().SetDestination(ControlModeIndex() != 0, st.XDest, st.YDest,
                                st.ThetaDest * kDegToRad);
  } else {
    // As "Stop Motors": a repeated raw frame must not follow the stop and set the robot going.
    ui_->CB_AutoSend->setChecked(false);
  }
}

void TFMain::Report(const std::string& message, const std::string& box) {
  reported_box_ = QString::fromStdString(box);
  const QString text = QString::fromStdString(message);
  QString origin;
  static const QLatin1String kCell("StringGrid_Pini:");
  if (reported_box_.startsWith(kCell)) {
    const QStringList cr = reported_box_.mid(kCell.size()).split(QLatin1Char(','));
    if (cr.size() == 2) origin = CellOrigin(ui_->StringGrid_Pini, cr[0].toInt(), cr[1].toInt());
  } else if (auto* edit =
                 reported_box_.isEmpty() ? nullptr : findChild<QLineEdit*>(reported_box_)) {
    origin = BoxOrigin(edit);
  } else {
    origin = ConversionOrigin(this, text);
  }
  // A stop the window's own closing caused is no news.
  if (!closed_) ReportError(text, origin);
}

// Displays and grids the cycle writes wait for its end.
void TFMain::CycleBegin() { panel_->BeginHold(/*cycle=*/true); }

void TFMain::CycleEnd() {
  panel_->EndHold();
  // The board is alive: the watchdog hears of it once the wheel commands are out (also when
  // the cycle failed).
  if (State().Do_Control) watchdog_->Feed();
}

void TFMain::Butt_MapClick() {
  map_->show();
  map_->raise();
  map_->activateWindow();
}

void TFMain::FocusBox(const QString& name) {
  auto* box = findChild<QLineEdit*>(name);
  if (!box) return;
  for (QWidget* w = box->parentWidget(); w; w = w->parentWidget()) {
    const int page = ui_->PageControl->indexOf(w);
    if (page >= 0) {
      ui_->PageControl->setCurrentIndex(page);
      break;
    }
  }
  box->setFocus();
  box->selectAll();
}

void TFMain::SetParameterBoxesEnabled(bool enabled) {
  for (const settings::Setting* row : settings::ParameterRows())
    if (auto* edit = findChild<QLineEdit*>(QString::fromLatin1(row->name)))
      edit->setEnabled(enabled);
}

void TFMain::Button_reset_allClick() { session_->Reset(); }

void TFMain::Button_FindPositionClick() { session_->FindPosition(); }

void TFMain::LocalizationChanged(LocStatus status, const std::string& why) {
  const QString text = QString::fromLatin1(StatusText(status));
  const bool alarm = status == LocStatus::kLost;
  loc_status_->setText(QStringLiteral("Localization: ") + text);
  loc_status_->setStyleSheet(alarm ? QStringLiteral("color: #c00000; font-weight: bold")
                                   : QString());
  loc_status_->setToolTip(QString::fromStdString(why));
  ui_->Lbl_LocStatus->setText(text);
  if (map_) map_->View().SetLocalization(text, alarm);
}

void TFMain::Cb_LogToFileChange() {
  session_->LogToFileChanged(ui_->Cb_LogToFile->isChecked());
  if (ui_->Cb_LogToFile->isChecked()) {
    TFOut.close();
    TFOut.setFileName(QString::fromLatin1(C_FNAME));
    if (!TFOut.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      std::printf("File handling error occurred. Details: %s\n",
                  TFOut.errorString().toLocal8Bit().constData());
      std::fflush(stdout);
    }
  } else {
    TFOut.close();
  }
}

// ---------------------------------------------------------------- recording

RunSettings TFMain::Settings() const {
  RunSettings s;
  for (const auto& [box, design_time] : DesignTimeTexts()) {
    const auto* edit = findChild<QLineEdit*>(QString::fromStdString(box));
    s.texts[box] = edit ? edit->text().toStdString() : design_time;
  }
  for (int i = 0; i < static_cast<int>(Switch::kCount); ++i)
    s.switches[static_cast<size_t>(i)] = Checked(static_cast<Switch>(i));
  s.control_mode = ControlModeIndex();
  const TableGrid& pini = panel_->Table(GridId::StringGrid_Pini);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      if (r + pini.FixedRows() < pini.RowCount() && c + pini.FixedCols() < pini.ColCount())
        s.pini[r][c] = pini.Cell(c + pini.FixedCols(), r + pini.FixedRows());
  return s;
}

void TFMain::ApplySettings(const RunSettings& s) {
  for (const auto& [box, text] : s.texts)
    if (auto* edit = findChild<QLineEdit*>(QString::fromStdString(box)))
      edit->setText(QString::fromStdString(text));
  for (int i = 0; i < static_cast<int>(Switch::kCount); ++i) {
    const auto sw = static_cast<Switch>(i);
    if (sw == Switch::Cb_LogToFile || sw == Switch::CB_Simulation) continue;  // own events
    if (QCheckBox* box = panel_->SwitchBox(sw)) box->setChecked(s.switches[static_cast<size_t>(i)]);
  }
  ui_->CB_ControlMode->setCurrentIndex(s.control_mode);
  GridAccess& pini = Grid(GridId::StringGrid_Pini);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      if (r + pini.FixedRows() < pini.RowCount() && c + pini.FixedCols() < pini.ColCount())
        pini.SetCell(c + pini.FixedCols(), r + pini.FixedRows(), s.pini[r][c]);
}

std::string TFMain::BoxText(const std::string& box) const {
  const auto* edit = findChild<QLineEdit*>(QString::fromStdString(box));
  return edit ? edit->text().toStdString() : std::string();
}

void TFMain::SetSimulation(bool on) { ui_->CB_Simulation->setChecked(on); }

void TFMain::SetLogToFile(bool on) { ui_->Cb_LogToFile->setChecked(on); }

void TFMain::BReplayClick() {
  const QString path = QFileDialog::getOpenFileName(
      this, QStringLiteral("Replay a recording"), QString(), QStringLiteral("Recordings (*.mcap)"));
  if (path.isEmpty()) return;
  QString error;
  if (!StartReplay(path, ui_->CB_ReplayFast->isChecked(), &error))
    throw std::runtime_error(error.toStdString());
}

bool TFMain::StartReplay(const QString& path, bool fast, QString* error) {
  if (recorder_->Active()) {
    if (error) *error = QStringLiteral("Stop recording before replaying");
    return false;
  }
  // The past run stands in for the ports and the timer.
  session_->SetReplaying(true);
  serial_->Close();
  serial_motors_->Close();
  ShowSerialState();
  if (!replay_->Start(path, fast, error)) {
    session_->SetReplaying(false);
    return false;
  }
  ui_->BReplay->setEnabled(false);
  ui_->CB_Record->setEnabled(false);
  Log("Replaying " + path.toStdString() + "\r\n");
  return true;
}

void TFMain::ReplayFinished(const QString& how) {
  session_->SetReplaying(false);
  ui_->BReplay->setEnabled(true);
  ui_->CB_Record->setEnabled(true);
  if (how == QLatin1String("end") || how == QLatin1String("stopped")) {
    Log("Replay " + how.toStdString() + "\r\n");
  } else {
    ReportError(QStringLiteral("Replay stopped at damage: ") + how);
  }
}

bool TFMain::ReplayMessage(const std::string& topic, const std::string& data, uint64_t tick_ms,
                           std::string* why) {
  return session_->Replay(topic, data, tick_ms, why);
}

void TFMain::CB_RecordChange() {
  if (!ui_->CB_Record->isChecked()) {
    if (!recorder_->Active()) return;
    const std::string path = recorder_->Path();
    if (!recorder_->Stop()) throw std::runtime_error("Recording " + path + " could not be written");
    Log("Recorded " + path + "\r\n");
    return;
  }
  // One file per recording, named by the moment it starts.
  const std::string path =
      ("recording-" + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")) +
       ".mcap")
          .toStdString();
  std::string error;
  if (!recorder_->Start(
          path, session_->RecordStart(ui_->Cb_LogToFile->isChecked() && TFOut.isOpen()), &error)) {
    const QSignalBlocker block(ui_->CB_Record);
    ui_->CB_Record->setChecked(false);
    throw std::runtime_error(error);
  }
}

}  // namespace pellox
