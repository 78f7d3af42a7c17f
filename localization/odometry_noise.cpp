/*
 * Builds the covariance of one step's travel and turn from a separate variance for each wheel.
 */
#include "localization/odometry_noise.h"

#include <Eigen/Dense>

#include "common/fp.h"

namespace pellox {

Eigen::Matrix2d EncoderStepNoise(double left, double right, bool turning,
                                 const LocalizationParams& p, double ToMetres, double WheelDist) {
  const auto wheel_var = [&](double ticks) {
    // Ticks count as movement even when no turning was commanded.
    const double reading = (turning || ticks != 0) ? p.count_var : 0.0;
    const double share = p.step_sd * ticks;
    return reading + share * share;
  };
  const double inv_w = FDiv(1.0, WheelDist);
  Eigen::Matrix2d J;
  J << 0.5 * ToMetres, 0.5 * ToMetres, -ToMetres * inv_w, ToMetres * inv_w;
  const Eigen::Vector2d var(wheel_var(left), wheel_var(right));
  // Equal wheel variances cancel the off-diagonal terms; unequal ones correlate travel with turn.
  return J * var.asDiagonal() * J.transpose();
}

}  // namespace pellox
