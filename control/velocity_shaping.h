#pragma once
// Turns the requested body velocity into two wheel speeds once per cycle: acceleration
// limits, per-wheel saturation, then "L"/"R" frames to the board or, in simulation, the
// rounded speeds as the next cycle's odometry. Magnitudes never exceed 4095 ticks/cycle.
#include "common/console.h"
#include "common/state.h"

namespace pellox {

// Largest wheel-speed magnitude a frame carries: bits 0-11; bit 12 is the direction flag.
inline constexpr double kMaxFrameSpeed = 4095;  // ticks per cycle

// The two wheel speeds of one cycle, as MotorVel left them.
struct WheelSpeeds {
  double V1 = 0;  // left: signed ticks/cycle after the limits, before any frame encoding
  double V2 = 0;  // right
};

class VelocityShaping {
 public:
  VelocityShaping(TState& st, Console& con) : st_(st), con_(con) {}

  // Vlin_Prev/Omega_Prev move toward Vlin/Omega by at most DVMAX/DWMAX.
  void Accelerate();

  // Accelerate, wheel speeds, saturation, then hand-over or the two frames; displays when
  // CBShowTrajData is ticked. A ToMetres of 0 raises after Accelerate, before any output.
  WheelSpeeds MotorVel();

 private:
  TState& st_;
  Console& con_;
};

}  // namespace pellox
