#pragma once
// What the map shows, kept from the control cycles' records: the estimated and simulated
// paths, the latest pose with its 95 % uncertainty, and the rays of the last correction.
// Plain C++ (no drawing): the widget reads it, the tests check it on its own.
#include <array>
#include <cstddef>
#include <vector>

#include "common/records.h"
#include "control/cycle_record.h"

namespace pellox {

// Chi-square quantile for 95 % with 2 degrees of freedom: the position ellipse.
inline constexpr double kChi2_95_2dof = 5.991;
// Two-sided 95 % quantile of the normal law: the heading wedge.
inline constexpr double kZ95 = 1.959964;

// The 95 % ellipse of a 2×2 position covariance.
struct Ellipse {
  double major = 0;    // m, semi-axis along `angle`
  double minor = 0;    // m, the other semi-axis
  double angle = 0;    // rad, direction of the major axis from the world x axis, in (−π/2, π/2]
  bool valid = false;  // false when the covariance holds a non-finite value
};

// From CovP row by row (x, y, θ): semi-axes √(5.991 λ) of the eigenvalues λ of the position
// block. A negative eigenvalue (a damaged covariance) counts as 0.
Ellipse PositionEllipse95(const std::array<double, 9>& CovP);

// Half-angle of the 95 % heading wedge, 1.96 √Pθθ (rad), at most π; negative when unknown.
double HeadingHalfWedge95(const std::array<double, 9>& CovP);

// A path as world points, with a bound on its length: past `capacity` points the oldest half is
// dropped. Points closer than `min_step` to the last one are not kept (a robot standing still).
class PathBuffer {
 public:
  explicit PathBuffer(size_t capacity = 200000, double min_step = 0.001)
      : capacity_(capacity), min_step_(min_step) {}
  // True when the point was kept.
  bool Add(double x, double y);
  void Clear() { points_.clear(); }
  const std::vector<TPos>& Points() const { return points_; }
  size_t Size() const { return points_.size(); }
  // Whether the last Add dropped the older half (the drawing must then be redone).
  bool Trimmed() const { return trimmed_; }

 private:
  size_t capacity_;
  double min_step_;
  std::vector<TPos> points_;
  bool trimmed_ = false;
};

// One ray of the last correction: from the pose the measurement was judged from to where the
// measured range and bearing place the beacon.
struct BeaconRay {
  int beacon = 0;  // 1..3
  TPos from, to;   // m
  bool accepted = false;
};

class MapModel {
 public:
  // Takes one cycle: path points, pose and covariance; a cycle that corrected replaces the rays.
  void Add(const CycleRecord& r);
  void ClearPath();

  void SetBeacons(const std::array<TPos, NBEACONS + 1>& beacons) { beacons_ = beacons; }
  // Go-to-pose destination (x m, y m, θ rad) or none (manual mode).
  void SetDestination(bool shown, double x = 0, double y = 0, double theta = 0);

  const PathBuffer& Estimated() const { return estimated_; }
  const PathBuffer& Simulated() const { return simulated_; }
  bool HasPose() const { return has_pose_; }
  const CycleRecord& Last() const { return last_; }
  const std::vector<BeaconRay>& Rays() const { return rays_; }
  const std::array<TPos, NBEACONS + 1>& Beacons() const { return beacons_; }  // 1..3
  bool HasDestination() const { return has_dest_; }
  const std::array<double, 3>& Destination() const { return dest_; }

 private:
  PathBuffer estimated_, simulated_;
  CycleRecord last_;
  bool has_pose_ = false;
  std::vector<BeaconRay> rays_;
  std::array<TPos, NBEACONS + 1> beacons_{};
  bool has_dest_ = false;
  std::array<double, 3> dest_{};
};

// Where a measurement of `range` m at `bearing` rad (from the heading) places its beacon, seen
// from the pose (x, y, θ).
TPos PlacedBeacon(const std::array<double, 3>& pose, double range, double bearing);

// The rays of the correction of cycle `r` (none when nothing was measured): one per beacon
// measured, accepted when the correction fused it.
std::vector<BeaconRay> CorrectionRays(const CycleRecord& r);

}  // namespace pellox
