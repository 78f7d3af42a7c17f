#include "localization/odometry_noise.h"

#include <Eigen/Dense>

#include "common/fp.h"

namespace pellox {

Eigen::Matrix2d EncoderStepNoise(double left, double right, bool turning,
                                 const LocalizationParams& p, double ToMetres, double WheelDist) {
  const auto wheel_var = [&](double ticks) {
    const double reading = (turning || ticks != 0) ? p.count_var : 0.0;
    const double share = p.step_sd * ticks;
    return reading + share * share;
  };
  const double inv_w = FDiv(1.0, WheelDist);
  Eigen::Matrix2d J;
  J << 0.5 * ToMetres, 0.5 * ToMetres, -ToMetres * inv_w, ToMetres * inv_w;
  const Eigen::Vector2d var(wheel_var(left), wheel_var(right));
  return J * var.asDiagonal() * J.transpose();
}

Eigen::Matrix2d ClusterNoise(const TState& st) {
  const LocalizationParams& p = st.LocParams;
  const double speed = st.ScanSpeed, turn = st.ScanTurnRate;  // m/s, rad/s
  const double dr = speed * p.scan_time_sd, da = turn * p.scan_time_sd;
  Eigen::Matrix2d R = Eigen::Matrix2d::Zero();
  R(0, 0) = p.cluster_range_var + dr * dr;
  R(1, 1) = p.cluster_bearing_var + da * da;
  return R;
}

}  // namespace pellox
