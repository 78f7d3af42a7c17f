#pragma once
// The one window: seven pages of controls, two serial ports, three timers, the logs and
// the settings files. It is a view of the session: handlers pass the operator's commands and
// the ports' bytes to it, and it shows what the session decided; every error is reported
// and the event loop goes on.
#include <QFile>
#include <QMainWindow>
#include <QTimer>
#include <array>
#include <memory>

#include "app/widgets/paint_gate.h"
#include "common/bounded_log.h"
#include "common/chart_overlay.h"
#include "common/console.h"
#include "common/state.h"
#include "control/cycle_record.h"
#include "session/session.h"

namespace Ui {
class TFMain;
}
class QCheckBox;
class QLabel;
class QLineEdit;

namespace pellox {

class DisplayPanel;
class ErrorReporter;
class WindowFiles;
class LidarLink;
class MapWindow;
class MotorLink;
class PropertyStorage;
class Recorder;
class LiveView;
class WindowReplay;
struct RunSettings;
class RobotCore;
class ScanProcessing;
class SerialPort;

// Colours of the indicators.
inline const QColor kGreen(0, 128, 0);
inline const QColor kRed(255, 0, 0);

class TFMain : public QMainWindow, public Console, public SessionFrontEnd {
  Q_OBJECT

 public:
  // FormCreate: builds the window and restores "config.ini" from the working directory.
  explicit TFMain(QWidget* parent = nullptr);
  ~TFMain() override;

  // For the window's tests and tools.
  TState& State() { return session_->State(); }
  MotorLink& Motors() { return session_->Motors(); }
  LidarLink& Lidar() { return session_->Lidar(); }
  RobotCore& Core() { return session_->Core(); }
  pellox::Session& Session() { return *session_; }
  ErrorReporter& Errors() { return *errors_; }
  MapWindow* Map() { return map_; }  // nullptr until "Map" is first pressed
  SerialPort& SerialMotors() { return *serial_motors_; }
  SerialPort& Serial() { return *serial_; }
  Ui::TFMain& Form() { return *ui_; }
  bool ShownOnce() const { return shown_once_; }
  // The rolling log's text as it stands (the memo shows it within 50 ms).
  const std::string& LogText() const { return log_.Text(); }

  // Console.
  bool Checked(Switch s) const override;
  std::string Text(Box b) const override;
  int ControlModeIndex() const override;
  void Show(Display d, const std::string& text) override;
  GridAccess& Grid(GridId g) override;
  void Log(const std::string& mess) override;
  void Debug(const std::string& s) override;
  void WriteTrajectory(const std::string& line_with_crlf) override;
  void WriteMotors(const std::string& bytes) override;
  void WriteLidar(const std::string& bytes) override;
  void QueueAsyncProc() override;
  void ChartRefill(const ChartPoint* points, size_t count) override;
  uint64_t TickMs() override;

  // The recording of both ports ("Record"); its file name while it runs.
  Recorder& Recording() { return *recorder_; }
  // SessionFrontEnd: the operator's settings as the boxes, switches and grids hold them, and
  // what the session decided.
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
  RunSettings CurrentSettings() const { return Settings(); }

  // Replay of a recording into the window ("Replay..."): the ports close and what the
  // recording holds is fed through the window's own handlers.
  bool StartReplay(const QString& path, bool fast, QString* error);
  WindowReplay& Replay() { return *replay_; }
  bool Replaying() const { return session_->Replaying(); }
  // One recorded message through the session; false with `why` at a damaged event.
  bool ReplayMessage(const std::string& topic, const std::string& data, uint64_t tick_ms,
                     std::string* why);

  // Reports an error to the operator in the error window; `origin` says where it came from.
  void ReportError(const QString& message, const QString& origin = {});

 signals:
  // After every control cycle that ran to its end: what it did (the map, recordings).
  void CycleDone(const pellox::CycleRecord& record);

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // Runs `f`, reporting whatever it throws; returns false when it threw.
  template <class F>
  bool Guard(F&& f);
  // Reports what a handler threw, with the box or file a conversion error came from.
  void ReportException(const std::exception& e);

  void FormCreate();
  void FormShow();
  void FormClose();
  // The first-run texts, into every box that has one or only where the text is no number.
  void ConnectControls();
  void ConnectPorts();
  void ConnectButtons();
  void ConnectTimers();
  void ShowSerialState();
  void RefreshLogMemo();

  // Lidar port and commands.
  void SerialRxData();
  void BOpenSerialClick();
  void BCloseSerialClick();
  void BSendRawClick();
  void BStartClick();
  void BStopClick();
  void ToggleBox1Change();
  void SetLidarParams();
  void CBShowPointsChange();
  // "Beacons" (XY view only): puts the overlay of the last processing on the chart, or off.
  void CBShowBeaconsChange();

  // Motor port.
  void SerialMotorsRxData();
  void SetComMotorsState(bool NewState);
  void BOpenSerialMotorsClick();
  void BCloseSerialMotorsClick();
  void BSendRawMotorsClick();
  void BtStopMotorsClick();
  void BtResetOdoClick();
  void TimerSendTimer();

  // Motion and settings.
  void Butt_StartMotionClick();
  void TimerControlLoopTimer();
  void SilencePollTimer();
  void StartSilencePoll(int64_t in_ms);  // -1: no rule armed
  void TimerIniDelayTimer();
  void FocusBox(const QString& name);  // shows the box's page, focuses and selects it
  void SetParameterBoxesEnabled(bool enabled);
  void Button_reset_allClick();
  void Button_FindPositionClick();
  void Cb_LogToFileChange();
  bool MotionOn() const;

  // The map.
  void Butt_MapClick();
  // Recording.
  void CB_RecordChange();
  void BReplayClick();
  void ReplayFinished(const QString& how);

  std::unique_ptr<Ui::TFMain> ui_;
  std::unique_ptr<ErrorReporter> errors_;
  std::unique_ptr<pellox::Session> session_;
  std::unique_ptr<SerialPort> serial_;         // scanner, 128000 baud
  std::unique_ptr<SerialPort> serial_motors_;  // motor board, 115200 baud
  std::unique_ptr<WindowFiles> files_;         // config.ini and Pini.ini
  MapWindow* map_ = nullptr;                   // owned by the window as a child
  QLabel* loc_status_ = nullptr;               // "Localization: tracking" in the status bar
  std::unique_ptr<Recorder> recorder_;
  std::unique_ptr<WindowReplay> replay_;
  std::unique_ptr<LiveView> live_;  // "Live view": the viewer server
  BeaconOverlay beacon_overlay_;    // of the last scan processing

  QTimer TimerIniDelay, TimerSend, TimerControlLoop;
  QTimer SilencePoll;  // polls the session's silence watch
  QTimer LogRefresh;   // coalesces repaints of the rolling log
  QFile TFOut;
  BoundedLog log_;
  bool shown_once_ = false;
  bool closed_ = false;
  QString origin_;        // where the text of a failing conversion came from, when known
  QString reported_box_;  // the box the session's last report named
  // Repaints wait for the end of a cycle while the real robot's cycle runs on this thread.
  PaintGate paint_gate_;
  std::unique_ptr<DisplayPanel> panel_;  // the core's switches, boxes, displays and grids
};

}  // namespace pellox
