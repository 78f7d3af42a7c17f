/*
 * Drives the robot core, the motor link, the lidar link and the scan processing around one shared
 * state and console, with no window. A control cycle starts from ControlLoop or from inside the
 * motor link through its callback; both go through RunCycle, which keeps the last record. The
 * constructor puts the settings' texts in the console, and StartUp then carries them into the
 * state.
 */
#include "tools/headless/session.h"

#include "common/parameters.h"
#include "lidar/lidar_params.h"

namespace pellox {

namespace {

// Indexed by the value of Box, so the order must follow that enum, with an entry for each value
// below kCount.
const char* const kBoxNames[] = {"Ed_VlinManual",  "Ed_OmegaManual",  "Edit_time",
                                 "Ed_VlinManual1", "Ed_OmegaManual1", "Edit_time1"};

}  // namespace

// Gives false when f threw, which lets StartMotion and RunQueuedAsyncProc put their flags right.
template <class F>
bool HeadlessSession::Guard(F&& f) {
  try {
    f();
    return true;
  } catch (const std::exception& e) {
    Report(e.what());
  } catch (...) {
    Report("Unknown error");
  }
  return false;
}

void HeadlessSession::Report(const std::string& message) {
  ++errors_;
  last_error_ = message;
}

HeadlessSession::HeadlessSession(const RunSettings& settings) {
  core_ = std::make_unique<RobotCore>(st_, con_);
  // Both callbacks hold `this`, so the link must not outlive the session or see it move.
  motors_ = std::make_unique<MotorLink>(
      st_, con_, [this] { RunCycle(); }, [this](const std::exception& e) { Report(e.what()); });
  lidar_ = std::make_unique<LidarLink>(st_, con_);
  scan_processing_ = std::make_unique<ScanProcessing>(st_, con_);
  ApplySettings(settings);
}

void HeadlessSession::ApplySettings(const RunSettings& settings) {
  settings_ = settings;
  for (int i = 0; i < static_cast<int>(Box::kCount); ++i)
    con_.SetBox(static_cast<Box>(i), settings_.Text(kBoxNames[i]));
  for (int i = 0; i < static_cast<int>(Switch::kCount); ++i) {
    const auto s = static_cast<Switch>(i);
    // These two follow StartMotion, ResumeMotion and SetLogToFile, so new settings applied during
    // a run leave them alone.
    if (s == Switch::CB_Simulation || s == Switch::Cb_LogToFile) continue;  // owned here
    con_.SetSwitch(s, settings_.switches[static_cast<size_t>(i)]);
  }
  con_.SetControlMode(settings_.control_mode);
  GridAccess& pini = con_.Grid(GridId::StringGrid_Pini);
  // SetCell takes the column first, pini the row: pini[0][2] goes to SetCell(2, 0).
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) pini.SetCell(c, r, settings_.pini[r][c]);
}

void HeadlessSession::StartUp() {
  motors_->ArmFirstReadings();
  st_.OdoLeft_Valid = st_.OdoRight_Valid = false;
  motors_->ResetTotals();
  Guard([&] { core_->SetUpEstimator(); });
  Guard([&] { ReadSettings(); });
  Guard([&] { LoadLidarParams(); });
  st_.State = STOP;
  con_.Show(Display::Ed_state, StateString[STOP]);
  Guard([&] { ResetEstimator(); });
}

void HeadlessSession::ReadSettings() {
  pellox::ReadSettings(st_, [this](const char* box) { return settings_.Text(box); });
}

void HeadlessSession::LoadLidarParams() {
  SetLidarParams(st_, settings_.Text("Edit_OffsetAng"), settings_.Text("Ed_MAX_DIST"),
                 settings_.Text("Ed_MIN_DIST"));
}

// Not guarded here: an exception reaches a direct caller, while StartUp catches and counts it.
void HeadlessSession::ResetEstimator() {
  core_->ResetEstimator(ResetTexts{settings_.Text("Edit_Xini"), settings_.Text("Edit_Yini"),
                                   settings_.Text("Edit_Thetaini"), settings_.Text("Edit_Qd"),
                                   settings_.Text("Edit_Qang"), settings_.Text("Edit_Rd"),
                                   settings_.Text("Edit_Rang")});
}

void HeadlessSession::SetLogToFile(bool on) { con_.SetSwitch(Switch::Cb_LogToFile, on); }

void HeadlessSession::SeedNoise(uint32_t seed) { core_->simulation().noise().Seed(seed); }

bool HeadlessSession::StartMotion(bool simulation) {
  // With motion on, the argument is ignored: a real run stays real even when asked for simulation.
  if (motion_on_) return true;
  simulation_ = simulation;
  con_.SetSwitch(Switch::CB_Simulation, simulation);
  st_.Do_Control = !simulation;
  motion_on_ = true;
  // A parameter that cannot be read takes back both flags before BeginMotion is reached.
  if (!Guard([&] { ReadSettings(); })) {
    st_.Do_Control = false;
    motion_on_ = false;
    return false;
  }
  core_->BeginMotion();
  return true;
}

void HeadlessSession::ResumeMotion(bool simulation) {
  simulation_ = simulation;
  con_.SetSwitch(Switch::CB_Simulation, simulation);
  st_.Do_Control = !simulation;
  motion_on_ = true;
}

void HeadlessSession::StopMotion() {
  if (!motion_on_) return;
  // Cleared before EndMotion, so motion is off even if that throws, and a nested call returns at
  // once.
  motion_on_ = false;
  st_.Do_Control = false;
  Guard([&] { core_->EndMotion(/*real_robot=*/!simulation_); });
}

void HeadlessSession::RunCycle() {
  // Counted before the cycle runs, so one that throws counts too.
  ++cycles_;
  try {
    last_ = core_->ControlLoop();
  } catch (const EMotionStopped&) {
    // As in the window: the core has sent the stop frame, motion goes off too.
    StopMotion();
    // Thrown on so that the caller's handler still reports the stop; last_ keeps the previous
    // cycle's record.
    throw;
  }
}

CycleRecord HeadlessSession::ControlLoop() {
  Guard([&] { RunCycle(); });
  return last_;
}

void HeadlessSession::MotorsRx(std::string_view chunk) {
  Guard([&] { motors_->ReceiveData(chunk); });
}

void HeadlessSession::LidarRx(std::string_view chunk) {
  Guard([&] { lidar_->SerialRxData(chunk); });
}

bool HeadlessSession::RunQueuedAsyncProc() {
  if (!con_.TakeQueued()) return false;
  // A failed scan is marked done as well, so the exception does not leave the flag down. The
  // result is still true, since the queued entry was taken.
  if (!Guard([&] { scan_processing_->AsyncProc(0); })) st_.ProcScanDone = true;
  return true;
}

}  // namespace pellox
