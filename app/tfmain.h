#pragma once
// The one window: seven pages of controls, two serial ports, three timers, the logs and
// the settings files. It wires the form to the session: handlers pass the operator's
// commands and the ports' bytes to it; its console (what the core reads and writes) and its
// front end (settings in and out, what the session decided) are parts of their own. Every
// error is reported and the event loop goes on.
#include <QMainWindow>
#include <QTimer>
#include <memory>

#include "app/widgets/paint_gate.h"
#include "app/window_front_end.h"
#include "control/cycle_record.h"

namespace Ui {
class TFMain;
}

namespace pellox {

class DisplayPanel;
class ErrorReporter;
class LiveView;
class MapWindow;
class Recorder;
class SerialPort;
class Session;
class WindowConsole;
class WindowFiles;
class WindowReplay;

class TFMain : public QMainWindow {
  Q_OBJECT

 public:
  // FormCreate: builds the window and restores "config.ini" from the working directory.
  explicit TFMain(QWidget* parent = nullptr);
  ~TFMain() override;

  // Replay of a recording into the window ("Replay..."): the ports close and what the
  // recording holds is fed through the session as the live run fed it.
  bool StartReplay(const QString& path, bool fast, QString* error);
  bool Replaying() const;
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
  friend class WindowProbe;  // the window's tests and benchmarks look inside

  // Runs `f`, reporting whatever it throws; returns false when it threw.
  template <class F>
  bool Guard(F&& f);
  // Reports what a handler threw, with the box or file a conversion error came from.
  void ReportException(const std::exception& e);

  void FormCreate();
  void FormShow();
  void FormClose();
  void CreateParts();
  void AddLinkHealth();
  void ConnectPorts();
  void ConnectButtons();
  void ConnectSwitches();
  void ConnectTimers();
  void ShowSerialState();

  // Lidar port and commands.
  void SerialRxData();
  void BOpenSerialClick();
  void BCloseSerialClick();
  void BSendRawClick();
  void BStartClick();
  void BStopClick();
  void ToggleBox1Change();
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
  void TimerIniDelayTimer();
  void FocusBox(const QString& name);  // shows the box's page, focuses and selects it
  void Button_reset_allClick();
  void Button_FindPositionClick();
  void Cb_LogToFileChange();

  // The map.
  void Butt_MapClick();
  // Recording.
  void CB_RecordChange();
  void BReplayClick();
  void ReplayFinished(const QString& how);

  std::unique_ptr<Ui::TFMain> ui_;
  // Repaints wait for the end of a cycle while the real robot's cycle runs on this thread.
  PaintGate paint_gate_;
  std::unique_ptr<ErrorReporter> errors_;
  std::unique_ptr<SerialPort> serial_;         // scanner, 128000 baud
  std::unique_ptr<SerialPort> serial_motors_;  // motor board, 115200 baud
  QTimer TimerIniDelay, TimerSend, TimerControlLoop;
  std::unique_ptr<DisplayPanel> panel_;  // the core's switches, boxes, displays and grids
  std::unique_ptr<WindowConsole> console_;
  std::unique_ptr<WindowFrontEnd> front_;
  std::unique_ptr<pellox::Session> session_;
  std::unique_ptr<WindowFiles> files_;  // config.ini and Pini.ini
  MapWindow* map_ = nullptr;            // owned by the window as a child
  std::unique_ptr<Recorder> recorder_;
  std::unique_ptr<WindowReplay> replay_;
  std::unique_ptr<LiveView> live_;  // "Live view": the viewer server
  bool shown_once_ = false;
  QString origin_;  // where the text of a failing conversion came from, when known
};

}  // namespace pellox
