#include "session/session.h"

#include <cmath>
#include <stdexcept>

#include "common/errors.h"
#include "common/numtext.h"
#include "settings/parameters.h"
#include "control/robot_core.h"
#include "lidar/lidar_link.h"
#include "lidar/lidar_params.h"
#include "lidar/scan_processing.h"
#include "motors/frames.h"
#include "motors/motor_link.h"
#include "record/events.h"
#include "record/json.h"
#include "record/recorder.h"

namespace pellox {

namespace {

constexpr const char* kSilenceBox = "Ed_MotorSilence";
constexpr int kDefaultSilenceMs = 300;

struct ReasonNameRow {
  StopReason reason;
  const char* name;
};
constexpr ReasonNameRow kReasonNames[] = {
    {StopReason::kNone, "none"},          {StopReason::kOperator, "operator"},
    {StopReason::kClose, "close"},        {StopReason::kBoardSilent, "board_silent"},
    {StopReason::kPortLost, "port_lost"}, {StopReason::kOutOfRange, "out_of_range"},
    {StopReason::kReplay, "replay"},
};

}  // namespace

const char* ReasonName(StopReason r) {
  for (const auto& row : kReasonNames)
    if (row.reason == r) return row.name;
  return "none";
}

StopReason ReasonFromName(std::string_view name, bool* ok) {
  for (const auto& row : kReasonNames) {
    if (name == row.name) {
      if (ok) *ok = true;
      return row.reason;
    }
  }
  if (ok) *ok = false;
  return StopReason::kNone;
}

Session::Session(Console& view, SessionFrontEnd& front) : view_(view), front_(front) {
  Console& con = *this;  // the core writes through the session
  core_ = std::make_unique<RobotCore>(st_, con);
  // A cycle reports its own errors (RunCycle); anything else the decoder meets is reported.
  motors_ = std::make_unique<MotorLink>(
      st_, con, [this] { RunCycle(); }, [this](const std::exception& e) { Report(e.what(), {}); });
  lidar_ = std::make_unique<LidarLink>(st_, con);
  scan_processing_ = std::make_unique<ScanProcessing>(st_, con);
}

Session::~Session() = default;

template <class F>
bool Session::Guard(F&& f, const std::string& box) {
  // The box a failing read stopped at, when the error does not name one itself.
  const auto where = [&] { return box.empty() ? failed_box_ : box; };
  bool ok = false;
  try {
    f();
    ok = true;
  } catch (const EOutOfRange& e) {
    Report(e.what(), e.box());
  } catch (const std::exception& e) {
    Report(e.what(), where());
  } catch (...) {
    Report("Unknown error", where());
  }
  failed_box_.clear();
  return ok;
}

void Session::Report(const std::string& message, const std::string& box) {
  if (quiet_) return;
  ++errors_;
  last_error_ = message;
  front_.Report(message, box);
}

// ---------------------------------------------------------------- console

void Session::WriteMotors(const std::string& bytes) {
  if (motion_.replaying) return;  // the past run's commands went out when it ran
  if (recorder_) recorder_->MotorsTx(bytes);
  view_.WriteMotors(bytes);
}

void Session::WriteLidar(const std::string& bytes) {
  if (motion_.replaying) return;
  if (recorder_) recorder_->LidarTx(bytes);
  view_.WriteLidar(bytes);
}

void Session::QueueAsyncProc() {
  ++pending_scans_;
  // In a replay the recording says where the processing ran.
  if (!motion_.replaying) front_.PostScan();
}

void Session::SendRawMotors(const std::string& bytes) {
  if (bytes.empty()) return;
  WriteMotors(bytes);
}

void Session::SendRawLidar(const std::string& bytes) { WriteLidar(bytes); }

// ---------------------------------------------------------------- start-up and settings

void Session::StartUp() {
  motors_->ArmFirstReadings();
  st_.OdoLeft_Valid = st_.OdoRight_Valid = false;
  motors_->ResetTotals();
  Guard([&] { core_->SetUpEstimator(); });
  Guard([&] { ReadSettings(); });
  Guard([&] { ApplyLidarParams(); });
  st_.State = STOP;
  view_.Show(Display::Ed_state, StateString[STOP]);
  Guard([&] { ResetEstimator(); });
}

void Session::ReadSettings() {
  failed_box_.clear();
  pellox::ReadSettings(st_, [this](const char* box) {
    failed_box_ = box;
    return front_.BoxText(box);
  });
  failed_box_.clear();
}

void Session::ApplyLidarParams() {
  SetLidarParams(st_, front_.BoxText("Edit_OffsetAng"), front_.BoxText("Ed_MAX_DIST"),
                 front_.BoxText("Ed_MIN_DIST"));
}

void Session::ResetEstimator() {
  const std::vector<const settings::Setting*>& boxes = settings::ResetRows();
  std::string t[7];
  for (int i = 0; i < 7; ++i) t[i] = front_.BoxText(boxes[i]->name);
  try {
    core_->ResetEstimator(ResetTexts{t[0], t[1], t[2], t[3], t[4], t[5], t[6]});
  } catch (const EConvertError&) {
    // Which text stopped it: the boxes in the order the reset reads them, then the initial
    // grid row by row.
    double v = 0;
    for (int i = 0; i < 7; ++i) {
      if (!TryStrToFloat(t[i], v)) {
        failed_box_ = boxes[i]->name;
        throw;
      }
    }
    GridAccess& g = view_.Grid(GridId::StringGrid_Pini);
    for (int r = g.FixedRows(); r < g.RowCount(); ++r)
      for (int c = g.FixedCols(); c < g.ColCount(); ++c)
        if (!TryStrToFloat(g.Cell(c, r), v)) {
          failed_box_ = "StringGrid_Pini:" + std::to_string(c) + "," + std::to_string(r);
          throw;
        }
    throw;
  }
}

void Session::Reset() {
  if (Recording()) RecordEvent(SettingsEvent("reset", front_.Settings()));
  failed_box_.clear();
  if (Guard([&] { ResetEstimator(); }) && watch_.Status() != LocStatus::kTracking) {
    // A typed pose: the filter starts over from it.
    watch_.Restart(NowS());
    front_.LocalizationChanged(watch_.Status(), "the initial values were set");
  }
}

void Session::FindPosition() {
  RecordEvent(PlainEvent("find_position"));
  if (view_.Checked(Switch::CB_Simulation)) {
    Report("Find position: the simulation has no scan to find the pose in", {});
    return;
  }
  find_requested_ = true;  // the next revolution processed
}

void Session::LocalizationEvent(const WatchEvent& e) {
  if (e.kind == WatchEvent::Kind::kNone) return;
  const char* status = StatusText(watch_.Status());
  RecordEvent(pellox::LocalizationEvent(status, e.cause));
  if (e.kind == WatchEvent::Kind::kLost) {
    refusal_said_ = false;
    Report("Localization lost: " + e.cause, {});
  } else {
    Report("Localization found again: " + e.cause, {});
  }
  front_.LocalizationChanged(watch_.Status(), e.cause);
}

void Session::WatchScan() {
  const int result = st_.RecoverResult;
  st_.RecoverResult = 0;
  st_.RecoverNow = false;
  if (result == 0) return;
  const bool asked = find_requested_;
  find_requested_ = false;
  if (result == 2) {
    // The beacons put the robot elsewhere: lost and found again in one revolution.
    LocalizationEvent(watch_.Disagree(NowS(), st_.RecoverCause));
    LocalizationEvent(watch_.Found(NowS(), st_.RecoverText));
    return;
  }
  if (result > 0) {
    LocalizationEvent(watch_.Found(NowS(), st_.RecoverText));
    return;
  }
  // Refused: the operator who asked hears why; a loss says it once and keeps trying.
  if (asked) {
    Report("Find position: " + st_.RecoverText, {});
  } else if (!refusal_said_) {
    refusal_said_ = true;
    Report("Localization still lost: " + st_.RecoverText + " (trying again every revolution)", {});
  }
}

void Session::WatchCycle() {
  if (!view_.Checked(Switch::CB_LostRecovery)) return;
  const double now = NowS();
  if (watch_.Settle(now, st_.LocParams)) front_.LocalizationChanged(watch_.Status(), {});
  if (!last_.Corrected) return;
  double nis[NBEACONS];
  int n = 0, measured = 0;
  for (int i = 1; i <= NBEACONS; ++i) {
    const BeaconSighting& b = last_.Beacons[i];
    if (b.Measured) ++measured;
    if (b.Fused) nis[n++] = b.Nis;
  }
  // Beacons seen: the revolution's post-like clusters; in simulation each measurement drawn.
  const int seen = last_.Simulation ? measured : st_.SeenClusters;
  LocalizationEvent(watch_.Round(now, seen, last_.NB, nis, n, st_.LocParams));
}

void Session::LoadLidarParams() {
  if (Recording()) RecordEvent(SettingsEvent("lidar_params", front_.Settings()));
  Guard([&] { ApplyLidarParams(); });
}

void Session::MotorPortOpened() {
  RecordEvent(PlainEvent("open_motors"));
  motors_->ResetOnOpen();
}

void Session::ResetOdometry() {
  RecordEvent(PlainEvent("reset_odo"));
  motors_->ResetTotals();
}

void Session::LogToFileChanged(bool on) { RecordEvent(FlagEvent("log_to_file", on)); }

void Session::SettingsChanged() {
  if (Recording()) RecordEvent(SettingsEvent("switches", front_.Settings()));
}

void Session::SeedNoise(uint32_t seed) { core_->simulation().noise().Seed(seed); }

// ---------------------------------------------------------------- motion

int Session::SilenceLimitMs() {
  failed_box_ = kSilenceBox;
  const double ms = NumberInRange(kSilenceBox, front_.BoxText(kSilenceBox));
  failed_box_.clear();
  return static_cast<int>(std::lround(ms));
}

void Session::SetMotion(bool on, bool simulation) {
  motion_.on = on;
  motion_.simulation = simulation;
  st_.Do_Control = on && !simulation;
  front_.MotionChanged(motion_);
}

void Session::ToggleMotion(bool simulation) {
  if (motion_.on)
    StopMotion(StopReason::kOperator);
  else
    StartMotion(simulation);
}

bool Session::StartMotion(bool simulation) {
  if (motion_.on) return true;
  // The settings are gathered from the boxes only for a recording.
  if (Recording()) RecordEvent(StartMotionEvent(simulation, front_.Settings()));
  front_.SetSimulation(simulation);
  int silence_ms = kDefaultSilenceMs;
  const bool ok = Guard([&] {
    ReadSettings();
    // A negative limit would drive the robot by itself: refused like a box without a number.
    RefuseOutOfRange(st_);
    silence_ms = SilenceLimitMs();
  });
  if (!ok) {
    // Motion stays off; the front end shows the box the report names.
    st_.Do_Control = false;
    return false;
  }
  motion_.silence_ms = silence_ms;
  SetMotion(true, simulation);
  core_->BeginMotion();
  return true;
}

void Session::StopMotion(StopReason why, const std::string& message) {
  if (!motion_.on) return;
  const bool simulation = motion_.simulation;
  RecordEvent(StopMotionEvent(simulation, ReasonName(why), message));
  motion_.last_stop = why;
  SetMotion(false, simulation);
  Guard([&] { core_->EndMotion(/*real_robot=*/!simulation); });
  if (!message.empty()) Report(message, {});
}

void Session::MotorPortLost(const std::string& device, const std::string& what) {
  if (!st_.Do_Control) return;
  StopMotion(StopReason::kPortLost, "Motor port " + device + " " + what + ": motion stopped");
}

void Session::BoardSilent(int ms) {
  StopMotion(StopReason::kBoardSilent,
             "Motor board silent for " + std::to_string(ms) + " ms: motion stopped");
}

void Session::Close() {
  // Real-robot motion still on: the board keeps its last speeds unless told to stop.
  if (motion_.on) {
    const bool simulation = motion_.simulation;
    RecordEvent(StopMotionEvent(simulation, ReasonName(StopReason::kClose), {}));
    motion_.last_stop = StopReason::kClose;
    if (!simulation) Guard([&] { WriteMotors(kStopFrame); });
    motion_.on = false;
    st_.Do_Control = false;
  }
}

// ---------------------------------------------------------------- cycles and ports

void Session::RunCycle() {
  ++cycles_;
  last_ok_ = false;
  front_.CycleBegin();
  try {
    last_ = core_->ControlLoop();
    last_ok_ = true;
  } catch (const EMotionStopped& e) {
    // A number out of range: the core has sent the stop frame; motion goes off too.
    front_.CycleEnd();
    StopMotion(StopReason::kOutOfRange);
    Report(e.what(), {});
    return;
  } catch (const std::exception& e) {
    front_.CycleEnd();
    Report(e.what(), {});
    return;
  } catch (...) {
    front_.CycleEnd();
    Report("Unknown error", {});
    return;
  }
  front_.CycleEnd();
  if (recorder_) {
    recorder_->Beacons(st_.BeaconPos);
    recorder_->Cycle(last_);
  }
  WatchCycle();
  front_.CycleFinished(last_);
}

Session::TickHold::TickHold(Session& s) : s_(s), held_before_(s.tick_held_) {
  if (s_.tick_held_) return;  // within a message already handled
  if (!s_.replay_tick_) s_.tick_ms_ = s_.view_.TickMs();
  s_.tick_held_ = true;
  if (s_.recorder_) s_.recorder_->SetTick(s_.tick_ms_);
}

void Session::Tick() {
  TickHold hold(*this);
  if (recorder_) recorder_->ControlTick();
  RunCycle();
}

void Session::MotorsRx(std::string_view chunk) {
  TickHold hold(*this);
  if (recorder_) recorder_->MotorsRx(chunk);
  Guard([&] { motors_->ReceiveData(chunk); });
}

void Session::LidarRx(std::string_view chunk) {
  TickHold hold(*this);
  if (recorder_) recorder_->LidarRx(chunk);
  Guard([&] { lidar_->SerialRxData(chunk); });
}

bool Session::RunQueuedScan() {
  if (pending_scans_ <= 0) return false;
  TickHold hold(*this);
  --pending_scans_;
  if (recorder_) recorder_->AsyncProc();  // where it ran among the ports' chunks
  // Lost, or the operator asked: this revolution finds the pose from the beacons alone.
  st_.RecoverNow = find_requested_ || (view_.Checked(Switch::CB_LostRecovery) && watch_.Lost());
  // Whatever happens, the next revolution must be able to be handed over again.
  const bool processed = Guard([&] { scan_processing_->AsyncProc(0); });
  WatchScan();
  if (!processed) st_.ProcScanDone = true;
  if (recorder_) recorder_->Revolution(st_);
  front_.ScanDone(processed);
  return true;
}

// ---------------------------------------------------------------- recording and replay

bool Session::Recording() const { return recorder_ && recorder_->Active(); }

void Session::RecordEvent(const std::string& event_json) {
  if (Recording()) recorder_->Event(event_json);
}

std::string Session::RecordStart(bool log_to_file) const {
  return RecordStartEvent(front_.Settings(), StateJson(st_), OdometryJson(motors_->OdometryState()),
                          core_->simulation().noise().State(), motion_.on,
                          motion_.on && motion_.simulation, log_to_file);
}

void Session::SetReplaying(bool on) {
  if (motion_.replaying == on) return;
  if (motion_.on) StopMotion(StopReason::kReplay);
  pending_scans_ = 0;
  replay_started_ = false;
  motion_.replaying = on;
  front_.MotionChanged(motion_);
}

bool Session::Replay(std::string_view topic, const std::string& data, uint64_t tick_ms,
                     std::string* why) {
  tick_ms_ = tick_ms;
  replay_tick_ = true;
  const bool ok = Replay(topic, data, why);
  replay_tick_ = false;
  return ok;
}

bool Session::Replay(std::string_view topic, const std::string& data, std::string* why) {
  // A recording begins with the state it starts from: what came before its record_start
  // would run on a state the recording never had.
  if (!replay_started_ && topic != kTopicEvents &&
      (topic == kTopicLidarRx || topic == kTopicMotorsRx || topic == kTopicAsyncProc ||
       topic == kTopicControlTick)) {
    if (why) *why = "a recording that does not begin with record_start";
    return false;
  }
  if (topic == kTopicLidarRx) {
    LidarRx(data);
  } else if (topic == kTopicMotorsRx) {
    MotorsRx(data);
  } else if (topic == kTopicAsyncProc) {
    RunQueuedScan();
  } else if (topic == kTopicControlTick) {
    Tick();
  } else if (topic == kTopicEvents) {
    return ReplayEvent(data, why);
  }
  return true;
}

bool Session::ReplayEvent(const std::string& text, std::string* why) {
  events::Event e;
  if (!events::Decode(text, &e, why)) return false;
  using events::Kind;
  if (!replay_started_ && e.kind != Kind::kRecordStart) {
    if (why)
      *why = std::string("a recording that does not begin with record_start (but ") +
             events::Name(e.kind) + ")";
    return false;
  }
  if (e.has_settings && e.kind != Kind::kRecordStart) front_.ApplySettings(e.settings);
  switch (e.kind) {
    case Kind::kRecordStart: {
      // The window's own start-up ran (and said what it had to) before recording began; here
      // it only brings up a fresh core, whose state the event then puts back.
      front_.ApplySettings(e.settings);
      quiet_ = true;
      StartUp();
      quiet_ = false;
      if (!RestoreRecordStart(e.record_start, &st_, motors_.get(), &core_->simulation().noise(),
                              why))
        return false;
      replay_started_ = true;
      front_.SetLogToFile(e.log_to_file);
      front_.SetSimulation(e.simulation);
      if (e.motion) {
        motion_.silence_ms = kDefaultSilenceMs;
        SetMotion(true, e.simulation);
      }
      return true;
    }
    case Kind::kStartMotion:
      StartMotion(e.simulation);
      return true;
    case Kind::kStopMotion: {
      bool known = false;
      const StopReason reason = ReasonFromName(e.reason, &known);
      if (!known) {
        if (why) *why = "event stop_motion: an unknown reason";
        return false;
      }
      StopMotion(reason, e.message);
      return true;
    }
    case Kind::kReset:
      Reset();
      return true;
    case Kind::kLidarParams:
      LoadLidarParams();
      return true;
    case Kind::kSwitches:
      return true;
    case Kind::kLogToFile:
      front_.SetLogToFile(e.on);
      return true;
    case Kind::kOpenMotors:
      MotorPortOpened();
      return true;
    case Kind::kResetOdo:
      ResetOdometry();
      return true;
    case Kind::kRecordStop:
      return true;
    case Kind::kFindPosition:
      FindPosition();
      return true;
    case Kind::kLocalization:
      return true;  // decided again by this replay's own watch
  }
  return true;
}

}  // namespace pellox
