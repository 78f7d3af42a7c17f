#pragma once
// One revolution of the scanner's returns in the emulated room (tools/devices/world.h), as the
// pose recovery receives them: robot frame, returns only, in sweep order. For its tests and
// benchmark; any number of round posts, cast three at a time.
#include <algorithm>
#include <cmath>
#include <vector>

#include "common/geometry.h"
#include "common/records.h"
#include "lidar/scan_processing.h"
#include "localization/pose_recovery.h"
#include "sim/noise.h"
#include "tools/devices/world.h"

namespace pellox::roomscan {

// `samples` evenly spaced directions from the scanner (kScannerBehind behind the reference
// point of pose X), the nearest wall or post (at least one, of radius `radius`) along each,
// range noise sd `noise` m drawn from `rng` for each return.
inline std::vector<ScanPoint> Revolution(const Pose3& X, const std::vector<TPos>& posts,
                                         double noise, NoiseGenerator& rng, int samples = 1800,
                                         double radius = 0.03) {
  std::vector<devices::WorldConfig> worlds((posts.size() + 2) / 3);
  for (size_t i = 0; i < worlds.size(); ++i) {
    for (size_t j = 0; j < 3; ++j) {
      const TPos& p = posts[std::min(3 * i + j, posts.size() - 1)];
      worlds[i].posts[j] = {p.X, p.Y, radius};
    }
  }
  const double sx = X(0) - kScannerBehind * std::cos(X(2));
  const double sy = X(1) - kScannerBehind * std::sin(X(2));
  std::vector<ScanPoint> pts;
  for (int i = 0; i < samples; ++i) {
    const double a = NormalizeAngle(-kPi + k2Pi * i / samples);  // from the heading
    double r = -1;
    for (const devices::WorldConfig& w : worlds) {
      const double ri = devices::CastRay(w, sx, sy, X(2) + a, 8);
      if (ri > 0 && (r < 0 || ri < r)) r = ri;
    }
    if (r <= 0) continue;
    const double m = r + rng.Gauss(noise);
    pts.push_back({-kScannerBehind + m * std::cos(a), m * std::sin(a)});
  }
  return pts;
}

}  // namespace pellox::roomscan
