#pragma once
// The window's core without the window: one state, the headless console, the estimator and
// control cycle, the motor link and the scanner link with its scan processing, brought up
// in the order the window's show step uses and driven by the same calls its handlers make.
// Limits: one thread; errors a handler would report are counted and the last one kept.
#include <memory>
#include <string>

#include "common/state.h"
#include "control/cycle_record.h"
#include "control/robot_core.h"
#include "lidar/lidar_link.h"
#include "lidar/scan_processing.h"
#include "motors/motor_link.h"
#include "record/run_settings.h"
#include "tools/headless/headless_console.h"

namespace pellox {

class HeadlessSession {
 public:
  explicit HeadlessSession(const RunSettings& settings);
  HeadlessSession(const HeadlessSession&) = delete;
  HeadlessSession& operator=(const HeadlessSession&) = delete;

  // The show step: matrices, ReadSettings, SetLidarParams, State STOP, the initial grid and
  // the estimator reset. Each step that fails is reported and the rest still run.
  void StartUp();

  // Butt_StartMotionClick switching motion on (simulation or the real robot) and off.
  // False when the start failed on a parameter box (motion stays off, as in the window).
  bool StartMotion(bool simulation);
  void StopMotion();
  // Motion already on when a recording began: on again without a new start.
  void ResumeMotion(bool simulation);
  bool MotionOn() const { return motion_on_; }
  bool Simulating() const { return simulation_; }

  // Re-seeds the simulation's noise generator (the window's is 5489).
  void SeedNoise(uint32_t seed);

  // One control cycle, as the simulation timer runs it; the record of what it did.
  CycleRecord ControlLoop();
  // The record of the last cycle that ran (from the timer or from a motor frame).
  const CycleRecord& LastRecord() const { return last_; }
  long Cycles() const { return cycles_; }

  // Port input as the window's received-data handlers get it.
  void MotorsRx(std::string_view chunk);
  void LidarRx(std::string_view chunk);
  // Runs one queued AsyncProc if one waits; false if none did.
  bool RunQueuedAsyncProc();

  // Applies new settings the way the operator's boxes would hold them (read at the next
  // start of motion, or now by the reset and the lidar parameters).
  void ApplySettings(const RunSettings& settings);
  void ResetEstimator();       // "Set all to Initial values"
  void LoadLidarParams();      // "Set Lidar Param."
  void SetLogToFile(bool on);  // "Log To File" (lines go to the console's on_trajectory)

  TState& State() { return st_; }
  HeadlessConsole& Console() { return con_; }
  RobotCore& Core() { return *core_; }
  MotorLink& Motors() { return *motors_; }
  long Errors() const { return errors_; }
  const std::string& LastError() const { return last_error_; }

 private:
  template <class F>
  bool Guard(F&& f);
  void ReadSettings();
  void Report(const std::string& message);
  void RunCycle();

  RunSettings settings_;
  TState st_;
  HeadlessConsole con_;
  std::unique_ptr<RobotCore> core_;
  std::unique_ptr<MotorLink> motors_;
  std::unique_ptr<LidarLink> lidar_;
  std::unique_ptr<ScanProcessing> scan_processing_;
  CycleRecord last_;
  long cycles_ = 0;
  bool motion_on_ = false;
  bool simulation_ = false;
  long errors_ = 0;
  std::string last_error_;
};

}  // namespace pellox
