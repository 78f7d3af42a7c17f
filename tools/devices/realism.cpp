/*
 * Turns a seed and the spreads of the realistic world into one concrete robot and scanner. Realize
 * takes the numbers from DrawWorld, writes them over the board and scanner options in place, and
 * returns them in the form DescribeWorld prints. Board and scanner options must therefore be read
 * after Realize, not before.
 */
#include "tools/devices/realism.h"

#include <cstdio>

#include "common/geometry.h"
#include "sim/noise.h"
#include "tools/devices/devices.h"

namespace pellox::devices {

DrawnWorld DrawWorld(const RealismOptions& r, uint32_t seed) {
  DrawnWorld d;
  d.kind = WorldKind::kRealistic;
  NoiseGenerator g(seed ^ kWorldSeedMix);
  // Maps a draw from 0..1 onto ±half: with half 0.03, a draw of 0.75 gives +0.015.
  const auto within = [&g](double half) { return (2 * g.Uniform() - 1) * half; };
  d.radius_left = 1 + within(r.wheel_error);
  d.radius_right = 1 + within(r.wheel_error);
  d.base = 1 + within(r.base_error);
  // x and y are drawn in statements of their own because C++ leaves the order of evaluating call
  // arguments open; inside the Pose3 call they could swap draws.
  const double px = within(r.placement_m);
  const double py = within(r.placement_m);
  d.placement = Pose3(px, py, within(r.placement_deg * kDegToRad));
  d.phase_left = g.Uniform();
  d.phase_right = g.Uniform();
  d.rev_hz = r.rev_hz_lo + (r.rev_hz_hi - r.rev_hz_lo) * g.Uniform();
  d.drift_phase = 2 * kPi * g.Uniform();
  return d;
}

std::string DescribeWorld(const DrawnWorld& d) {
  char line[256];
  if (d.kind == WorldKind::kIdeal) {
    std::snprintf(line, sizeof line, "world ideal: the parameters exactly, scanner %.2f Hz",
                  d.rev_hz);
    return line;
  }
  std::snprintf(line, sizeof line,
                "world realistic: wheel radius left x%.4f right x%.4f, wheel base x%.4f, placed "
                "%+.1f cm %+.1f cm %+.2f° off the typed pose, scanner %.3f Hz",
                d.radius_left, d.radius_right, d.base, d.placement(0) * 100, d.placement(1) * 100,
                d.placement(2) * kRadToDeg, d.rev_hz);
  return line;
}

DrawnWorld Realize(DeviceOptions& o) {
  // Pushes apply in both worlds, so they are copied before the ideal world returns.
  o.board.pushes = o.pushes;
  if (o.realism.kind == WorldKind::kIdeal) {
    DrawnWorld d;
    d.rev_hz = o.scanner.rev_hz;
    return d;
  }
  const RealismOptions& r = o.realism;
  const DrawnWorld d = DrawWorld(r, o.seed);
  BoardOptions& b = o.board;
  b.radius_left = d.radius_left;
  b.radius_right = d.radius_right;
  b.base = d.base;
  b.placement = d.placement;
  b.slip_sd = r.slip_sd;
  b.phase_left = d.phase_left;
  b.phase_right = d.phase_right;
  b.sample_jitter_s = r.encoder_jitter_s;
  b.encoder_noise = 0;  // whole counts of the true rotation instead of a wandering count
  ScannerOptions& s = o.scanner;
  s.rev_hz = d.rev_hz;
  s.drift = r.rev_drift;
  s.drift_phase = d.drift_phase;
  // With the defaults 7.5 * 1.01 = 7.575 Hz, the same for every seed.
  s.budget_hz = r.rev_hz_hi * (1 + r.rev_drift);  // the wire carries the fastest turn
  s.spin_up_s = r.spin_up_s;
  s.stray = r.stray;
  s.usb_flush_s = r.usb_flush_s;
  s.usb_bytes = r.usb_bytes;
  return d;
}

}  // namespace pellox::devices
