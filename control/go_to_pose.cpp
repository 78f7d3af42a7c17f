#include "control/go_to_pose.h"

#include <algorithm>
#include <cmath>

#include "common/fp.h"
#include "common/geometry.h"
#include "common/numtext.h"
#include "localization/motion_model.h"

namespace pellox {

const char* StateName(int state) { return state >= 0 && state <= STOP ? StateString[state] : ""; }

bool GoToPose::FreshCorrection() const {
  // A revolution the robot stood still through (the simulation's corrections are such).
  return st_.FusedThisCycle > 0 && st_.ScanTurnRate < kRestTurnRate && st_.ScanSpeed < kRestSpeed;
}

PoseErrors GoToPose::Errors(double XF, double YF, double TF) const {
  const double x = st_.Xr.GetV(0, 0);
  const double y = st_.Xr.GetV(1, 0);
  const double theta = st_.Xr.GetV(2, 0);
  PoseErrors e;
  e.Ang_Target = std::atan2(YF - y, XF - x);
  e.Error_Ang = NormalizeAngle(e.Ang_Target - theta);
  e.Error_Dist = Dist(XF - x, YF - y);
  e.Error_FinalRot = NormalizeAngle(TF - theta);
  return e;
}

int GoToPose::NextState(int from, const PoseErrors& e) const {
  const double ang = std::abs(e.Error_Ang);
  const double fin = std::abs(e.Error_FinalRot);
  const double dist = e.Error_Dist;
  switch (from) {
    case ROTATION:
      if (ang < st_.MAX_ETF) return GO_FORWARD;
      if (dist < st_.TOL_FINDIST) return FINAL_ROT;
      break;
    case GO_FORWARD:
      if (dist < st_.TOL_FINDIST) return FINAL_ROT;
      if (dist < st_.DIST_DA) return DE_ACCEL;
      if (ang > st_.MAX_ETF + st_.HIST_ETF) return ROTATION;
      break;
    case DE_ACCEL:
      if (dist < st_.TOL_FINDIST) return FINAL_ROT;
      if (dist > st_.DIST_NEWPOSE) return ROTATION;
      break;
    case FINAL_ROT:
      if (fin < st_.THETA_DA) return DEACCEL_FINAL_ROT;
      if (dist > st_.DIST_NEWPOSE) return ROTATION;
      break;
    case DEACCEL_FINAL_ROT:
      if (fin < st_.TOL_FINTHETA) return STOP;
      if (dist > st_.DIST_NEWPOSE || fin > st_.THETA_NEWPOSE) return ROTATION;
      break;
    case STOP:
      if (dist > st_.DIST_NEWPOSE || fin > st_.THETA_NEWPOSE) return ROTATION;
      break;
    default:
      break;
  }
  return from;
}

void GoToPose::GotoXY(double XF, double YF, double TF) {
  // 1. A destination too far for a finite distance raises before anything is shown.
  const PoseErrors e = Errors(XF, YF, TF);
  FCheck(e.Error_Dist);
  // 2. Ed_state names the state this call began in.
  if (con_.Checked(Switch::CBShowTrajData) && con_.DisplaysOn()) {
    con_.Show(Display::Ed_ErrorDist, FloatToStr(e.Error_Dist));
    con_.Show(Display::Ed_ErrorAng, FloatToStr(e.Error_Ang * kRadToDeg));
    con_.Show(Display::Ed_ErrorFinalAng, FloatToStr(e.Error_FinalRot * kRadToDeg));
    con_.Show(Display::Ed_state, StateName(st_.State));
  }
  // 3. An error of exactly 0 turns with ROTATELEFT.
  const int RotateTo = e.Error_Ang > 0 ? ROTATERIGHT : ROTATELEFT;
  const int RotateToFinal = e.Error_FinalRot > 0 ? ROTATERIGHT : ROTATELEFT;
  // 4.
  const int from = st_.State;
  st_.State = NextState(st_.State, e);
  // "Fine final turn": one count of one wheel per step, down to half a step from the heading,
  // judged on an estimate a beacon has just corrected from a revolution measured at rest (a
  // count's reading error of either wheel turns the odometry by a whole step, and a scan
  // taken while turning corrects the heading only weakly).
  bool hold = false;
  st_.FineTurn = 0;
  const bool fine_stage =
      st_.State == DEACCEL_FINAL_ROT || (from == DEACCEL_FINAL_ROT && st_.State == STOP);
  if (fine_stage && con_.Checked(Switch::CB_FineFinalTurn) && st_.WheelDist > 0) {
    // Half the turn of one count of one wheel (rad).
    const double half_step = 0.5 * WheelStep(0, 1, st_.ToMetres, st_.WheelDist).Delta_Theta;
    const double stop_tol = std::min(st_.TOL_FINTHETA, 1.05 * half_step);
    if (std::abs(e.Error_FinalRot) > stop_tol) {
      st_.State = DEACCEL_FINAL_ROT;
      st_.FineTurn = RotateToFinal;
    } else if (FreshCorrection() && e.Error_Dist >= st_.TOL_FINDIST) {
      // The fresh estimate finds the robot short of the point (the drive judged it on one
      // corrected from scans taken on the move): back to it.
      st_.State = ROTATION;
    } else if (FreshCorrection() || st_.SettleCycles >= kMaxSettleCycles) {
      st_.State = STOP;
    } else {
      st_.State = DEACCEL_FINAL_ROT;
      hold = true;
      ++st_.SettleCycles;
    }
  }
  if (st_.State != DEACCEL_FINAL_ROT) {
    st_.SettleCycles = 0;
    st_.FineSteps = 0;
  }
  // 5.
  switch (st_.State) {
    case ROTATION:
      st_.Vlin = 0;
      st_.Omega = RotateTo * st_.VEL_ANG_NOM;
      break;
    case GO_FORWARD:
      st_.Vlin = st_.VEL_LIN_NOM;
      st_.Omega = st_.GAIN_FWD * e.Error_Ang;
      break;
    case DE_ACCEL:
      st_.Vlin = st_.VEL_LIN_DA;
      st_.Omega = st_.GAIN_DA * e.Error_Ang;
      break;
    case FINAL_ROT:
      st_.Vlin = 0;
      st_.Omega = RotateToFinal * st_.VEL_ANG_NOM;
      break;
    case DEACCEL_FINAL_ROT:
      st_.Vlin = 0;
      // A fine step is the shaping's (one wheel, one count); holding stands still.
      st_.Omega = (hold || st_.FineTurn != 0) ? 0 : RotateToFinal * st_.VEL_ANG_DA;
      break;
    default:  // STOP
      st_.Vlin = 0;
      st_.Omega = 0;
      break;
  }
}

}  // namespace pellox
