/*
 * Turns the pose estimate and the clustered scan into chart points: each beacon's expected sample,
 * the gate radius, then the measured samples grouped by beacon. Expected and measured points both
 * pass through ScanChartPoint, so they share one scale.
 */
#include "lidar/beacon_overlay.h"

#include <algorithm>
#include <cmath>

#include "lidar/lidar_link.h"
#include "lidar/scan_processing.h"
#include "localization/beacon_association.h"
#include "localization/beacon_model.h"

namespace pellox {

void FillBeaconOverlay(const TState& st, BeaconOverlay& out) {
  const double x = st.Xr.GetV(0, 0), y = st.Xr.GetV(1, 0), theta = st.Xr.GetV(2, 0);
  const PlacementPose S = PlacementPose::WithSensorBehind(x, y, theta, kScannerBehind);
  const Eigen::Vector3d scanner(x - S.back_x, y - S.back_y, theta);
  for (int j = 1; j <= NBEACONS; ++j) {
    const Eigen::Vector2d m = BeaconMeasurement(scanner, st.BeaconPos[j].X, st.BeaconPos[j].Y);
    // The sample the scanner would report: the processing lengthens every range by
    // kRangeOffset, so the beacon's sample reads that much shorter.
    const double D = std::max(0.0, (m(0) - kRangeOffset) * 1000);  // mm
    out.expected[j] = ScanChartPoint(D, m(1), true);
  }
  const double r = st.VALID_BEACON * 1000;
  // A NaN, infinite or negative gate becomes radius 0; 0.5 m gives 500 mm.
  out.radius = std::isfinite(r) && r > 0 ? r : 0;

  for (int j = 1; j <= NBEACONS; ++j) {
    out.assigned[j].clear();
    out.assigned[j].reserve(kScanCapacity);  // once: later revolutions reuse it
  }
  // A negative count must become 0 before the cast, or it would wrap to a huge size; the minimum
  // keeps k inside both arrays.
  const size_t count = std::min({static_cast<size_t>(std::max(st.ProcScanCount, 0)),
                                 st.ProcScan.size(), st.ProcScanBeacon.size()});
  for (size_t k = 0; k < count; ++k) {
    const uint8_t bits = st.ProcScanBeacon[k];
    if (bits == 0) continue;
    const ChartPoint p = ScanChartPoint(st.ProcScan[k].D, st.ProcScan[k].Angle, true);
    // Bit j - 1 stands for beacon j, so bits 0x03 put the sample under beacons 1 and 2.
    for (int j = 1; j <= NBEACONS; ++j)
      if (bits & (1u << (j - 1))) out.assigned[j].push_back(p);
  }
}

}  // namespace pellox
