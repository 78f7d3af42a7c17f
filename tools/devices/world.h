#pragma once
// The emulated robot's surroundings: a rectangular room and the three beacons as round
// posts, with the scanner's view of them (a ray cast). Plain geometry, no randomness.
// Limits: walls are the room's four sides only; posts do not hide each other's walls
// beyond what the nearest hit along the ray gives.
#include <array>

#include "localization/motion_model.h"

namespace pellox::devices {

// The default room holds the first-run beacons with half a metre to spare from every wall.
struct Room {
  double xmin = -1.5, xmax = 3.5;  // m, world frame
  double ymin = -2.5, ymax = 2.5;  // m
};

struct Post {
  double x = 0, y = 0;  // m, centre
  double r = 0.03;      // m, radius
};

// Everything that makes the emulated robot match the window's set-up.
struct WorldConfig {
  Room room;
  std::array<Post, 3> posts{};
  double ToMetres = 0.04105;  // m per encoder tick
  double WheelDist = 0.188;   // m
  double OffsetAng = 0;       // degrees, the scanner's mounting turn ("Offset Ang.")
  Pose3 start = Pose3::Zero();
};

// Distance (m) from (ox, oy) along direction `dir` (rad, world frame) to the first wall or
// post, or a negative value when nothing lies within `max_range` (or the origin is outside
// the room). A ray that starts inside a post reports 0.
double CastRay(const WorldConfig& w, double ox, double oy, double dir, double max_range);

}  // namespace pellox::devices
