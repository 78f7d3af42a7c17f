#pragma once
// One control cycle (time, simulation, prediction, corrections, requested velocities,
// wheel commands, trajectory line) and the core of starting and stopping motion. The
// window owns the timer, the indicator and the box locking; it calls these.
#include <string>

#include "common/console.h"
#include "common/errors.h"
#include "common/state.h"
#include "control/cycle_record.h"
#include "control/go_to_pose.h"
#include "control/velocity_shaping.h"
#include "localization/estimator.h"
#include "sim/simulation.h"

namespace pellox {

// A cycle whose numbers left the finite range (a typed 1e308 somewhere, a WheelDist of 0):
// the robot has been sent the stop frame and motion must go off. The text names the quantity.
class EMotionStopped : public EFloatError {
 public:
  using EFloatError::EFloatError;
};

// The record of the state as it stands, for a cycle's line or the start line of a run.
CycleRecord RecordOf(const TState& st, int NB);

// One trajectory log line with CR LF: time, estimate, simulated pose, corrections.
std::string TrajectoryLine(const CycleRecord& rec);
std::string TrajectoryLine(const TState& st, int NB);

class ControlCycle {
 public:
  ControlCycle(TState& st, Console& con, Estimator& estimator, Simulation& simulation)
      : st_(st),
        con_(con),
        estimator_(estimator),
        simulation_(simulation),
        go_to_pose_(st, con),
        shaping_(st, con) {}

  // One cycle, in order, and what it did. A cycle that fails sends, on the real robot, the
  // stop frame in place of its wheel pair (the simulated wheels stand) and raises: a box without a number or a matrix
  // error raises as it is (motion may go on), a quantity that would leave the finite range
  // raises EMotionStopped naming it, its state keeping the last finite values.
  CycleRecord ControlLoop();

  // Start of motion, after the window has switched motion on and run ReadSettings and
  // DisableReadSettings: Time = 0, State = STOP, first trajectory line (NB 0) if logging.
  void BeginMotion();

  // Stop of motion: requested and applied velocities to 0; on the real robot one stop frame
  // so that the robot does not keep driving at its last speed.
  void EndMotion(bool real_robot);

  GoToPose& go_to_pose() { return go_to_pose_; }
  VelocityShaping& shaping() { return shaping_; }
  const CycleRecord& last_record() const { return last_; }

 private:
  // The steps of one cycle; `step` names the quantity being computed, for the error text.
  CycleRecord Steps(const char*& step);
  // A failed cycle: the stop frame on the real robot, the simulated wheels at rest.
  void StopWheels();
  // Step 5 in manual mode: the two-stage profile, its boxes read now.
  void ManualProfile();

  TState& st_;
  Console& con_;
  Estimator& estimator_;
  Simulation& simulation_;
  GoToPose go_to_pose_;
  VelocityShaping shaping_;
  CycleRecord last_;
};

}  // namespace pellox
