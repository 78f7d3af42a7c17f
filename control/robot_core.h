#pragma once
// The estimator and the control cycle over one shared state and one console: what the
// window calls at start-up, on the reset button, at start/stop of motion and every cycle.
// It owns no port, timer or widget; the motor link and the lidar are separate. The simulated
// world (robot, scanner and the one noise generator) lives here, beside the filter.
#include "common/console.h"
#include "common/state.h"
#include "control/control_cycle.h"
#include "localization/estimator.h"

namespace pellox {

class RobotCore {
 public:
  RobotCore(TState& st, Console& con)
      : estimator_(st, con), simulation_(st, con), cycle_(st, con, estimator_, simulation_) {}
  RobotCore(const RobotCore&) = delete;
  RobotCore& operator=(const RobotCore&) = delete;

  // Show step: the estimator's nine matrices.
  void SetUpEstimator() { estimator_.SetUp(); }
  // "Set all to Initial values" (Button_reset_allClick).
  void ResetEstimator(const ResetTexts& texts) { estimator_.Reset(texts); }
  // One control cycle (ProcessFrame on the robot, TimerControlLoopTimer in simulation).
  CycleRecord ControlLoop() { return cycle_.ControlLoop(); }
  // Start and stop of motion (Butt_StartMotionClick), see ControlCycle.
  void BeginMotion() { cycle_.BeginMotion(); }
  void EndMotion(bool real_robot) { cycle_.EndMotion(real_robot); }

  Estimator& estimator() { return estimator_; }
  ControlCycle& cycle() { return cycle_; }
  Simulation& simulation() { return simulation_; }

 private:
  Estimator estimator_;
  Simulation simulation_;
  ControlCycle cycle_;
};

}  // namespace pellox
