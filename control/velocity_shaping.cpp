#include "control/velocity_shaping.h"

#include <string>

#include "common/fp.h"
#include "common/numtext.h"
#include "motors/frames.h"

namespace pellox {

namespace {

// Moves `prev` toward `target` by at most `step`, landing on it exactly.
double Ramp(double prev, double target, double step) {
  if (prev < target) {
    const double next = prev + step;
    return next > target ? target : next;
  }
  if (prev > target) {
    const double next = prev - step;
    return next < target ? target : next;
  }
  return target;
}

}  // namespace

void VelocityShaping::Accelerate() {
  // A negative limit ramps away from the target, cycle after cycle: checked before it is kept.
  const double New_Vlin = FCheck(Ramp(st_.Vlin_Prev, st_.Vlin, st_.DVMAX));
  const double New_Omega = FCheck(Ramp(st_.Omega_Prev, st_.Omega, st_.DWMAX));
  st_.Vlin_Prev = New_Vlin;
  st_.Omega_Prev = New_Omega;
}

WheelSpeeds VelocityShaping::MotorVel() {
  // 1.
  Accelerate();
  // 2. Wheel separation in ticks, the product left to right.
  const double turn = FDiv(st_.WheelDist, st_.ToMetres) * st_.Omega_Prev * 0.5;
  double V1 = FCheck(st_.Vlin_Prev - turn);
  double V2 = FCheck(st_.Vlin_Prev + turn);
  if (st_.FineTurn != 0) {
    // "Fine final turn": one count of one wheel, a step forward and a step back in turn, so
    // that the midpoint between the wheels stays where it is (counter-clockwise: the right
    // wheel forward or the left one back; clockwise the other way round); the limiter goes
    // on from what the wheels do.
    const bool forward = st_.FineSteps % 2 == 0;
    const bool ccw = st_.FineTurn > 0;
    V1 = forward ? (ccw ? 0.0 : 1.0) : (ccw ? -1.0 : 0.0);
    V2 = forward ? (ccw ? 1.0 : 0.0) : (ccw ? 0.0 : -1.0);
    ++st_.FineSteps;
    st_.FineTurn = 0;
    st_.Vlin_Prev = 0.5 * (V1 + V2);
    st_.Omega_Prev = (V2 - V1) * st_.ToMetres / st_.WheelDist;
  }
  // 3. Each wheel on its own.
  if (V1 > st_.VMAX) V1 = st_.VMAX;
  if (V1 < -st_.VMAX) V1 = -st_.VMAX;
  if (V2 > st_.VMAX) V2 = st_.VMAX;
  if (V2 < -st_.VMAX) V2 = -st_.VMAX;
  // The frame's magnitude field holds 12 bits: a larger VMAX must not reach the flag.
  if (V1 > kMaxFrameSpeed) V1 = kMaxFrameSpeed;
  if (V1 < -kMaxFrameSpeed) V1 = -kMaxFrameSpeed;
  if (V2 > kMaxFrameSpeed) V2 = kMaxFrameSpeed;
  if (V2 < -kMaxFrameSpeed) V2 = -kMaxFrameSpeed;

  const WheelSpeeds speeds{V1, V2};
  if (con_.Checked(Switch::CB_Simulation)) {
    // 4. The next cycle's odometry.
    const int32_t left = RoundEven(V1);
    const int32_t right = RoundEven(V2);
    st_.OdoLeft = left;
    st_.OdoRight = right;
  } else {
    // 5. Direction flags of opposite sense on the two wheels.
    const std::string left = LeftWheelFrame(V1);
    const std::string right = RightWheelFrame(V2);
    V1 = LeftWheelValue(V1);
    V2 = RightWheelValue(V2);
    con_.WriteMotors(left);
    con_.WriteMotors(right);
  }
  // 6.
  if (con_.Checked(Switch::CBShowTrajData) && con_.DisplaysOn()) {
    con_.Show(Display::Ed_VelLin, FloatToStr(st_.Vlin_Prev));
    con_.Show(Display::Ed_VelAng, FloatToStr(st_.Omega_Prev));
    con_.Show(Display::Ed_VelLeft, FloatToStr(V1));
    con_.Show(Display::Ed_VelRight, FloatToStr(V2));
  }
  return speeds;
}

}  // namespace pellox
