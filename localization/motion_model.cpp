/*
 * Turns wheel increments into travel and turn, applies them to a pose, and gives the derivatives
 * that carry uncertainty through the same step.
 */
#include "localization/motion_model.h"

#include <cmath>

#include "common/fp.h"
#include "common/geometry.h"

namespace pellox {

StepTravel WheelStep(double left, double right, double ToMetres, double WheelDist) {
  StepTravel s;
  s.D = FCheck((left + right) * 0.5 * ToMetres);
  s.Delta_Theta = FDiv((right - left) * ToMetres, WheelDist);
  return s;
}

Pose3 MotionStep(const Pose3& X, double D, double Delta_Theta) {
  // From heading 0, a travel of 1 m with a turn of π/2 runs along π/4 and ends near (0.71, 0.71).
  const double mid = X(2) + Delta_Theta * 0.5;
  return Pose3(X(0) + D * std::cos(mid), X(1) + D * std::sin(mid),
               NormalizeAngle(X(2) + Delta_Theta));
}

Eigen::Matrix3d MotionJacobianState(double new_theta, double D, double Delta_Theta) {
  const double phi = new_theta + Delta_Theta / 2;
  Eigen::Matrix3d F = Eigen::Matrix3d::Identity();
  F(0, 2) = -D * std::sin(phi);
  F(1, 2) = D * std::cos(phi);
  return F;
}

Eigen::Matrix<double, 3, 2> MotionJacobianNoise(double new_theta, double D, double Delta_Theta) {
  const double phi = new_theta + Delta_Theta / 2;
  const double s = std::sin(phi), c = std::cos(phi);
  Eigen::Matrix<double, 3, 2> G;
  // Filled row by row; the halves come from φ holding only half of the turn.
  G << c, -0.5 * D * s, s, 0.5 * D * c, 0, 1;
  return G;
}

}  // namespace pellox
