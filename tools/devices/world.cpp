#include "tools/devices/world.h"

#include <cmath>
#include <limits>

namespace pellox::devices {

double CastRay(const WorldConfig& w, double ox, double oy, double dir, double max_range) {
  const Room& r = w.room;
  if (!(ox > r.xmin && ox < r.xmax && oy > r.ymin && oy < r.ymax)) return -1;
  const double dx = std::cos(dir), dy = std::sin(dir);
  double best = std::numeric_limits<double>::infinity();
  // Walls: the ray leaves the box through exactly one side in x and one in y.
  if (dx > 0) best = std::fmin(best, (r.xmax - ox) / dx);
  if (dx < 0) best = std::fmin(best, (r.xmin - ox) / dx);
  if (dy > 0) best = std::fmin(best, (r.ymax - oy) / dy);
  if (dy < 0) best = std::fmin(best, (r.ymin - oy) / dy);
  // Posts: |o + t·d − c|² = r², nearest t ≥ 0.
  for (const Post& p : w.posts) {
    const double cx = p.x - ox, cy = p.y - oy;
    const double c2 = cx * cx + cy * cy - p.r * p.r;
    if (c2 <= 0) return 0;  // inside the post
    const double b = cx * dx + cy * dy;
    const double disc = b * b - c2;
    if (b <= 0 || disc < 0) continue;
    best = std::fmin(best, b - std::sqrt(disc));
  }
  return best <= max_range ? best : -1;
}

}  // namespace pellox::devices
