#pragma once
// Finding the robot's pose from one revolution alone: the post-like clusters of the scan, and
// the pose that fits three of them onto the three known beacons. Pure functions, no state.
// Limits: three beacons, round posts of one radius; a layout that looks alike from two poses
// (a symmetric one) is refused, never guessed; no prior pose is used.
#include <Eigen/Core>
#include <array>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "common/geometry.h"
#include "common/records.h"
#include "localization/motion_model.h"

namespace pellox {

// One return of the scanner in the robot's frame: x forward, y to the left, from the
// reference point.
struct ScanPoint {
  double x = 0, y = 0;  // m
};

// What makes a run of returns a post. Defaults for a scanner of about 1800 samples per
// revolution (0.2°, 1.4 cm apart at 4 m), 1 cm range noise, posts of 3 cm radius 1.5–4 m away.
struct ClusterParams {
  double max_gap = 0.05;              // m, largest step between neighbouring returns of one run
  double max_width = 0.12;            // m, largest width of a post's run (twice the post's)
  int min_points = 3;                 // fewer returns are strays, not a post
  double min_jump = 0.15;             // m, the returns beside a post lie at least this much farther
  double open_angle = 5 * kDegToRad;  // rad, a bearing step this wide beside a run is open space
  double post_radius = 0.03;          // m, ranks the runs: the nearest to a post's width first
};

// A post-like run of returns: where it is and how it looks.
struct PostCluster {
  double x = 0, y = 0;  // m, robot frame: the mean of its returns, as the scan processing's
  int n = 0;            // returns
  double range = 0;     // m, of (x, y) from the reference point
  double bearing = 0;   // rad, of (x, y) from the heading, in (−π, π]
  double width = 0;     // m, twice the largest distance of a return from (x, y)
};

// The post-like clusters of one revolution's returns (in sweep order, returns only, the sweep
// closing on itself), the most post-like first (width nearest the post's diameter). A lone
// return (max_gap or more from both neighbours) is a stray and is dropped first, so that one
// inside a post does not split it. A run qualifies when its neighbouring steps stay below
// max_gap, it holds at least min_points returns within max_width, and on each side the next
// return lies min_jump farther or more than open_angle away in bearing. A revolution that is
// one unbroken run gives none.
std::vector<PostCluster> ExtractPostClusters(std::span<const ScanPoint> points,
                                             const ClusterParams& p = {});

// How the pose is fitted and when it is trusted.
struct RecoveryParams {
  // Of a cluster: range 1 cm, bearing 0.5° (a post spans several 0.2° samples; the first-run
  // "R:" figure of 1e-3 rad², 1.8°, lets clutter near the robot pass for a beacon).
  double range_var = 1e-4;        // m²
  double bearing_var = 7.615e-5;  // rad², (0.5°)²
  // m: a cluster's mean lies π/4·r nearer than the centre of a round post of radius r (the
  // mean of the lit half-circle); the fit adds that to each range. 0 fits the means as they are.
  double post_radius = 0.03;
  int max_candidates = 12;  // clusters tried, the most post-like first (12·11·10 associations)
  int gauss_newton_steps = 5;
  // χ² of the six range and bearing residuals over their variances, 3 degrees of freedom
  // (6 measurements, 3 unknowns), at 99.9 %: a larger one is a poor fit.
  double max_residual = 16.27;
  // Ambiguous: a pose farther than distinct_distance or distinct_angle from the best fits with
  // a residual below ambiguity_factor·max(best, ambiguity_floor). The floor is the mean of
  // χ²(3): below it two fits are equally good as far as the noise tells.
  double ambiguity_factor = 3;
  double ambiguity_floor = 3;
  double distinct_distance = 0.10;        // m
  double distinct_angle = 5 * kDegToRad;  // rad
};

// What a recovery attempt found. On refusal `ok` is false, `reason` says why for the
// operator, and the figures describe the best fit there was (if any).
struct PoseRecovery {
  bool ok = false;
  Pose3 pose = Pose3::Zero();                                 // x m, y m, θ rad in (−π, π]
  Eigen::Matrix3d cov = Eigen::Matrix3d::Zero();              // (Jᵀ R⁻¹ J)⁻¹ at the pose
  double residual = std::numeric_limits<double>::infinity();  // χ², see max_residual
  double rms = std::numeric_limits<double>::infinity();  // m, of the three beacons' misplacement
  std::array<int, 3> association{-1, -1, -1};            // cluster index seen as beacon 1, 2, 3
  // The best fit with a materially different pose; infinite when no other was plausible.
  double runner_up_residual = std::numeric_limits<double>::infinity();
  Pose3 runner_up_pose = Pose3::Zero();
  int candidates = 0;  // clusters tried
  std::string reason;  // empty when ok
};

// The pose from the clusters (the first max_candidates, as ExtractPostClusters orders them)
// and the beacons' world positions: every association of three distinct clusters with the
// three beacons, a rigid fit of the cluster centres onto the beacons, refined by Gauss–Newton
// on the ranges and bearings (BeaconMeasurement). Accepts the best when its residual is within
// max_residual and no materially different pose fits nearly as well.
PoseRecovery RecoverPose(std::span<const PostCluster> clusters, const std::array<TPos, 3>& beacons,
                         const RecoveryParams& p = {});

}  // namespace pellox
