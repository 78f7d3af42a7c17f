#pragma once
// The extended Kalman filter's life: set-up of its nine matrices, the operator's reset from
// the "Kalman Filter" boxes, the prediction from wheel odometry once per control cycle and
// the correction by one beacon's range and bearing. The maths are the pure functions of
// motion_model.h and beacon_model.h; this class converts to and from the shared TDMatrix
// state, keeps its write order and raises instead of writing a non-finite value.
#include <string>

#include "common/console.h"
#include "common/state.h"

namespace pellox {

// The texts the reset reads, as they stand in their edit boxes.
struct ResetTexts {
  std::string Edit_Xini;      // m
  std::string Edit_Yini;      // m
  std::string Edit_Thetaini;  // degrees
  std::string Edit_Qd;        // m², odometry travel variance
  std::string Edit_Qang;      // rad², odometry turn variance
  std::string Edit_Rd;        // m², beacon range variance
  std::string Edit_Rang;      // rad², beacon bearing variance
};

// Distance and turn of one odometry step.
struct OdometryStep {
  double D = 0;            // m travelled by the midpoint between the wheels
  double Delta_Theta = 0;  // rad, counter-clockwise positive
};

class Estimator {
 public:
  Estimator(TState& st, Console& con) : st_(st), con_(con) {}

  // Creates XSimul, Xr, Xr_Last (3x1), CovQ, CovR (2x2), CovP (3x3) as zeros, Grad_F_X as
  // the identity, Grad_F_Q (3x2) with (2,1) = 1 and Grad_H_X (2x3) with (1,2) = -1.
  void SetUp();

  // "Set all to Initial values": pose, noise and StringGrid_Pini into the filter, in eight
  // steps. A text that is not a number stops it there; the steps before it stay applied.
  void Reset(const ResetTexts& texts);

  // Prediction: moves Xr by the odometry of the period, recomputes the motion Jacobians
  // and propagates CovP. Raises (nothing written) when the step would not be finite.
  void EKF_MotionModel();

  // Correction with beacon NBeacon (1..3) from BeaconCluster[NBeacon].Dist/.Ang, no gating.
  // Grad_H_X is written first; a robot on the beacon raises before it, a singular S after
  // it, leaving CovP, Xr and both grids as they were. Returns the innovation's normalized
  // square (Z_Eᵀ S⁻¹ Z_E).
  double EKF_Update(int NBeacon);

  // D and Delta_Theta from OdoLeft/OdoRight at the current Time (slipping window included).
  OdometryStep StepOdometry() const;

 private:
  TState& st_;
  Console& con_;
};

}  // namespace pellox
