#pragma once
// What the robot should measure of a beacon: range and bearing from a pose, and the 2×3
// Jacobian of that measurement. Pure functions, the one copy used by the correction, the
// simulated scanner, the device emulator and the tests.
#include <Eigen/Core>

namespace pellox {

// (range m, bearing rad in (−π, π]) of the beacon at (bx, by) seen from pose X = (x, y, θ):
// range = √((bx − x)² + (by − y)²), bearing = atan2(by − y, bx − x) − θ, wrapped.
Eigen::Vector2d BeaconMeasurement(const Eigen::Vector3d& X, double bx, double by);

// H = [[−dx/r, −dy/r, 0], [dy/r², −dx/r², −1]] with dx = bx − xJ, dy = by − yJ taken at a
// reference position and r the predicted range (the filter may take them from two poses).
// r must not be 0: the caller checks.
Eigen::Matrix<double, 2, 3> BeaconJacobian(double dx, double dy, double r);

}  // namespace pellox
