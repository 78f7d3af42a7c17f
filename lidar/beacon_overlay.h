#pragma once
// Fills the scan chart's beacon overlay from the shared state right after a scan processing:
// the beacons as the scanner should see them from Xr, and the samples of each cluster.
// Limits: XY view only; the buffers grow once to a revolution's size, then are reused.
#include "common/chart_overlay.h"
#include "common/state.h"

namespace pellox {

// Expected positions from the pose Xr (the scanner kScannerBehind m behind it), the gate of
// VALID_BEACON m, and the chart points of ProcScan[k] for every k that ProcScanBeacon gives
// to a beacon. Call it before the next revolution is handed over (ProcScan changes then).
// Throws like TDMatrix::GetV when the estimator is not set up; `out` is then left unchanged.
void FillBeaconOverlay(const TState& st, BeaconOverlay& out);

}  // namespace pellox
