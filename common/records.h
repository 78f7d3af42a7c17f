#pragma once
// Small records that cross subsystem boundaries: positions, beacon clusters, scan samples.
#include <cstdint>
#include <vector>

namespace pellox {

// A position in the world frame.
struct TPos {
  double X = 0;  // m
  double Y = 0;  // m
};

// One beacon as seen in the last processed revolution (or simulated measurement).
struct TClusterPos {
  double X = 0;     // m, world frame, mean of the points assigned to the beacon
  double Y = 0;     // m
  double Dist = 0;  // m, from the robot's reference point
  double Ang = 0;   // rad, bearing from the robot's heading, in (−π, π]
  int32_t N = 0;    // points assigned (simulation: 1 accepted, 0 rejected)
};

// One scan sample.
struct TScanDist {
  int32_t I = 0;     // index within its revolution
  double Angle = 0;  // rad, from the robot's heading, counter-clockwise, in (−π, π]
  double D = 0;      // mm, 0 where the scanner saw no return
};

using TScan = std::vector<TScanDist>;

}  // namespace pellox
