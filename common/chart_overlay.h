#pragma once
// What the scan chart draws over the scan in its XY view: where each beacon should appear,
// the gate around it, and the samples the last scan processing assigned to it.
// Plain data in chart units (mm, scanner frame, x along the heading); filled by the lidar core.
#include <array>
#include <vector>

#include "common/console.h"
#include "common/state.h"

namespace pellox {

struct BeaconOverlay {
  std::array<ChartPoint, NBEACONS + 1> expected{};             // indices 1..3, mm
  double radius = 0;                                           // mm, VALID_BEACON (0: no circles)
  std::array<std::vector<ChartPoint>, NBEACONS + 1> assigned;  // indices 1..3, mm
};

}  // namespace pellox
