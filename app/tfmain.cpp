#include "app/tfmain.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QStatusBar>
#include <cstdio>

#include "app/chart/scan_chart.h"
#include "app/display_panel.h"
#include "app/error_reporter.h"
#include "app/error_window.h"
#include "app/live_view.h"
#include "app/map/map_window.h"
#include "app/serial/serial_port.h"
#include "app/widgets/link_health.h"
#include "app/widgets/shape.h"
#include "app/window_console.h"
#include "app/window_files.h"
#include "app/window_replay.h"
#include "common/errors.h"
#include "lidar/lidar_link.h"
#include "lidar/lidar_params.h"
#include "motors/motor_link.h"
#include "record/recorder.h"
#include "session/session.h"
#include "settings/parameters.h"
#include "ui_tfmain.h"

namespace pellox {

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

TFMain::TFMain(QWidget* parent) : QMainWindow(parent), ui_(std::make_unique<Ui::TFMain>()) {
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
  CreateParts();
  ConnectPorts();
  ConnectButtons();
  ConnectSwitches();
  ConnectTimers();
  files_ = std::make_unique<WindowFiles>(
      *this, [this](const QString& m, const QString& origin) { ReportError(m, origin); },
      [this](const std::string& line) { console_->Log(line); });
  files_->RestoreConfig(*map_);
}

// The ports, the core's controls, the console and the front end, the session they serve,
// and what watches it: the recorder, the replay, the live view and the map.
void TFMain::CreateParts() {
  serial_ = std::make_unique<SerialPort>(QStringLiteral("/dev/ttyUSB0"), 128000);
  serial_motors_ = std::make_unique<SerialPort>(QStringLiteral("/dev/ttyACM0"), 115200);
  panel_ = std::make_unique<DisplayPanel>(*this, paint_gate_);
  const WindowParts parts{*this, *ui_, *panel_, paint_gate_, *serial_, *serial_motors_};
  console_ = std::make_unique<WindowConsole>(parts);
  front_ =
      std::make_unique<WindowFrontEnd>(parts, TimerControlLoop, *errors_,
                                       [this](const std::function<void()>& f) { return Guard(f); });
  connect(front_.get(), &WindowFrontEnd::CycleDone, this, &TFMain::CycleDone);
  session_ = std::make_unique<pellox::Session>(*console_, *front_);
  AddLinkHealth();
  recorder_ = std::make_unique<Recorder>();
  session_->SetRecorder(recorder_.get());
  replay_ = std::make_unique<WindowReplay>(*this);
  connect(replay_.get(), &WindowReplay::Finished, this, &TFMain::ReplayFinished);
  live_ = std::make_unique<LiveView>(
      *ui_->CB_LiveView, *ui_->Ed_LivePort, *ui_->Ed_LiveAddress, *statusBar(),
      [this](const QString& m, const QString& origin) { ReportError(m, origin); });
  connect(this, &TFMain::CycleDone, live_.get(),
          [this](const CycleRecord& r) { live_->Cycle(r, session_->State()); });
  map_ = new MapWindow(this);
  connect(this, &TFMain::CycleDone, &map_->View(), &MapView::OnRecord);
  connect(map_, &MapWindow::SaveFailed, this, [this](const QString& path) {
    ReportError(QStringLiteral("Could not save the map to %1").arg(path));
  });
  front_->Attach(*session_, *map_, *live_);
}

// Each link's health where the operator sees it: bytes, decoded, dropped, last byte.
void TFMain::AddLinkHealth() {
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
}

void TFMain::ConnectPorts() {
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
    if (!front_->Closing())
      session_->MotorPortLost(serial_motors_->OpenDevice().toStdString(), what);
  };
  connect(serial_motors_.get(), &SerialPort::Failure, this, [port_lost] { port_lost("failed"); });
  connect(serial_motors_.get(), &SerialPort::OpenStateChanged, this, [port_lost](bool open) {
    if (!open) port_lost("closed");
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
  click(ui_->BReplay, &TFMain::BReplayClick);
  connect(ui_->EditSendRaw, &QLineEdit::returnPressed, this,
          [this] { Guard([&] { BSendRawClick(); }); });
  connect(ui_->ToggleBox1, &QPushButton::toggled, this,
          [this] { Guard([&] { ToggleBox1Change(); }); });
}

void TFMain::ConnectSwitches() {
  auto toggled = [this](QCheckBox* b, void (TFMain::*handler)()) {
    connect(b, &QCheckBox::toggled, this, [this, handler] { Guard([&] { (this->*handler)(); }); });
  };
  toggled(ui_->Cb_LogToFile, &TFMain::Cb_LogToFileChange);
  toggled(ui_->CBShowPoints, &TFMain::CBShowPointsChange);
  toggled(ui_->CBShowBeacons, &TFMain::CBShowBeaconsChange);
  toggled(ui_->CBShowXY, &TFMain::CBShowBeaconsChange);
  toggled(ui_->CB_Record, &TFMain::CB_RecordChange);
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
  Guard([&] { CBShowPointsChange(); });
  Guard([&] { CBShowBeaconsChange(); });
  ShowSerialState();
  if (ui_->CB_AutoOpen->isChecked()) {
    Guard([&] { BOpenSerialClick(); });
    Guard([&] { BOpenSerialMotorsClick(); });
  }
  // The initial grid first: the session's start-up ends with the reset that reads it.
  Guard([&] { files_->LoadPini(*ui_->StringGrid_Pini, console_->Grid(GridId::StringGrid_Pini)); });
  session_->StartUp();
  map_->View().SetBeacons(session_->State().BeaconPos);
}

void TFMain::closeEvent(QCloseEvent* event) {
  if (!front_->Closing()) {
    front_->SetClosing();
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
  paint_gate_.SetClosed(false);
  files_->SavePortState(serial_motors_->IsOpen());
  Guard([&] { SetComMotorsState(false); });
  if (ui_->Cb_LogToFile->isChecked()) console_->CloseTrajectory();
  files_->SaveAll(*ui_->StringGrid_Pini, *map_);
  map_->close();
  errors_->Window().close();
}

void TFMain::ShowSerialState() {
  ui_->ShapeSerialState->SetBrushColor(serial_->IsOpen() ? kGreen : kRed);
  ui_->ShapeSerialMotorsState->SetBrushColor(serial_motors_->IsOpen() ? kGreen : kRed);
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

void TFMain::CBShowBeaconsChange() { front_->ShowBeaconOverlay(); }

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

void TFMain::TimerControlLoopTimer() { session_->Tick(); }

void TFMain::TimerIniDelayTimer() {
  BStartClick();
  TimerIniDelay.stop();
}

void TFMain::Butt_StartMotionClick() {
  if (session_->MotionOn()) {
    session_->StopMotion(StopReason::kOperator);
    return;
  }
  front_->ClearReportedBox();
  // A refused start leaves the focus in the box it names, so the operator sees which one.
  if (!session_->StartMotion(ui_->CB_Simulation->isChecked())) FocusBox(front_->ReportedBox());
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

void TFMain::Button_reset_allClick() { session_->Reset(); }

void TFMain::Button_FindPositionClick() { session_->FindPosition(); }

void TFMain::Cb_LogToFileChange() {
  session_->LogToFileChanged(ui_->Cb_LogToFile->isChecked());
  if (!ui_->Cb_LogToFile->isChecked()) {
    console_->CloseTrajectory();
    return;
  }
  QString error;
  if (!console_->OpenTrajectory(&error)) {
    std::printf("File handling error occurred. Details: %s\n", error.toLocal8Bit().constData());
    std::fflush(stdout);
  }
}

// ---------------------------------------------------------------- recording and replay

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
  console_->Log("Replaying " + path.toStdString() + "\r\n");
  return true;
}

bool TFMain::Replaying() const { return session_->Replaying(); }

void TFMain::ReplayFinished(const QString& how) {
  session_->SetReplaying(false);
  ui_->BReplay->setEnabled(true);
  ui_->CB_Record->setEnabled(true);
  if (how == QLatin1String("end") || how == QLatin1String("stopped")) {
    console_->Log("Replay " + how.toStdString() + "\r\n");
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
    console_->Log("Recorded " + path + "\r\n");
    return;
  }
  // One file per recording, named by the moment it starts.
  const std::string path =
      ("recording-" + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")) +
       ".mcap")
          .toStdString();
  const bool log_to_file = ui_->Cb_LogToFile->isChecked() && console_->TrajectoryOpen();
  std::string error;
  if (!recorder_->Start(path, session_->RecordStart(log_to_file), &error)) {
    const QSignalBlocker block(ui_->CB_Record);
    ui_->CB_Record->setChecked(false);
    throw std::runtime_error(error);
  }
}

}  // namespace pellox
