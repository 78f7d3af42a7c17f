#pragma once
// One control cycle (time, simulation, prediction, corrections, requested velocities,
// wheel commands, trajectory line) and the core of starting and stopping motion. The
// window owns the timer, the indicator and the box locking; it calls these.
#include <string>

#include "common/console.h"
#include "common/state.h"
#include "control/go_to_pose.h"
#include "control/simulation.h"
#include "control/velocity_shaping.h"
#include "localization/estimator.h"

namespace pellox {

// One trajectory log line with CR LF: time, estimate, simulated pose, corrections.
std::string TrajectoryLine(const TState& st, int NB);

class ControlCycle {
 public:
  ControlCycle(TState& st, Console& con, Estimator& estimator)
      : st_(st),
        con_(con),
        estimator_(estimator),
        go_to_pose_(st, con),
        shaping_(st, con),
        simulation_(st, con) {}

  // One cycle, in order. A manual box without a number ends the cycle where it is read:
  // no wheel command and no log line in that cycle.
  void ControlLoop();

  // Start of motion, after the window has switched motion on and run ReadSettings and
  // DisableReadSettings: Time = 0, State = STOP, first trajectory line (NB 0) if logging.
  void BeginMotion();

  // Stop of motion: requested and applied velocities to 0; on the real robot one "S0000"
  // so that the robot does not keep driving at its last speed.
  void EndMotion(bool real_robot);

  GoToPose& go_to_pose() { return go_to_pose_; }
  VelocityShaping& shaping() { return shaping_; }
  Simulation& simulation() { return simulation_; }

 private:
  // Step 5 in manual mode: the two-stage profile, its boxes read now.
  void ManualProfile();

  TState& st_;
  Console& con_;
  Estimator& estimator_;
  GoToPose go_to_pose_;
  VelocityShaping shaping_;
  Simulation simulation_;
};

}  // namespace pellox
