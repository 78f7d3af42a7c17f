#pragma once
// The robot's motion step and its two Jacobians, as pure functions: the one copy used by
// the estimator's prediction, the simulated robot, the device emulator and the tests.
#include <Eigen/Core>

namespace pellox {

using Pose3 = Eigen::Vector3d;  // x m, y m, θ rad

// Travel and turn of one step from the wheel increments (ticks): travel
// (left + right)·0.5·ToMetres, turn (right − left)·ToMetres / WheelDist.
struct StepTravel {
  double D = 0;            // m
  double Delta_Theta = 0;  // rad, counter-clockwise positive
};

// Travel and turn of one step of the wheels (ticks, a fraction where slippage scales one):
// D = (left + right)·0.5·ToMetres, ΔΘ = (right − left)·ToMetres / WheelDist. Raises the
// floating-point errors (a WheelDist of 0, an overflow) instead of returning a non-finite step.
StepTravel WheelStep(double left, double right, double ToMetres, double WheelDist);

// Travel D along the mean heading θ + ΔΘ/2, then turn; the new heading is wrapped into (−π, π].
Pose3 MotionStep(const Pose3& X, double D, double Delta_Theta);

// ∂f/∂X: identity with (0,2) = −D·sin φ and (1,2) = D·cos φ, evaluated at φ = θ' + ΔΘ/2,
// θ' being the heading after the step (the filter's long-standing linearisation point).
Eigen::Matrix3d MotionJacobianState(double new_theta, double D, double Delta_Theta);

// ∂f/∂(D, ΔΘ) at the same φ: [[cos φ, −D/2·sin φ], [sin φ, D/2·cos φ], [0, 1]].
Eigen::Matrix<double, 3, 2> MotionJacobianNoise(double new_theta, double D, double Delta_Theta);

}  // namespace pellox
