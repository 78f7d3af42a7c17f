/*
 * Turns cycle records into what a map display reads. MapModel::Add extends the estimated path,
 * extends the simulated one for simulation records, keeps the record as the latest pose, and
 * rebuilds the rays through CorrectionRays when the cycle corrected. The ellipse, wedge and beacon
 * functions hold no state and work from their arguments alone.
 */
#include "map_model/map_model.h"

#include <cmath>

namespace pellox {

Ellipse PositionEllipse95(const std::array<double, 9>& CovP) {
  const double p = CovP[0], r = CovP[1], q = CovP[4];  // Pxx, Pxy, Pyy
  Ellipse e;
  if (!std::isfinite(p) || !std::isfinite(q) || !std::isfinite(r)) return e;
  // Eigenvalues of [[p, r], [r, q]]: (p+q)/2 ± √(((p−q)/2)² + r²).
  const double mean = 0.5 * (p + q);
  // For p = 1, q = 4, r = 0, mean 2.5 and half 1.5 give 4 and 1; the angle is atan2(0, −3) / 2 =
  // π/2, so the major axis lies along y.
  const double half = std::hypot(0.5 * (p - q), r);
  const double l1 = std::max(mean + half, 0.0), l2 = std::max(mean - half, 0.0);
  e.major = std::sqrt(kChi2_95_2dof * l1);
  e.minor = std::sqrt(kChi2_95_2dof * l2);
  // Direction of the eigenvector of l1.
  e.angle = 0.5 * std::atan2(2 * r, p - q);
  // Finite inputs can still overflow in the sums above, so the results are tested too.
  e.valid = std::isfinite(e.major) && std::isfinite(e.minor);
  return e;
}

double HeadingHalfWedge95(const std::array<double, 9>& CovP) {
  const double v = CovP[8];
  if (!std::isfinite(v) || v < 0) return -1;
  return std::min(kZ95 * std::sqrt(v), M_PI);
}

bool PathBuffer::Add(double x, double y) {
  // Cleared before the early returns, so a refused point also resets the flag.
  trimmed_ = false;
  if (!std::isfinite(x) || !std::isfinite(y)) return false;
  if (!points_.empty()) {
    const TPos& last = points_.back();
    // Measured from the last point kept, not the last one offered, so slow drift is stored once it
    // adds up to min_step_.
    if (std::hypot(x - last.X, y - last.Y) < min_step_) return false;
  }
  if (points_.size() >= capacity_) {
    points_.erase(points_.begin(), points_.begin() + static_cast<std::ptrdiff_t>(capacity_ / 2));
    trimmed_ = true;
  }
  points_.push_back({x, y});
  return true;
}

TPos PlacedBeacon(const std::array<double, 3>& pose, double range, double bearing) {
  const double a = pose[2] + bearing;
  return {pose[0] + range * std::cos(a), pose[1] + range * std::sin(a)};
}

void MapModel::Add(const CycleRecord& r) {
  estimated_.Add(r.Xr[0], r.Xr[1]);
  if (r.Simulation) simulated_.Add(r.XSimul[0], r.XSimul[1]);
  last_ = r;
  has_pose_ = true;
  if (!r.Corrected) return;
  rays_ = CorrectionRays(r);
}

std::vector<BeaconRay> CorrectionRays(const CycleRecord& r) {
  std::vector<BeaconRay> rays;
  for (int i = 1; i <= NBEACONS; ++i) {
    const BeaconSighting& b = r.Beacons[i];
    // The negated comparison also skips a NaN distance.
    if (!b.Measured || !(b.Cluster.Dist > 0)) continue;  // nothing seen of that beacon
    rays.push_back(BeaconRay{
        i, {b.From[0], b.From[1]}, PlacedBeacon(b.From, b.Cluster.Dist, b.Cluster.Ang), b.Fused});
  }
  return rays;
}

// The pose, the rays and the destination stay; only the two paths are emptied.
void MapModel::ClearPath() {
  estimated_.Clear();
  simulated_.Clear();
}

void MapModel::SetDestination(bool shown, double x, double y, double theta) {
  has_dest_ = shown;
  dest_ = {x, y, theta};
}

}  // namespace pellox
