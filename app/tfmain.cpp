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
#include "app/error_reporter.h"
#include "app/error_window.h"
#include "app/map/map_window.h"
#include "app/motor_watchdog.h"
#include "app/serial/serial_port.h"
#include "app/settings/grid_file.h"
#include "app/settings/ini_file.h"
#include "app/settings/property_storage.h"
#include "app/widgets/link_health.h"
#include "app/widgets/shape.h"
#include "app/window_replay.h"
#include "common/errors.h"
#include "common/geometry.h"
#include "common/numtext.h"
#include "common/parameters.h"
#include "control/first_run_defaults.h"
#include "control/robot_core.h"
#include "lidar/beacon_overlay.h"
#include "lidar/lidar_link.h"
#include "lidar/lidar_params.h"
#include "lidar/scan_processing.h"
#include "motors/motor_link.h"
#include "record/recorder.h"
#include "record/run_settings.h"
#include "ui_tfmain.h"

namespace pellox {

namespace {

constexpr const char* kConfigFile = "config.ini";
constexpr const char* kGridFile = "Pini.ini";
constexpr int kMotorMemoMaxLines = 5000;  // the motor transcript is bounded too
// Entries of config.ini kept beside the stored properties, by the window itself.
constexpr const char* kSilenceKey = "Ed_MotorSilence_Text";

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
  const auto* limit = dynamic_cast<const ENegativeLimit*>(&e);
  if (origin.isEmpty() && limit) {
    if (auto* box = findChild<QLineEdit*>(QString::fromLatin1(limit->box())))
      origin = BoxOrigin(box);
  } else if (origin.isEmpty() && dynamic_cast<const EConvertError*>(&e)) {
    origin = ConversionOrigin(this, message, failed_box_);
  }
  ReportError(message, origin);
}

// ---------------------------------------------------------------- start-up and close

void TFMain::FormCreate() {
  // Every number text of the program uses "." whatever the system locale; the core's
  // conversions are locale-free, and Qt's own follow this default.
  QLocale::setDefault(QLocale::c());

  // Controls the core reads and writes, found once by their names.
  for (int i = 0; i < static_cast<int>(Switch::kCount); ++i)
    switches_[i] = findChild<QCheckBox*>(Name(static_cast<Switch>(i)));
  for (int i = 0; i < static_cast<int>(Box::kCount); ++i)
    boxes_[i] = findChild<QLineEdit*>(Name(static_cast<Box>(i)));
  for (int i = 0; i < static_cast<int>(Display::kCount); ++i) {
    display_edits_[i] = findChild<QLineEdit*>(Name(static_cast<Display>(i)));
    display_labels_[i] = findChild<QLabel*>(Name(static_cast<Display>(i)));
  }
  // A label whose size may follow its text asks the whole window for a new layout at every
  // change (a few hundred microseconds on the GUI thread, more under load): the displays
  // among the labels get a fixed size, wide enough for any number they show.
  for (QLabel* l : display_labels_) {
    if (!l) continue;
    const QSize hint = l->sizeHint();
    l->setFixedSize(std::max({l->minimumWidth(), hint.width(),
                              l->fontMetrics().horizontalAdvance(QStringLiteral("-0.00000e+000"))}),
                    hint.height());
  }
  for (int i = 0; i < static_cast<int>(GridId::kCount); ++i)
    grids_.emplace_back(findChild<QTableWidget*>(Name(static_cast<GridId>(i))));
  for (TableGrid& g : grids_) deferred_grids_.emplace_back(g);

  ui_->MemoDebug->setPlainText(LogMemoText(log_.Text()));
  ui_->MemoDebugMotors->setMaximumBlockCount(kMotorMemoMaxLines);

  core_ = std::make_unique<RobotCore>(st_, *this);
  motors_ = std::make_unique<MotorLink>(
      st_, *this, [this] { ControlLoop(); },
      [this](const std::exception& e) { ReportException(e); });
  lidar_ = std::make_unique<LidarLink>(st_, *this);
  scan_processing_ = std::make_unique<ScanProcessing>(st_, *this);
  recorder_ = std::make_unique<Recorder>();
  replay_ = std::make_unique<WindowReplay>(*this);
  connect(replay_.get(), &WindowReplay::Finished, this, &TFMain::ReplayFinished);

  // Each link's health where the operator sees it: bytes, decoded, dropped, last byte.
  for (auto* health :
       {new LinkHealth(
            QStringLiteral("Scanner"), QStringLiteral("pk"),
            [this] {
              return LinkCounts{lidar_->RxBytes, lidar_->Packets, lidar_->DroppedBytes};
            },
            this),
        new LinkHealth(
            QStringLiteral("Board"), QStringLiteral("fr"),
            [this] {
              return LinkCounts{motors_->RxBytes(), motors_->decoder().frames(),
                                motors_->decoder().dropped()};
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
  connect(serial_motors_.get(), &SerialPort::Failure, this, [this] { MotorPortFailed("failed"); });
  connect(serial_motors_.get(), &SerialPort::OpenStateChanged, this, [this](bool open) {
    if (!open) MotorPortFailed("closed");
  });
  watchdog_ = std::make_unique<MotorWatchdog>(
      [this](qint64 ms) {
        StopMotion(QStringLiteral("Motor board silent for %1 ms: motion stopped").arg(ms));
      },
      [this] { return serial_motors_->InputPending(); });
  map_ = new MapWindow(this);
  connect(this, &TFMain::CycleDone, &map_->View(), &MapView::OnRecord);
  connect(map_, &MapWindow::SaveFailed, this, [this](const QString& path) {
    ReportError(QStringLiteral("Could not save the map to %1").arg(path));
  });

  // Buttons, boxes and timers.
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
  const auto switches_changed = [this] {
    if (recorder_->Active()) RecordEvent(SettingsEvent("switches", CurrentSettings()));
  };
  for (QCheckBox* box : switches_)
    if (box) connect(box, &QCheckBox::toggled, this, switches_changed);
  for (QLineEdit* edit : boxes_)
    if (edit) connect(edit, &QLineEdit::textChanged, this, switches_changed);
  connect(ui_->CB_ControlMode, &QComboBox::currentIndexChanged, this, switches_changed);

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

  // Restore the stored window properties; a first run starts with a working set of numbers.
  storage_ = std::make_unique<PropertyStorage>(
      this, QStringLiteral("FMain"), QString::fromLatin1(kConfigFile), StoredPropertyList());
  if (QFileInfo::exists(QString::fromLatin1(kConfigFile))) {
    // A box the file does not mention keeps its design-time text, unless that is no number.
    ApplyFirstRunDefaults(/*only_where_no_number=*/true);
    QString error;
    QStringList problems;
    const QString config = QString::fromLatin1(kConfigFile);
    if (!storage_->Restore(&error, &problems)) {
      ReportFileProblem(error + QStringLiteral("; it is left as it is and not written at close"),
                        config);
    } else if (!problems.isEmpty()) {
      ReportFileProblem(QStringLiteral("%1 was read in part: %2")
                            .arg(config, problems.join(QStringLiteral("; "))),
                        config);
    }
    IniFile ini;
    if (ini.Load(config)) {
      map_->RestoreGeometry(
          ini.Value(QStringLiteral("Main"), QStringLiteral("Map_Geometry")).value_or(QString()));
      map_->RestoreView(
          ini.Value(QStringLiteral("Main"), QStringLiteral("Map_View")).value_or(QString()));
      if (auto silence = ini.Value(QStringLiteral("Main"), QLatin1String(kSilenceKey)))
        ui_->Ed_MotorSilence->setText(silence->trimmed());
    }
  } else {
    ApplyFirstRunDefaults(/*only_where_no_number=*/false);
    ui_->CB_MotionComp->setChecked(true);  // a new set-up compensates; a stored one as stored
  }
}

void TFMain::ApplyFirstRunDefaults(bool only_where_no_number) {
  for (const BoxText& d : FirstRunDefaults()) {
    auto* edit = findChild<QLineEdit*>(QString::fromLatin1(d.box));
    if (!edit) continue;
    double unused = 0;
    if (only_where_no_number && TryStrToFloat(edit->text().toStdString(), unused)) continue;
    edit->setText(QString::fromUtf8(d.text));
  }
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
  motors_->ArmFirstReadings();
  st_.OdoLeft_Valid = st_.OdoRight_Valid = false;
  motors_->ResetTotals();
  Guard([&] { core_->SetUpEstimator(); });
  Guard([&] { ReadSettings(); });
  Guard([&] { SetLidarParams(); });
  st_.State = STOP;
  Show(Display::Ed_state, StateString[STOP]);
  Guard([&] { LoadPini(); });
  Guard([&] { Button_reset_allClick(); });
}

void TFMain::LoadPini() {
  QString error;
  if (!QFileInfo::exists(QString::fromLatin1(kGridFile))) {
    // First run in this directory: say so in the log and start from a usable grid.
    Log("Grid file doesn't exist\r\n");
    FillFirstRunPini(Grid(GridId::StringGrid_Pini));
    return;
  }
  QStringList problems;
  const QString grid = QString::fromLatin1(kGridFile);
  if (!GridFile::Load(*ui_->StringGrid_Pini, grid, &error, &problems)) {
    // Saving the grid over it at close would lose whatever the operator may still mend.
    pini_unreadable_ = true;
    ReportFileProblem(error + QStringLiteral("; it is left as it is and not written at close"),
                      grid);
  } else if (!problems.isEmpty()) {
    ReportFileProblem(problems.join(QStringLiteral("; ")), grid);
  }
}

void TFMain::ReportFileProblem(const QString& message, const QString& origin) {
  // In the log as well, beside the error window.
  Log(message.toStdString() + "\r\n");
  ReportError(message, origin);
}

void TFMain::closeEvent(QCloseEvent* event) {
  if (!closed_) {
    closed_ = true;
    FormClose();
  }
  QMainWindow::closeEvent(event);
}

void TFMain::FormClose() {
  ui_->CB_Record->setChecked(false);
  TimerControlLoop.stop();
  // Real-robot motion still on: the board keeps its last speeds unless told to stop.
  if (st_.Do_Control) Guard([&] { WriteMotors(kStopFrame); });
  watchdog_->Disarm();
  st_.Do_Control = false;
  paint_gate_.SetClosed(false);
  QString entry_error;
  if (!storage_->WriteEntry(QStringLiteral("COM_portm_state"),
                            serial_motors_->IsOpen() ? QStringLiteral("1") : QStringLiteral("0"),
                            &entry_error))
    ReportError(entry_error, QString::fromLatin1(kConfigFile));
  Guard([&] { SetComMotorsState(false); });
  Guard([&] {
    if (pini_unreadable_) return;  // left for the operator to mend; said at start-up
    QString error;
    if (!GridFile::Save(*ui_->StringGrid_Pini, QString::fromLatin1(kGridFile), &error))
      throw std::runtime_error(error.toStdString());
  });
  if (ui_->Cb_LogToFile->isChecked()) TFOut.close();
  QString error;
  if (!storage_->Save(&error)) ReportError(error, QString::fromLatin1(kConfigFile));
  SaveAddedSettings();
  map_->close();
  errors_->Window().close();
}

void TFMain::SaveAddedSettings() {
  QString error;
  if (!storage_->WriteEntry(QStringLiteral("Map_Geometry"), map_->GeometryText(), &error) ||
      !storage_->WriteEntry(QStringLiteral("Map_View"), map_->ViewText(), &error) ||
      !storage_->WriteEntry(QLatin1String(kSilenceKey), ui_->Ed_MotorSilence->text(), &error))
    ReportError(error, QString::fromLatin1(kConfigFile));
}

void TFMain::ShowSerialState() {
  ui_->ShapeSerialState->SetBrushColor(serial_->IsOpen() ? kGreen : kRed);
  ui_->ShapeSerialMotorsState->SetBrushColor(serial_motors_->IsOpen() ? kGreen : kRed);
}

// ---------------------------------------------------------------- console

bool TFMain::Checked(Switch s) const {
  const QCheckBox* box = switches_[static_cast<size_t>(s)];
  return box && box->isChecked();
}

std::string TFMain::Text(Box b) const {
  const QLineEdit* edit = boxes_[static_cast<size_t>(b)];
  return edit ? edit->text().toStdString() : std::string();
}

int TFMain::ControlModeIndex() const { return ui_->CB_ControlMode->currentIndex(); }

// While a hold is in force, displays and grids keep what the core writes, and the outermost
// hold's end shows it (also when the work in between failed): no widget is touched between
// a board report and the wheel commands it leads to.
TFMain::DisplayHold::DisplayHold(TFMain& w) : w_(w) { ++w_.display_hold_; }

TFMain::DisplayHold::~DisplayHold() {
  if (--w_.display_hold_ > 0) return;
  const bool cycle = w_.cycle_ran_;
  w_.cycle_ran_ = false;
  if (!w_.paint_gate_.Closed()) {
    w_.ShowDeferred();
    return;
  }
  // Between cycles of the real robot the texts wait in the gate: after a cycle they go on
  // screen in a moment with what waited for it; after a report without a cycle (an "l" frame
  // alone, currents) with the cycle that follows.
  if (w_.AnyDeferred()) w_.PostDeferred();
  if (cycle) w_.paint_gate_.ReleaseSoon();
}

void TFMain::PostDeferred() {
  paint_gate_.Post(&deferred_, [this] { ShowDeferred(); });
}

bool TFMain::DisplaysWait() {
  if (display_hold_ > 0) return true;  // shown once the wheel commands are out
  if (!paint_gate_.Closed()) return false;
  PostDeferred();  // between cycles of the real robot: shown after the next
  return true;
}

bool TFMain::AnyDeferred() const {
  for (const DeferredGrid& g : deferred_grids_)
    if (!g.Empty()) return true;
  for (bool set : deferred_set_)
    if (set) return true;
  return false;
}

void TFMain::Show(Display d, const std::string& text) {
  if (!DisplaysWait()) {
    ShowNow(d, text);
    return;
  }
  const auto i = static_cast<size_t>(d);
  deferred_[i] = text;
  deferred_set_[i] = true;
}

void TFMain::ShowDeferred() {
  for (DeferredGrid& g : deferred_grids_) g.Apply();
  for (size_t i = 0; i < deferred_.size(); ++i) {
    if (!deferred_set_[i]) continue;
    deferred_set_[i] = false;
    ShowNow(static_cast<Display>(i), deferred_[i]);
  }
}

void TFMain::ShowNow(Display d, const std::string& text) {
  const QString t = QString::fromStdString(text);
  if (QLineEdit* e = display_edits_[static_cast<size_t>(d)]) {
    if (e->text() != t) e->setText(t);
  } else if (QLabel* l = display_labels_[static_cast<size_t>(d)]) {
    if (l->text() != t) l->setText(t);
  }
}

GridAccess& TFMain::Grid(GridId g) {
  // A grid's new cells wait like the displays.
  const auto i = static_cast<size_t>(g);
  return DisplaysWait() ? static_cast<GridAccess&>(deferred_grids_[i]) : grids_[i];
}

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

void TFMain::WriteMotors(const std::string& bytes) {
  if (replaying_) return;  // the past run's commands went out when it ran
  recorder_->MotorsTx(bytes);
  serial_motors_->WriteData(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

void TFMain::WriteLidar(const std::string& bytes) {
  if (replaying_) return;
  recorder_->LidarTx(bytes);
  serial_->WriteData(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

void TFMain::QueueAsyncProc() {
  if (replaying_) {  // the recording says where it ran
    ++replay_pending_scans_;
    return;
  }
  QMetaObject::invokeMethod(
      this, [this] { AsyncProcCall(); }, Qt::QueuedConnection);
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
  recorder_->LidarRx(std::string_view(S.constData(), static_cast<size_t>(S.size())));
  lidar_->SerialRxData(std::string_view(S.constData(), static_cast<size_t>(S.size())));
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

void TFMain::BSendRawClick() {
  const QByteArray raw = ui_->EditSendRaw->text().toUtf8();
  recorder_->LidarTx(std::string_view(raw.constData(), static_cast<size_t>(raw.size())));
  serial_->WriteData(raw);
}

void TFMain::BStartClick() { WriteLidar(std::string(kLidarStartScan)); }

void TFMain::BStopClick() { WriteLidar(std::string(kLidarStopScan)); }

void TFMain::ToggleBox1Change() {
  RecordEvent(SettingsEvent("lidar_params", CurrentSettings()));
  SetLidarParams();
}

void TFMain::SetLidarParams() {
  pellox::SetLidarParams(st_, ui_->Edit_OffsetAng->text().toStdString(),
                         ui_->Ed_MAX_DIST->text().toStdString(),
                         ui_->Ed_MIN_DIST->text().toStdString());
}

void TFMain::CBShowPointsChange() { ui_->Chart->SetShowPoints(ui_->CBShowPoints->isChecked()); }

void TFMain::AsyncProcCall() {
  recorder_->AsyncProc();  // where it ran among the ports' chunks
  // Whatever happens, the next revolution must be able to be handed over again.
  const bool processed = Guard([&] { scan_processing_->AsyncProc(0); });
  if (!processed) st_.ProcScanDone = true;
  recorder_->Revolution(st_);
  // Taken now, while ProcScan still holds the revolution just processed; a failed processing
  // (already reported) leaves the last overlay.
  if (processed) {
    Guard([&] {
      FillBeaconOverlay(st_, beacon_overlay_);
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
  DisplayHold hold(*this);
  const QByteArray S = serial_motors_->ReadData();
  recorder_->MotorsRx(std::string_view(S.constData(), static_cast<size_t>(S.size())));
  motors_->ReceiveData(std::string_view(S.constData(), static_cast<size_t>(S.size())));
}

void TFMain::SetComMotorsState(bool NewState) {
  if (NewState) {
    serial_motors_->SetDevice(ui_->EditSerialMotorsName->text());
    serial_motors_->Open();
    motors_->ArmFirstReadings();
  } else {
    serial_motors_->Close();
  }
  ShowSerialState();
}

void TFMain::BOpenSerialMotorsClick() {
  RecordEvent(PlainEvent("open_motors"));
  SetComMotorsState(true);
  st_.OdoLeft_Valid = st_.OdoRight_Valid = false;
  BtResetOdoClick();
}

void TFMain::BCloseSerialMotorsClick() { SetComMotorsState(false); }

void TFMain::BSendRawMotorsClick() {
  const QByteArray raw = ui_->EditMotorsRawData->text().toUtf8();
  if (raw.isEmpty()) return;
  recorder_->MotorsTx(std::string_view(raw.constData(), static_cast<size_t>(raw.size())));
  serial_motors_->WriteData(raw);
}

void TFMain::BtStopMotorsClick() {
  ui_->CB_AutoSend->setChecked(false);
  WriteMotors(kStopFrame);
}

void TFMain::BtResetOdoClick() {
  RecordEvent(PlainEvent("reset_odo"));
  motors_->ResetTotals();
}

void TFMain::TimerSendTimer() {
  if (ui_->CB_AutoSend->isChecked()) BSendRawMotorsClick();
}

// ---------------------------------------------------------------- motion

bool TFMain::MotionOn() const { return ui_->ShapeOnMotion->BrushColor() == kGreen; }

void TFMain::ControlLoop() {
  // On the robot a cycle runs for each paired encoder report: the board is alive. The
  // watchdog hears of it once the wheel commands are out (also when the cycle failed).
  struct FeedWatchdog {
    TFMain& w;
    ~FeedWatchdog() {
      if (w.st_.Do_Control) w.watchdog_->Feed();
    }
  } feed{*this};
  CycleRecord record;
  {
    DisplayHold hold(*this);
    try {
      cycle_ran_ = true;
      record = core_->ControlLoop();
    } catch (const EMotionStopped&) {
      // A number out of range: the core has sent the stop frame; motion goes off too.
      if (MotionOn()) Butt_StartMotionClick();
      throw;
    }
  }
  recorder_->Cycle(record);
  emit CycleDone(record);
}

void TFMain::TimerControlLoopTimer() {
  recorder_->ControlTick();
  ControlLoop();
}

void TFMain::TimerIniDelayTimer() {
  BStartClick();
  TimerIniDelay.stop();
}

void TFMain::Butt_StartMotionClick() {
  const bool simulation = ui_->CB_Simulation->isChecked();
  RecordEvent(MotionOn() ? StopMotionEvent(simulation)
                         : StartMotionEvent(simulation, CurrentSettings()));
  if (simulation) {
    st_.Do_Control = false;
    if (TimerControlLoop.isActive()) {
      TimerControlLoop.stop();
      ui_->ShapeOnMotion->SetBrushColor(kRed);
    } else {
      ui_->ShapeOnMotion->SetBrushColor(kGreen);
      TimerControlLoop.start();
    }
  } else if (st_.Do_Control) {
    st_.Do_Control = false;
    ui_->ShapeOnMotion->SetBrushColor(kRed);
  } else {
    ui_->ShapeOnMotion->SetBrushColor(kGreen);
    st_.Do_Control = true;
  }

  // The real robot's cycle runs on this thread: repaints wait for the end of a cycle.
  paint_gate_.SetClosed(st_.Do_Control);
  if (MotionOn()) {
    ui_->CB_Simulation->setEnabled(false);
    int silence_ms = kDefaultSilenceMs;
    try {
      ReadSettings();
      // A negative limit would drive the robot by itself: refused like a box without a number.
      try {
        RefuseNegativeLimits(st_);
      } catch (const ENegativeLimit& e) {
        failed_box_ = QString::fromLatin1(e.box());
        throw;
      }
      silence_ms = SilenceLimitMs();
    } catch (...) {
      // A bad box: motion goes back off and the box gets the focus, so the operator sees
      // which one it is.
      st_.Do_Control = false;
      paint_gate_.SetClosed(false);
      TimerControlLoop.stop();
      ui_->ShapeOnMotion->SetBrushColor(kRed);
      ui_->CB_Simulation->setEnabled(true);
      FocusBox(failed_box_);
      throw;
    }
    DisableReadSettings();
    core_->BeginMotion();
    if (!simulation) watchdog_->Arm(silence_ms);
    map_->View().SetDestination(ControlModeIndex() != 0, st_.XDest, st_.YDest,
                                st_.ThetaDest * kDegToRad);
  } else {
    watchdog_->Disarm();
    // As "Stop Motors": a repeated raw frame must not follow the stop and set the robot going.
    ui_->CB_AutoSend->setChecked(false);
    ui_->CB_Simulation->setEnabled(true);
    EnableReadSettings();
    core_->EndMotion(/*real_robot=*/!simulation);
  }
}

int TFMain::SilenceLimitMs() {
  failed_box_ = QStringLiteral("Ed_MotorSilence");
  origin_ = BoxOrigin(ui_->Ed_MotorSilence);
  const double ms = StrToFloat(ui_->Ed_MotorSilence->text().toStdString());
  if (!(ms >= 1 && ms <= 60000))
    throw std::runtime_error("Silence stop (ms) (Ed_MotorSilence) is " + FloatToStr(ms) +
                             ": it must be from 1 to 60000");
  failed_box_.clear();
  origin_.clear();
  return static_cast<int>(std::lround(ms));
}

void TFMain::StopMotion(const QString& why) {
  if (MotionOn()) Guard([&] { Butt_StartMotionClick(); });
  if (!closed_) ReportError(why);
}

void TFMain::MotorPortFailed(const char* what) {
  if (!st_.Do_Control || closed_) return;
  StopMotion(QStringLiteral("Motor port %1 %2: motion stopped")
                 .arg(serial_motors_->OpenDevice(), QString::fromLatin1(what)));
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

void TFMain::ReadSettings() {
  failed_box_.clear();
  pellox::ReadSettings(st_, [this](const char* box) {
    failed_box_ = QString::fromLatin1(box);
    auto* edit = findChild<QLineEdit*>(failed_box_);
    return edit ? edit->text().toStdString() : std::string();
  });
  failed_box_.clear();
  map_->View().SetBeacons(st_.BeaconPos);
}

void TFMain::SetParameterBoxesEnabled(bool enabled) {
  const ParameterRow* rows = ParameterTable();
  for (int i = 0; i < kParameterCount; ++i)
    if (auto* edit = findChild<QLineEdit*>(QString::fromLatin1(rows[i].box)))
      edit->setEnabled(enabled);
}

void TFMain::DisableReadSettings() { SetParameterBoxesEnabled(false); }

void TFMain::EnableReadSettings() { SetParameterBoxesEnabled(true); }

void TFMain::Button_reset_allClick() {
  RecordEvent(SettingsEvent("reset", CurrentSettings()));
  try {
    ResetEstimator();
  } catch (const EConvertError&) {
    // Which text stopped it: the boxes in the order the reset reads them, then the grid row by
    // row.
    double v = 0;
    for (QLineEdit* box : {ui_->Edit_Xini, ui_->Edit_Yini, ui_->Edit_Thetaini, ui_->Edit_Qd,
                           ui_->Edit_Qang, ui_->Edit_Rd, ui_->Edit_Rang}) {
      if (!TryStrToFloat(box->text().toStdString(), v)) {
        origin_ = BoxOrigin(box);
        throw;
      }
    }
    const QTableWidget* grid = ui_->StringGrid_Pini;
    for (int r = 0; r < grid->rowCount(); ++r)
      for (int c = 0; c < grid->columnCount(); ++c) {
        const QTableWidgetItem* item = grid->item(r, c);
        if (!TryStrToFloat(item ? item->text().toStdString() : std::string(), v)) {
          origin_ = CellOrigin(grid, c, r);
          throw;
        }
      }
    throw;
  }
}

void TFMain::ResetEstimator() {
  core_->ResetEstimator(
      ResetTexts{ui_->Edit_Xini->text().toStdString(), ui_->Edit_Yini->text().toStdString(),
                 ui_->Edit_Thetaini->text().toStdString(), ui_->Edit_Qd->text().toStdString(),
                 ui_->Edit_Qang->text().toStdString(), ui_->Edit_Rd->text().toStdString(),
                 ui_->Edit_Rang->text().toStdString()});
}

void TFMain::Cb_LogToFileChange() {
  RecordEvent(FlagEvent("log_to_file", ui_->Cb_LogToFile->isChecked()));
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

RunSettings TFMain::CurrentSettings() const {
  RunSettings s;
  for (const auto& [box, design_time] : DesignTimeTexts()) {
    const auto* edit = findChild<QLineEdit*>(QString::fromStdString(box));
    s.texts[box] = edit ? edit->text().toStdString() : design_time;
  }
  for (int i = 0; i < static_cast<int>(Switch::kCount); ++i)
    s.switches[static_cast<size_t>(i)] = Checked(static_cast<Switch>(i));
  s.control_mode = ControlModeIndex();
  const TableGrid& pini = grids_[static_cast<size_t>(GridId::StringGrid_Pini)];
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
    if (QCheckBox* box = switches_[static_cast<size_t>(i)])
      box->setChecked(s.switches[static_cast<size_t>(i)]);
  }
  ui_->CB_ControlMode->setCurrentIndex(s.control_mode);
  GridAccess& pini = Grid(GridId::StringGrid_Pini);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      if (r + pini.FixedRows() < pini.RowCount() && c + pini.FixedCols() < pini.ColCount())
        pini.SetCell(c + pini.FixedCols(), r + pini.FixedRows(), s.pini[r][c]);
}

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
  if (MotionOn()) Butt_StartMotionClick();
  TimerControlLoop.stop();
  serial_->Close();
  serial_motors_->Close();
  ShowSerialState();
  replaying_ = true;
  replay_pending_scans_ = 0;
  if (!replay_->Start(path, fast, error)) {
    replaying_ = false;
    return false;
  }
  ui_->BReplay->setEnabled(false);
  ui_->CB_Record->setEnabled(false);
  Log("Replaying " + path.toStdString() + "\r\n");
  return true;
}

void TFMain::ReplayFinished(const QString& how) {
  replaying_ = false;
  replay_pending_scans_ = 0;
  ui_->BReplay->setEnabled(true);
  ui_->CB_Record->setEnabled(true);
  if (MotionOn()) {
    ui_->ShapeOnMotion->SetBrushColor(kRed);
    st_.Do_Control = false;
    ui_->CB_Simulation->setEnabled(true);
    EnableReadSettings();
  }
  if (how == QLatin1String("end") || how == QLatin1String("stopped")) {
    Log("Replay " + how.toStdString() + "\r\n");
  } else {
    ReportError(QStringLiteral("Replay stopped at damage: ") + how);
  }
}

void TFMain::ReplayMessage(const std::string& topic, const std::string& data) {
  Guard([&] {
    if (topic == kTopicLidarRx) {
      lidar_->SerialRxData(data);
    } else if (topic == kTopicMotorsRx) {
      motors_->ReceiveData(data);
    } else if (topic == kTopicAsyncProc) {
      if (replay_pending_scans_ > 0) {
        --replay_pending_scans_;
        AsyncProcCall();
      }
    } else if (topic == kTopicControlTick) {
      ControlLoop();
    } else if (topic == kTopicEvents) {
      ReplayEvent(data);
    }
  });
}

void TFMain::ReplayEvent(const std::string& text) {
  json::Value v;
  if (!json::Parse(text, &v)) return;
  const std::string event = v.StringOr("event", "");
  RunSettings s;
  const json::Value* sv = v.Find("settings");
  const bool has_settings = sv && RunSettings::FromJson(*sv, &s, nullptr);
  if (has_settings && event != "start_motion") ApplySettings(s);
  const auto motion = [&](bool on, bool simulation) {
    // The start and stop as the button does them, without the timer: the recording holds
    // the cycles where they ran.
    ui_->CB_Simulation->setChecked(simulation);
    ui_->ShapeOnMotion->SetBrushColor(on ? kGreen : kRed);
    st_.Do_Control = on && !simulation;
    ui_->CB_Simulation->setEnabled(!on);
  };
  if (event == "record_start") {
    RestoreRecordStart(v, &st_, motors_.get(), &core_->simulation().noise());
    ui_->Cb_LogToFile->setChecked(v.BoolOr("log_to_file", false));
    motion(v.BoolOr("motion", false), v.BoolOr("simulation", false));
    if (v.BoolOr("motion", false)) DisableReadSettings();
  } else if (event == "start_motion") {
    if (has_settings) ApplySettings(s);
    const bool simulation = v.BoolOr("simulation", false);
    motion(true, simulation);
    try {
      ReadSettings();
    } catch (...) {
      motion(false, simulation);
      throw;
    }
    DisableReadSettings();
    core_->BeginMotion();
  } else if (event == "stop_motion") {
    if (!MotionOn()) return;
    motion(false, v.BoolOr("simulation", false));
    EnableReadSettings();
    core_->EndMotion(!v.BoolOr("simulation", false));
  } else if (event == "reset") {
    Button_reset_allClick();
  } else if (event == "lidar_params") {
    SetLidarParams();
  } else if (event == "log_to_file") {
    ui_->Cb_LogToFile->setChecked(v.BoolOr("on", false));
  } else if (event == "open_motors") {
    motors_->ResetOnOpen();
  } else if (event == "reset_odo") {
    motors_->ResetTotals();
  }
}

void TFMain::RecordEvent(const std::string& event_json) {
  if (recorder_->Active()) recorder_->Event(event_json);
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
  const std::string odometry = OdometryJson(motors_->OdometryState());
  std::string error;
  if (!recorder_->Start(path,
                        RecordStartEvent(CurrentSettings(), StateJson(st_), odometry,
                                         core_->simulation().noise().State(), MotionOn(),
                                         TimerControlLoop.isActive(),
                                         ui_->Cb_LogToFile->isChecked() && TFOut.isOpen()),
                        &error)) {
    const QSignalBlocker block(ui_->CB_Record);
    ui_->CB_Record->setChecked(false);
    throw std::runtime_error(error);
  }
}

}  // namespace pellox
