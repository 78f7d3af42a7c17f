#include "lidar/scan_processing.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/geometry.h"
#include "common/numtext.h"
#include "localization/beacon_association.h"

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
// V carries a margin far above the rounding of the placement, so no match is ever lost.
class BeaconReach {
 public:
  BeaconReach(const TPos& B, double Sx, double Sy, double theta, double valid, double max_dist) {
    const double margin = 1e-9 * (1 + std::fabs(Sx) + std::fabs(Sy) + std::fabs(B.X) +
                                  std::fabs(B.Y) + std::fabs(valid) + std::fabs(max_dist));
    v_ = valid + margin;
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

  // The scanner sits kScannerBehind m behind the reference point, on the heading line.
  const PlacementPose Qm = PlacementPose::WithSensorBehind(Pm.x, Pm.y, Pm.theta, kScannerBehind);
  const PlacementPose Qr = PlacementPose::WithSensorBehind(Pr.x, Pr.y, Pr.theta, kScannerBehind);
  const double back_mx = Qm.back_x, back_my = Qm.back_y;

  BeaconReach reach[NBEACONS + 1] = {
      {{}, 0, 0, 0, 0, 0},
      {st_.BeaconPos[1], Pm.x - back_mx, Pm.y - back_my, Pm.theta, st_.VALID_BEACON, st_.MAX_DIST},
      {st_.BeaconPos[2], Pm.x - back_mx, Pm.y - back_my, Pm.theta, st_.VALID_BEACON, st_.MAX_DIST},
      {st_.BeaconPos[3], Pm.x - back_mx, Pm.y - back_my, Pm.theta, st_.VALID_BEACON, st_.MAX_DIST}};
  static_assert(NBEACONS == 3);

  const int32_t count =
      std::min<int64_t>(st_.ProcScanCount, static_cast<int64_t>(st_.ProcScan.size()));
  const TScanDist* scan = st_.ProcScan.data();
  for (int32_t k = 0; k < count; ++k) {
    const double MeasureDist = scan[k].D / 1000 + kRangeOffset;  // m
    if (!(MeasureDist < st_.MAX_DIST && MeasureDist > st_.MIN_DIST)) continue;
    if (!reach[1].MayReach(MeasureDist, scan[k].Angle) &&
        !reach[2].MayReach(MeasureDist, scan[k].Angle) &&
        !reach[3].MayReach(MeasureDist, scan[k].Angle)) {
      continue;  // near no beacon: the full test below would assign it nowhere
    }
    TPos MeasurePos = PlaceMeasurement(Qm, MeasureDist, scan[k].Angle);
    bool placed_from_xr = !use_last;
    for (int j = 1; j <= NBEACONS; ++j) {
      if (!WithinGate(st_.BeaconPos[j], MeasurePos, st_.VALID_BEACON)) continue;
      if (!placed_from_xr) {
        // Matched with the last pose, stored (and tested further) with the current one.
        MeasurePos = PlaceMeasurement(Qr, MeasureDist, scan[k].Angle);
        placed_from_xr = true;
      }
      TClusterPos& C = st_.BeaconCluster[j];
      C.N += 1;
      // Running mean over the N points assigned so far.
      C.X = ((C.N - 1) * C.X + MeasurePos.X) / C.N;
      C.Y = ((C.N - 1) * C.Y + MeasurePos.Y) / C.N;
    }
  }

  const bool view = console_.Checked(Switch::CB_ViewBeacons);
  for (int i = 1; i <= NBEACONS; ++i) {
    TClusterPos& C = st_.BeaconCluster[i];
    C.Dist = Dist(C.X - Pr.x, C.Y - Pr.y);
    C.Ang = NormalizeAngle(std::atan2(C.Y - Pr.y, C.X - Pr.x) - Pr.theta);
    if (view) LogBeaconSighting(console_, i, C);
  }

  st_.Do_Update = true;
}

}  // namespace pellox
