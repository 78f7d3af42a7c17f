#pragma once
// The six-state go-to-pose machine: turn toward the point, drive to it, turn to the final
// heading. One transition at most per call; it only sets State, Vlin and Omega.
#include "common/console.h"
#include "common/state.h"

namespace pellox {

// The errors of one call, from the estimate Xr to the destination.
struct PoseErrors {
  double Ang_Target = 0;      // rad, bearing of the point in the world frame
  double Error_Ang = 0;       // rad, heading error toward the point, (−π, π]
  double Error_Dist = 0;      // m, distance to the point
  double Error_FinalRot = 0;  // rad, error to the final heading, (−π, π]
};

// Cycles the final turn holds still at most for a correction ("Stop after a correction"):
// 0.5 s, several revolutions of the scanner.
inline constexpr int kMaxSettleCycles = 10;

// The state's name as shown in Ed_state; "" for a value outside 0..5.
const char* StateName(int state);

class GoToPose {
 public:
  GoToPose(TState& st, Console& con) : st_(st), con_(con) {}

  // One step toward (XF, YF) m with final heading TF rad.
  void GotoXY(double XF, double YF, double TF);

  PoseErrors Errors(double XF, double YF, double TF) const;

  // The state after one step from `from` with errors `e` (the transition table).
  int NextState(int from, const PoseErrors& e) const;

 private:
  TState& st_;
  Console& con_;
};

}  // namespace pellox
