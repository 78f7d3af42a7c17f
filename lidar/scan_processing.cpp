#include "lidar/scan_processing.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "common/geometry.h"
#include "common/numtext.h"
#include "localization/beacon_association.h"
#include "localization/beacon_model.h"
#include "localization/motion_compensation.h"
#include "localization/odometry_noise.h"

namespace pellox {

namespace {

struct Pose {
  double x, y, theta;  // m, m, rad
};

Pose PoseOf(const TDMatrix& X) { return {X.GetV(0, 0), X.GetV(1, 0), X.GetV(2, 0)}; }

// Cheap pre-test of one beacon, exact in what it rejects: a point at range MD from the
// scanner in direction α lies within V of a beacon at range R, bearing φ from the scanner,
// only if |MD − R| < V and |α − φ| < asin(V / R) (when R > V). Points that fail it for every
// beacon can match none, so they skip the placement; the rest are placed and tested in full.
// V carries a margin far above the rounding of the placement, so no match is ever lost, and
// the `slack` (m) by which a sample's own placement may lie from the one tested here.
class BeaconReach {
 public:
  BeaconReach(const TPos& B, double Sx, double Sy, double theta, double valid, double max_dist,
              double slack = 0) {
    const double margin = 1e-9 * (1 + std::fabs(Sx) + std::fabs(Sy) + std::fabs(B.X) +
                                  std::fabs(B.Y) + std::fabs(valid) + std::fabs(max_dist));
    v_ = valid + slack + margin;
    R_ = Dist(B.X - Sx, B.Y - Sy);
    // Far headings or a non-finite set-up: no pre-test at all (every point goes through).
    if (!std::isfinite(v_) || !std::isfinite(R_) || !(std::fabs(theta) < 1e3)) {
      v_ = std::numeric_limits<double>::infinity();
      return;
    }
    if (R_ > v_) {
      offset_ = std::remainder(theta - std::atan2(B.Y - Sy, B.X - Sx), k2Pi);  // [−π, π]
      max_dev_ = std::asin(v_ / R_) + 1e-9;
    }
  }
  // `A` is the sample's angle relative to the heading, MD its range (m).
  bool MayReach(double MD, double A) const {
    if (!(std::fabs(MD - R_) < v_)) return false;
    double d = A + offset_;  // α − φ
    if (d > kPi) d -= k2Pi;
    if (d < -kPi) d += k2Pi;
    if (std::fabs(d) > kPi) d = std::remainder(d, k2Pi);  // an angle outside (−π, π]
    return !(std::fabs(d) >= max_dev_);
  }

 private:
  double v_ = 0, R_ = 0;
  double offset_ = 0;                                         // θ − φ, rad
  double max_dev_ = std::numeric_limits<double>::infinity();  // rad
};

// Sets ProcScanDone on every way out of AsyncProc.
struct DoneOnExit {
  bool& done;
  ~DoneOnExit() { done = true; }
};

}  // namespace

ScanProcessing::ScanProcessing(TState& state, Console& console) : st_(state), console_(console) {}

void ScanProcessing::AsyncProc(int64_t /*Data*/) {
  DoneOnExit on_exit{st_.ProcScanDone};

  const bool use_last = console_.Checked(Switch::CB_UseLast);
  // Read the poses before anything is written: a matrix of the wrong size fails here.
  const Pose Pr = PoseOf(st_.Xr);
  const Pose Pm = use_last ? PoseOf(st_.Xr_Last) : Pr;  // pose the points are matched with

  for (int i = 1; i <= NBEACONS; ++i) {
    st_.BeaconCluster[i].X = 0;
    st_.BeaconCluster[i].Y = 0;
    st_.BeaconCluster[i].N = 0;
  }

  // Which beacons each sample goes to, written in place: the record never allocates.
  std::fill(st_.ProcScanBeacon.begin(), st_.ProcScanBeacon.end(), uint8_t{0});
  const int32_t count = static_cast<int32_t>(
      std::min({static_cast<int64_t>(st_.ProcScanCount), static_cast<int64_t>(st_.ProcScan.size()),
                static_cast<int64_t>(st_.ProcScanBeacon.size())}));

  // With "Motion compensation" ticked and the robot moving, every sample is placed from
  // where the robot was when it was measured, carried to the instant of the last board
  // report (the estimate's instant): the clusters then hold the scan as if taken then.
  const bool compensate = console_.Checked(Switch::CB_MotionComp) &&
                          static_cast<int64_t>(st_.ProcScanTime.size()) >= count &&
                          track_.Build(st_.OdoHistory, st_.ToMetres, st_.WheelDist) &&
                          (track_.MaxSpeed() > 0 || track_.MaxTurnRate() > 0);
  const bool gate = console_.Checked(Switch::CB_GateByCov);
  if (gate) ScanMotion(count);
  if (gate || st_.RecoverNow || console_.Checked(Switch::CB_LostRecovery)) {
    FindClusters(count, compensate);
  } else {
    st_.SeenClusters = 0;
  }
  Pose X = Pr;
  if (st_.RecoverNow) {
    Recover();
    X = PoseOf(st_.Xr);  // where the association looks from now
  }
  if (gate) {
    AssociateClusters(Pose3(X.x, X.y, X.theta));
  } else if (compensate) {
    PlaceMoving(count, use_last, Pose3(Pm.x, Pm.y, Pm.theta), Pose3(Pr.x, Pr.y, Pr.theta));
  } else {
    PlaceStill(count, use_last, Pose3(Pm.x, Pm.y, Pm.theta), Pose3(Pr.x, Pr.y, Pr.theta));
  }
  // Beacons seen and not all taken: do they fit another pose, one the estimate cannot be at?
  if (!st_.RecoverNow && console_.Checked(Switch::CB_LostRecovery) &&
      CrossCheck(Pose3(X.x, X.y, X.theta))) {
    X = PoseOf(st_.Xr);
    for (int i = 1; i <= NBEACONS; ++i) st_.BeaconCluster[i] = TClusterPos{};
    std::fill(st_.ProcScanBeacon.begin(), st_.ProcScanBeacon.end(), uint8_t{0});
    if (gate) AssociateClusters(Pose3(X.x, X.y, X.theta));
  }

  const bool view = console_.Checked(Switch::CB_ViewBeacons);
  for (int i = 1; i <= NBEACONS; ++i) {
    TClusterPos& C = st_.BeaconCluster[i];
    SeenFrom(C, X.x, X.y, X.theta);
    if (view) LogBeaconSighting(console_, i, C);
  }

  st_.Do_Update = true;
}

// Sample k matched with the placement from `Qm` (a pose it may reach a beacon from); when
// one matches and the points are matched with the last pose, stored from `Qr` instead.
inline void ScanProcessing::Assign(int32_t k, double MeasureDist, double Angle,
                                   const PlacementPose& Qm, const PlacementPose& Qr,
                                   bool use_last) {
  TPos MeasurePos = PlaceMeasurement(Qm, MeasureDist, Angle);
  bool placed_from_xr = !use_last;
  for (int j = 1; j <= NBEACONS; ++j) {
    if (!WithinGate(st_.BeaconPos[j], MeasurePos, st_.VALID_BEACON)) continue;
    if (!placed_from_xr) {
      // Matched with the last pose, stored (and tested further) with the current one.
      MeasurePos = PlaceMeasurement(Qr, MeasureDist, Angle);
      placed_from_xr = true;
    }
    st_.ProcScanBeacon[static_cast<size_t>(k)] |= static_cast<uint8_t>(1u << (j - 1));
    TClusterPos& C = st_.BeaconCluster[j];
    C.N += 1;
    // Running mean over the N points assigned so far.
    C.X = ((C.N - 1) * C.X + MeasurePos.X) / C.N;
    C.Y = ((C.N - 1) * C.Y + MeasurePos.Y) / C.N;
  }
}

void ScanProcessing::PlaceStill(int32_t count, bool use_last, const Pose3& Pm, const Pose3& Pr) {
  // The scanner sits kScannerBehind m behind the reference point, on the heading line.
  const PlacementPose Qm = PlacementPose::WithSensorBehind(Pm(0), Pm(1), Pm(2), kScannerBehind);
  const PlacementPose Qr = PlacementPose::WithSensorBehind(Pr(0), Pr(1), Pr(2), kScannerBehind);
  const double Sx = Pm(0) - Qm.back_x, Sy = Pm(1) - Qm.back_y;
  const BeaconReach reach[NBEACONS + 1] = {
      {{}, 0, 0, 0, 0, 0},
      {st_.BeaconPos[1], Sx, Sy, Pm(2), st_.VALID_BEACON, st_.MAX_DIST},
      {st_.BeaconPos[2], Sx, Sy, Pm(2), st_.VALID_BEACON, st_.MAX_DIST},
      {st_.BeaconPos[3], Sx, Sy, Pm(2), st_.VALID_BEACON, st_.MAX_DIST}};
  static_assert(NBEACONS == 3);
  const TScanDist* scan = st_.ProcScan.data();
  for (int32_t k = 0; k < count; ++k) {
    const double MeasureDist = scan[k].D / 1000 + kRangeOffset;  // m
    if (!(MeasureDist < st_.MAX_DIST && MeasureDist > st_.MIN_DIST)) continue;
    if (!reach[1].MayReach(MeasureDist, scan[k].Angle) &&
        !reach[2].MayReach(MeasureDist, scan[k].Angle) &&
        !reach[3].MayReach(MeasureDist, scan[k].Angle)) {
      continue;  // near no beacon: the full test below would assign it nowhere
    }
    Assign(k, MeasureDist, scan[k].Angle, Qm, Qr, use_last);
  }
}

void ScanProcessing::PlaceMoving(int32_t count, bool use_last, const Pose3& Pm, const Pose3& Pr) {
  // Segments of samples measured close together share one pre-test, made from the pose at
  // the segment's middle with a gate widened by how far a sample's own placement can lie
  // from that pose's: the reference point moves at most MaxSpeed·h and turns at most
  // MaxTurnRate·h within h ms of the middle, which moves a point at range MD (< MAX_DIST)
  // from a scanner kScannerBehind back by at most that travel plus (MD + behind)·turn.
  constexpr int32_t kSegment = 64;
  const TScanDist* scan = st_.ProcScan.data();
  const double* T = st_.ProcScanTime.data();
  const double lo = track_.FirstTime(), hi = track_.LastTime();
  for (int32_t s0 = 0; s0 < count; s0 += kSegment) {
    const int32_t s1 = std::min(count, s0 + kSegment);
    double t0 = hi, t1 = lo;  // the segment's times, clamped as the track clamps them
    for (int32_t k = s0; k < s1; ++k) {
      const double t = std::isfinite(T[k]) ? std::clamp(T[k], lo, hi) : lo;
      t0 = std::min(t0, t);
      t1 = std::max(t1, t);
    }
    if (t0 > t1) t0 = t1;
    const double h = 0.5 * (t1 - t0);
    const Pose3 mid = Compose(Pm, track_.FromRef(t0 + h));
    const double slack =
        (track_.MaxSpeed() + (st_.MAX_DIST + kScannerBehind) * track_.MaxTurnRate()) * h *
        (1 + 1e-6);
    const PlacementPose Qmid =
        PlacementPose::WithSensorBehind(mid(0), mid(1), mid(2), kScannerBehind);
    const double Sx = mid(0) - Qmid.back_x, Sy = mid(1) - Qmid.back_y;
    const BeaconReach reach[NBEACONS + 1] = {
        {{}, 0, 0, 0, 0, 0},
        {st_.BeaconPos[1], Sx, Sy, mid(2), st_.VALID_BEACON, st_.MAX_DIST, slack},
        {st_.BeaconPos[2], Sx, Sy, mid(2), st_.VALID_BEACON, st_.MAX_DIST, slack},
        {st_.BeaconPos[3], Sx, Sy, mid(2), st_.VALID_BEACON, st_.MAX_DIST, slack}};
    for (int32_t k = s0; k < s1; ++k) {
      const double MeasureDist = scan[k].D / 1000 + kRangeOffset;  // m
      if (!(MeasureDist < st_.MAX_DIST && MeasureDist > st_.MIN_DIST)) continue;
      if (!reach[1].MayReach(MeasureDist, scan[k].Angle) &&
          !reach[2].MayReach(MeasureDist, scan[k].Angle) &&
          !reach[3].MayReach(MeasureDist, scan[k].Angle)) {
        continue;
      }
      // The robot when the sample was measured, seen from the last report, put on the
      // estimate (and on the last estimate, when points are matched with that).
      const Pose3 moved = track_.FromRef(T[k]);
      const Pose3 Xm = Compose(Pm, moved);
      const Pose3 Xr = use_last ? Compose(Pr, moved) : Xm;
      Assign(k, MeasureDist, scan[k].Angle,
             PlacementPose::WithSensorBehind(Xm(0), Xm(1), Xm(2), kScannerBehind),
             PlacementPose::WithSensorBehind(Xr(0), Xr(1), Xr(2), kScannerBehind), use_last);
    }
  }
}

void ScanProcessing::FindClusters(int32_t count, bool compensate) {
  points_.clear();
  point_sample_.clear();
  const TScanDist* scan = st_.ProcScan.data();
  for (int32_t k = 0; k < count; ++k) {
    const double MeasureDist = scan[k].D / 1000 + kRangeOffset;  // m
    if (!(scan[k].D > 0 && MeasureDist < st_.MAX_DIST && MeasureDist > st_.MIN_DIST)) continue;
    // From the scanner kScannerBehind m behind the reference point, where the robot was when
    // the sample was measured (seen from the last report), or at the report itself.
    const Pose3 at =
        compensate ? track_.FromRef(st_.ProcScanTime[static_cast<size_t>(k)]) : Pose3::Zero();
    const TPos q =
        PlaceMeasurement(PlacementPose::WithSensorBehind(at(0), at(1), at(2), kScannerBehind),
                         MeasureDist, scan[k].Angle);
    if (!std::isfinite(q.X) || !std::isfinite(q.Y)) continue;
    points_.push_back({q.X, q.Y});
    point_sample_.push_back(k);
  }
  clusters_ = ExtractPostClusters(points_);
  st_.SeenClusters = static_cast<int32_t>(clusters_.size());
}

void ScanProcessing::AssociateClusters(const Pose3& X) {
  const LocalizationParams& lp = st_.LocParams;
  // P and R as the filter holds them; a covariance of another size gives the fixed gate only.
  Eigen::Matrix3d P = Eigen::Matrix3d::Zero();
  if (st_.CovP.NumRows() == 3 && st_.CovP.NumCols() == 3) P = st_.CovP.Eigen();
  Eigen::Matrix2d R = Eigen::Matrix2d::Zero();
  if (st_.CovR.NumRows() == 2 && st_.CovR.NumCols() == 2) R = st_.CovR.Eigen();
  R += ClusterNoise(st_);
  const PlacementPose from{X(0), X(1), X(2)};
  // A cluster's mean lies on the lit side of a round post, π/4·r nearer than its centre.
  const double behind = kPi / 4 * lp.post_radius;

  struct Pair {
    double d2;
    int beacon;
    size_t cluster;
    TPos placed;
  };
  // The most post-like clusters (the extraction puts them first).
  constexpr size_t kMaxClusters = 16;
  const size_t n_clusters = std::min(clusters_.size(), kMaxClusters);
  std::array<Pair, NBEACONS * kMaxClusters> pairs{};
  size_t n_pairs = 0;
  for (int j = 1; j <= NBEACONS; ++j) {
    const TPos& B = st_.BeaconPos[j];
    const double dx = B.X - X(0), dy = B.Y - X(1);
    const double r = Dist(dx, dy);
    if (!(r > 1e-9) || !std::isfinite(r)) continue;
    const Eigen::Vector2d h = BeaconMeasurement(X, B.X, B.Y);
    const Eigen::Matrix<double, 2, 3> H = BeaconJacobian(dx, dy, r);
    const Eigen::Matrix2d S = H * P * H.transpose() + R;  // S = H P Hᵀ + R
    const Eigen::Matrix2d S_inv = S.inverse();
    for (size_t i = 0; i < n_clusters; ++i) {
      const PostCluster& k = clusters_[i];
      const double range = k.range + behind;
      const Eigen::Vector2d nu(range - h(0), NormalizeAngle(k.bearing - h(1)));
      const double d2 = nu.dot(S_inv * nu);
      const TPos placed = PlaceMeasurement(from, range, k.bearing);
      const bool fits = std::isfinite(d2) && d2 < lp.gate_chi2;
      if (fits || WithinGate(B, placed, st_.VALID_BEACON))
        pairs[n_pairs++] = {std::isfinite(d2) ? d2 : 0.0, j, i, placed};
    }
  }
  // The best fits first, each beacon and each cluster taken once.
  std::sort(pairs.begin(), pairs.begin() + static_cast<std::ptrdiff_t>(n_pairs),
            [](const Pair& a, const Pair& b) { return a.d2 < b.d2; });
  std::array<bool, kMaxClusters> cluster_taken{};
  for (size_t q = 0; q < n_pairs; ++q) {
    const Pair& pr = pairs[q];
    TClusterPos& C = st_.BeaconCluster[pr.beacon];
    if (C.N > 0 || cluster_taken[pr.cluster]) continue;
    cluster_taken[pr.cluster] = true;
    const PostCluster& k = clusters_[pr.cluster];
    C.X = pr.placed.X;
    C.Y = pr.placed.Y;
    C.N = k.n;
    // The chart marks the cluster's returns.
    const double reach = 0.5 * k.width + 1e-6;
    for (size_t m = 0; m < points_.size(); ++m) {
      if (Dist(points_[m].x - k.x, points_[m].y - k.y) <= reach)
        st_.ProcScanBeacon[static_cast<size_t>(point_sample_[m])] |=
            static_cast<uint8_t>(1u << (pr.beacon - 1));
    }
  }
}

bool ScanProcessing::CrossCheck(const Pose3& X) {
  int accepted = 0;
  for (int i = 1; i <= NBEACONS; ++i) accepted += st_.BeaconCluster[i].N > 0 ? 1 : 0;
  if (accepted == NBEACONS || clusters_.size() < static_cast<size_t>(NBEACONS)) return false;
  if (st_.CovP.NumRows() != 3 || st_.CovP.NumCols() != 3) return false;
  RecoveryParams rp;
  rp.post_radius = st_.LocParams.post_radius;
  const std::array<TPos, 3> beacons = {st_.BeaconPos[1], st_.BeaconPos[2], st_.BeaconPos[3]};
  const PoseRecovery fit = RecoverPose(clusters_, beacons, rp);
  if (!fit.ok) return false;
  // The difference against both uncertainties: d² = Δᵀ (P + C)⁻¹ Δ.
  Eigen::Vector3d d = fit.pose - X;
  d(2) = NormalizeAngle(d(2));
  const Eigen::Matrix3d C = st_.CovP.Eigen() + fit.cov * st_.LocParams.recovery_cov_scale;
  const double d2 = d.dot(C.ldlt().solve(d));
  const double apart = Dist(d(0), d(1));
  const LocalizationParams& lp = st_.LocParams;
  if (!std::isfinite(d2) || d2 <= lp.cross_check_chi2 ||
      (apart < lp.cross_check_m && std::abs(d(2)) < lp.cross_check_rad))
    return false;
  char cause[200];
  std::snprintf(cause, sizeof cause,
                "the beacons fit a pose %.2f m and %.0f° from the estimate, beyond its uncertainty",
                apart, std::abs(d(2)) * kRadToDeg);
  Apply(fit);
  st_.RecoverResult = 2;
  st_.RecoverCause = cause;
  return true;
}

void ScanProcessing::Recover() {
  RecoveryParams rp;
  rp.post_radius = st_.LocParams.post_radius;
  const std::array<TPos, 3> beacons = {st_.BeaconPos[1], st_.BeaconPos[2], st_.BeaconPos[3]};
  const PoseRecovery fit = RecoverPose(clusters_, beacons, rp);
  if (!fit.ok) {
    st_.RecoverResult = -1;
    st_.RecoverText = fit.reason;
    return;
  }
  if (!Apply(fit)) {
    st_.RecoverResult = -1;
    st_.RecoverText = "the fit gave no usable pose";
    return;
  }
  st_.RecoverResult = 1;
}

bool ScanProcessing::Apply(const PoseRecovery& fit) {
  const Eigen::Matrix3d cov = fit.cov * st_.LocParams.recovery_cov_scale;
  if (!fit.pose.allFinite() || !cov.allFinite() || st_.CovP.NumRows() != 3 ||
      st_.CovP.NumCols() != 3)
    return false;
  for (int i = 0; i < 3; ++i) {
    st_.Xr.SetV(i, 0, fit.pose(i));
    st_.Xr_Last.SetV(i, 0, fit.pose(i));
    for (int j = 0; j < 3; ++j) st_.CovP.SetV(i, j, cov(i, j));
  }
  st_.RecoverText = Format("at x %.4g m, y %.4g m, %.3g° from the three beacons (fit χ² %.2g)",
                           {fit.pose(0), fit.pose(1), fit.pose(2) * kRadToDeg, fit.residual});
  return true;
}

void ScanProcessing::ScanMotion(int32_t count) {
  // The revolution's span on the tick clock...
  double t0 = std::numeric_limits<double>::infinity(), t1 = -t0;
  const int32_t n = std::min(count, static_cast<int32_t>(st_.ProcScanTime.size()));
  for (int32_t k = 0; k < n; ++k) {
    const double t = st_.ProcScanTime[static_cast<size_t>(k)];
    if (std::isfinite(t)) t0 = std::min(t0, t), t1 = std::max(t1, t);
  }
  // ...and the fastest report period that overlaps it.
  st_.ScanSpeed = st_.ScanTurnRate = 0;
  const OdometryHistory& h = st_.OdoHistory;
  for (int i = 1; i < h.Size(); ++i) {
    const double dt = (h[i].t - h[i - 1].t) / 1000;  // s
    if (!(dt > 0) || h[i].t < t0 || h[i - 1].t > t1) continue;
    if (!(st_.WheelDist > 0) || !std::isfinite(st_.ToMetres)) continue;
    const StepTravel step = WheelStep(h[i].left, h[i].right, st_.ToMetres, st_.WheelDist);
    st_.ScanSpeed = std::max(st_.ScanSpeed, std::abs(step.D) / dt);
    st_.ScanTurnRate = std::max(st_.ScanTurnRate, std::abs(step.Delta_Theta) / dt);
  }
}

}  // namespace pellox
