#include "control/control_cycle.h"

#include "common/geometry.h"
#include "common/numtext.h"
#include "motors/frames.h"

namespace pellox {

std::string TrajectoryLine(const TState& st, int NB) {
  return Format("%6.4g, %6.4g, %6.4g, %6.4g, %6.4g, %6.4g, %6.4g, %d\r\n",
                {st.Time, st.Xr.GetV(0, 0), st.Xr.GetV(1, 0), st.Xr.GetV(2, 0),
                 st.XSimul.GetV(0, 0), st.XSimul.GetV(1, 0), st.XSimul.GetV(2, 0), NB});
}

void ControlCycle::ManualProfile() {
  const double t1 = StrToFloat(con_.Text(Box::Edit_time));
  const double t2 = StrToFloat(con_.Text(Box::Edit_time1));
  if (t1 > st_.Time) {
    st_.Vlin = StrToFloat(con_.Text(Box::Ed_VlinManual));
    st_.Omega = StrToFloat(con_.Text(Box::Ed_OmegaManual));
  } else if (t1 + t2 > st_.Time) {
    st_.Vlin = StrToFloat(con_.Text(Box::Ed_VlinManual1));
    st_.Omega = StrToFloat(con_.Text(Box::Ed_OmegaManual1));
  } else {
    st_.Vlin = 0;
    st_.Omega = 0;
  }
}

void ControlCycle::ControlLoop() {
  // 1.
  st_.Time += TCONTROL;
  con_.Show(Display::Lb_time, Format("%2.3g", {st_.Time}));
  // 2. Every third simulated cycle since program start asks for a correction.
  const bool simulation = con_.Checked(Switch::CB_Simulation);
  if (simulation) {
    simulation_.SimulateMotion();
    st_.Count_LoopControl += 1;
    if (st_.Count_LoopControl >= 3) {
      st_.Count_LoopControl = 0;
      st_.Do_Update = true;
    }
  }
  // 3.
  estimator_.EKF_MotionModel();
  // 4. Each beacon's measurement is drawn anew after the corrections before it.
  int NB = 0;
  if (st_.Do_Update) {
    st_.Do_Update = false;
    for (int I = 1; I <= NBEACONS; ++I) {
      if (simulation) simulation_.ValidateSimulMeas();
      if (st_.BeaconCluster[I].N > 0) {
        estimator_.EKF_Update(I);
        NB += 1;
      }
    }
  }
  // 5.
  if (con_.ControlModeIndex() != 0) {
    go_to_pose_.GotoXY(st_.XDest, st_.YDest, st_.ThetaDest * kDegToRad);
  } else {
    ManualProfile();
  }
  // 6.
  shaping_.MotorVel();
  // 7.
  if (con_.Checked(Switch::Cb_LogToFile)) con_.WriteTrajectory(TrajectoryLine(st_, NB));
}

void ControlCycle::BeginMotion() {
  st_.Time = 0;
  st_.State = STOP;
  if (con_.Checked(Switch::Cb_LogToFile)) con_.WriteTrajectory(TrajectoryLine(st_, 0));
}

void ControlCycle::EndMotion(bool real_robot) {
  st_.Vlin = 0;
  st_.Vlin_Prev = 0;
  st_.Omega = 0;
  st_.Omega_Prev = 0;
  if (real_robot) con_.WriteMotors(kStopFrame);
}

}  // namespace pellox
