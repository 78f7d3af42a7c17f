#pragma once
// One operator session without Qt: the shared state, the robot core, both link decoders, the
// scan processing and its queue, and the one motion state (on or off, simulation or robot,
// why it last stopped). The window, pellox-sim and both replays give it the same commands;
// it decides every start refusal and every stop, writes what goes on the wire, and hands
// each event to the recorder at the moment it decides.
// Limits: one thread; the front end owns widgets, ports, timers and files.
#include <memory>
#include <string>
#include <string_view>

#include "common/console.h"
#include "common/state.h"
#include "control/cycle_record.h"
#include "localization/localization_watch.h"
#include "settings/run_settings.h"

namespace pellox {

class LidarLink;
class MotorLink;
class Recorder;
class RobotCore;
class ScanProcessing;

// Why motion last went off.
enum class StopReason {
  kNone,         // never stopped
  kOperator,     // "Start/Stop Motion" pressed again, or a recorded stop
  kClose,        // the window closed
  kBoardSilent,  // no paired encoder report within the silence limit
  kPortLost,     // the motor port failed, closed or vanished
  kOutOfRange,   // a cycle's number left the finite range
  kReplay,       // a replay ended or began
};
const char* ReasonName(StopReason r);  // "operator", "close", ... as recordings hold them
StopReason ReasonFromName(std::string_view name, bool* ok = nullptr);

struct MotionState {
  bool on = false;
  bool simulation = false;
  bool replaying = false;  // recorded ticks drive the cycles; no timer, no watchdog
  int silence_ms = 300;    // the watchdog's limit for this run (real robot)
  StopReason last_stop = StopReason::kNone;
};

// What the session asks of its front end. The window implements it with widgets, ports and
// timers; tools with the memory front end.
class SessionFrontEnd {
 public:
  virtual ~SessionFrontEnd() = default;

  // The operator's settings as the boxes, switches and grids hold them now.
  virtual RunSettings Settings() const = 0;
  // The text of one box (parameter boxes, the silence limit) as it stands.
  virtual std::string BoxText(const std::string& box) const = 0;
  // Puts recorded settings into the boxes, switches and grids (not "Simulation" nor "Log To
  // File", which have events of their own).
  virtual void ApplySettings(const RunSettings& s) = 0;
  // "Simulation" and "Log To File" as a replay sets them.
  virtual void SetSimulation(bool on) = 0;
  virtual void SetLogToFile(bool on) = 0;

  // Motion went on or off: the lamp, the boxes, the timer, the watchdog.
  virtual void MotionChanged(const MotionState& m) = 0;
  // Something the operator must see; `box` names the box (or "StringGrid_Pini:c,r" cell) the
  // text came from, empty when none.
  virtual void Report(const std::string& message, const std::string& box) = 0;
  // The scan processing was queued: run Session::RunQueuedScan after the current handler.
  virtual void PostScan() = 0;
  // Around each control cycle: displays may wait for its end, the watchdog is fed after it.
  virtual void CycleBegin() {}
  virtual void CycleEnd() {}
  // A cycle that ran to its end, and a processed revolution.
  virtual void CycleFinished(const CycleRecord&) {}
  virtual void ScanDone(bool /*processed*/) {}
  // The localization's status changed ("tracking", "lost", "found again"), and why.
  virtual void LocalizationChanged(LocStatus, const std::string& /*why*/) {}
};

class Session : private Console {
 public:
  // `view` shows what the core writes and is read for switches during a cycle; `front` is
  // asked for settings and told of decisions. Both outlive the session.
  Session(Console& view, SessionFrontEnd& front);
  ~Session() override;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The show step: odometry armed, matrices, settings, lidar parameters, "Stop", the reset.
  // Each step that fails is reported and the rest still run.
  void StartUp();

  // "Start/Stop Motion": on when off, off when on.
  void ToggleMotion(bool simulation);
  // Motion on. False, with the reason reported and motion still off, when a box holds no
  // number, a limit is negative or the silence limit is out of its range.
  bool StartMotion(bool simulation);
  // Motion off, the stop frame on the real robot; the reason is reported (not the
  // operator's own) and kept.
  void StopMotion(StopReason why, const std::string& message = {});
  // "Set all to Initial values".
  void Reset();
  // "Find position": the next processed revolution finds the pose from the beacons alone.
  void FindPosition();
  // "Set Lidar Param.".
  void LoadLidarParams();
  // Motor port opened, odometry totals reset ("Reset Odo").
  void MotorPortOpened();
  void ResetOdometry();
  // "Log To File" changed (the front end opens the file).
  void LogToFileChanged(bool on);
  // A box, switch or the control mode changed: recorded, as the cycle reads them as they are.
  void SettingsChanged();

  // Port input, chunk by chunk as it arrived.
  void MotorsRx(std::string_view chunk);
  void LidarRx(std::string_view chunk);
  // The queued scan processing; false when none was queued.
  bool RunQueuedScan();
  // The simulation timer: one cycle.
  void Tick();
  // The motor port failed ("failed") or closed ("closed") with `device` open.
  void MotorPortLost(const std::string& device, const std::string& what);
  // The watchdog: no paired report for `ms`.
  void BoardSilent(int ms);
  // The window closes: recording ends, the real robot gets the stop frame.
  void Close();

  // Recording: the sink of every event, chunk and cycle (none: nothing recorded). The start
  // event holds what a replay starts from.
  void SetRecorder(Recorder* r) { recorder_ = r; }
  std::string RecordStart(bool log_to_file) const;
  // Raw writes the operator typed ("Send Raw"): recorded and sent.
  void SendRawMotors(const std::string& bytes);
  void SendRawLidar(const std::string& bytes);

  // Replay: one recorded message through the same commands. False with `why` when the
  // message is damaged (an event that cannot be read or applied).
  bool Replay(std::string_view topic, const std::string& data, std::string* why);
  // The same with the tick (ms) the live run handled the message at (its publish time).
  bool Replay(std::string_view topic, const std::string& data, uint64_t tick_ms, std::string* why);
  void SetReplaying(bool on);
  bool Replaying() const { return motion_.replaying; }
  // Scan processings queued and not yet run.
  int PendingScans() const { return pending_scans_; }

  // Seeds the simulation's noise generator (the window's is 5489).
  void SeedNoise(uint32_t seed);

  const MotionState& Motion() const { return motion_; }
  bool MotionOn() const { return motion_.on; }
  const CycleRecord& LastRecord() const { return last_; }
  bool LastCycleOk() const { return last_ok_; }
  // Tracking, lost or found again, with the counts of losses and recoveries.
  const LocalizationWatch& Watch() const { return watch_; }
  long Cycles() const { return cycles_; }
  long Errors() const { return errors_; }
  const std::string& LastError() const { return last_error_; }

  TState& State() { return st_; }
  RobotCore& Core() { return *core_; }
  MotorLink& Motors() { return *motors_; }
  LidarLink& Lidar() { return *lidar_; }

 private:
  template <class F>
  bool Guard(F&& f, const std::string& box = {});
  void Report(const std::string& message, const std::string& box);
  void RunCycle();
  void ReadSettings();
  void ApplyLidarParams();
  void ResetEstimator();
  int SilenceLimitMs();
  void SetMotion(bool on, bool simulation);
  bool Recording() const;
  void RecordEvent(const std::string& event_json);
  bool ReplayEvent(const std::string& text, std::string* why);
  // The watch over the localization: after each revolution (a recovery's outcome) and
  // after each cycle that corrected (the lost rule).
  void WatchScan();
  void WatchCycle();
  void LocalizationEvent(const WatchEvent& e);
  double NowS() { return static_cast<double>(TickMs()) / 1000.0; }

  // Console: the view's, with the ports recorded (and silent in a replay) and the queue kept.
  bool Checked(Switch s) const override { return view_.Checked(s); }
  std::string Text(Box b) const override { return view_.Text(b); }
  int ControlModeIndex() const override { return view_.ControlModeIndex(); }
  bool DisplaysOn() const override { return view_.DisplaysOn(); }
  void Show(Display d, const std::string& text) override { view_.Show(d, text); }
  GridAccess& Grid(GridId g) override { return view_.Grid(g); }
  void Log(const std::string& mess) override { view_.Log(mess); }
  void Debug(const std::string& s) override { view_.Debug(s); }
  void WriteTrajectory(const std::string& line) override { view_.WriteTrajectory(line); }
  void WriteMotors(const std::string& bytes) override;
  void WriteLidar(const std::string& bytes) override;
  void QueueAsyncProc() override;
  void ChartRefill(const ChartPoint* points, size_t count) override {
    view_.ChartRefill(points, count);
  }
  // The tick of the message being handled (its arrival, or in a replay the recorded one):
  // one value for a whole chunk, so that the live run and its replay see the same times.
  uint64_t TickMs() override { return tick_held_ ? tick_ms_ : view_.TickMs(); }
  // Holds the tick for the handling of one message: the view's now, or `replayed`.
  class TickHold {
   public:
    explicit TickHold(Session& s);
    ~TickHold() { s_.tick_held_ = held_before_; }
    TickHold(const TickHold&) = delete;
    TickHold& operator=(const TickHold&) = delete;

   private:
    Session& s_;
    bool held_before_;
  };

  Console& view_;
  SessionFrontEnd& front_;
  TState st_;
  std::unique_ptr<RobotCore> core_;
  std::unique_ptr<MotorLink> motors_;
  std::unique_ptr<LidarLink> lidar_;
  std::unique_ptr<ScanProcessing> scan_processing_;
  Recorder* recorder_ = nullptr;
  MotionState motion_;
  int pending_scans_ = 0;
  std::string failed_box_;  // the box the last failing settings read stopped at
  bool quiet_ = false;
  uint64_t tick_ms_ = 0;         // the held tick
  bool tick_held_ = false;       // a message is being handled: its tick holds
  bool replay_started_ = false;  // the replayed recording's record_start was met
  bool replay_tick_ = false;     // tick_ms_ was set from the recording
  LocalizationWatch watch_;
  bool find_requested_ = false;  // "Find position" waits for the next revolution
  bool refusal_said_ = false;    // a refused recovery was reported in this loss
  CycleRecord last_;
  bool last_ok_ = false;
  long cycles_ = 0;
  long errors_ = 0;
  std::string last_error_;
};

}  // namespace pellox
