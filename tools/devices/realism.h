#pragma once
// What a real robot differs in from the parameters the program is given: per seed its wheel
// radii, wheel base, where a hand put it down and its scanner's rate; per report its slip and
// the moment its counters are read; and the pushes of a hand. The ideal world draws none of
// it: its robot is the parameters exactly, with only the board's and scanner's own options.
#include <cstdint>
#include <string>
#include <vector>

#include "localization/motion_model.h"

namespace pellox::devices {

enum class WorldKind { kIdeal, kRealistic };

// The spreads of the realistic world (each 0 turns its draw's effect off; the draws are
// taken all the same, so the others stay what they were for the seed).
struct RealismOptions {
  WorldKind kind = WorldKind::kRealistic;
  double wheel_error = 0.03;        // fraction: each wheel's effective radius within ± of nominal
  double base_error = 0.03;         // fraction: the wheel base within ± of nominal
  double placement_m = 0.03;        // m: the true start's x and y each within ± of the typed
  double placement_deg = 3;         // degrees: its heading within ± of the typed
  double slip_sd = 0.02;            // fraction, per report and wheel, around the mean slip
  double encoder_jitter_s = 0.005;  // s: the counters are read within ± of the report's moment
  double rev_hz_lo = 6.5;           // Hz: the scanner's rate per seed lies in lo..hi
  double rev_hz_hi = 7.5;           // Hz
  double rev_drift = 0.01;          // fraction: amplitude of the rate's slow drift
  double spin_up_s = 1;             // s from the start command to the first packet
  double stray = 0.005;             // probability per sample of a stray return (any range)
  double usb_flush_s = 0.016;       // s: the USB-serial adapter's latency timer (0: no adapter)
  int usb_bytes = 62;               // bytes waiting that make the adapter hand them over
};

// The scanner's rate drifts as a sinusoid of this period (s), its phase drawn per seed.
inline constexpr double kRevDriftPeriodS = 40;

// A push by hand: the true pose moves, the encoders see nothing.
struct Push {
  double t = 0;           // s after motion starts (the first wheel frame not 0)
  double dx = 0, dy = 0;  // m, world frame
  double dtheta = 0;      // rad
};

// What one seed drew (the ideal world: all exact, the scanner at its --rev-hz).
struct DrawnWorld {
  WorldKind kind = WorldKind::kIdeal;
  double radius_left = 1, radius_right = 1;    // effective wheel radius / nominal
  double base = 1;                             // true wheel base / nominal
  Pose3 placement = Pose3::Zero();             // true start − typed start (m, m, rad)
  double phase_left = 0.5, phase_right = 0.5;  // ticks: the counters' edges past the start
  double rev_hz = 7;                           // Hz, the scanner's rate before its drift
  double drift_phase = 0;                      // rad
};

// The realistic world of `seed`, drawn from a generator of its own (seeded with
// seed ^ kWorldSeedMix) in a fixed order: left and right radius, base, placement x, y, θ,
// counter phases left and right (0..1 tick), scanner rate, drift phase.
inline constexpr uint32_t kWorldSeedMix = 0x5EEDC0DEu;
DrawnWorld DrawWorld(const RealismOptions& r, uint32_t seed);

// One line for the operator: the kind and, for the realistic world, what was drawn.
std::string DescribeWorld(const DrawnWorld& d);

}  // namespace pellox::devices
