/*
 * Predicts a beacon's range and bearing from a pose, and how both change as the pose moves.
 */
#include "localization/beacon_model.h"

#include <cmath>

#include "common/geometry.h"

namespace pellox {

Eigen::Vector2d BeaconMeasurement(const Eigen::Vector3d& X, double bx, double by) {
  const double dx = bx - X(0), dy = by - X(1);
  return Eigen::Vector2d(Dist(dx, dy), NormalizeAngle(std::atan2(dy, dx) - X(2)));
}

Eigen::Matrix<double, 2, 3> BeaconJacobian(double dx, double dy, double r) {
  const double r2 = r * r;
  Eigen::Matrix<double, 2, 3> H;
  // Third column: turning on the spot leaves the range unchanged and lowers the bearing by the
  // same angle.
  H << -dx / r, -dy / r, 0, dy / r2, -dx / r2, -1;
  return H;
}

}  // namespace pellox
