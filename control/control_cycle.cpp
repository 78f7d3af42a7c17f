#include "control/control_cycle.h"

#include <cmath>

#include "common/fp.h"
#include "common/geometry.h"
#include "common/numtext.h"
#include "localization/beacon_association.h"
#include "motors/frames.h"

namespace pellox {

namespace {

std::array<double, 3> PoseArray(const TDMatrix& X) {
  return {X.GetV(0, 0), X.GetV(1, 0), X.GetV(2, 0)};
}

}  // namespace

CycleRecord RecordOf(const TState& st, int NB) {
  CycleRecord r;
  r.Time = st.Time;
  r.Xr = PoseArray(st.Xr);
  r.XSimul = PoseArray(st.XSimul);
  if (st.CovP.NumRows() == 3 && st.CovP.NumCols() == 3) {
    for (int i = 0; i < 9; ++i) r.CovP[i] = st.CovP.GetV(i / 3, i % 3);
  }
  r.NB = NB;
  r.State = st.State;
  r.Vlin = st.Vlin_Prev;
  r.Omega = st.Omega_Prev;
  return r;
}

std::string TrajectoryLine(const CycleRecord& r) {
  return Format("%6.4g, %6.4g, %6.4g, %6.4g, %6.4g, %6.4g, %6.4g, %d\r\n",
                {r.Time, r.Xr[0], r.Xr[1], r.Xr[2], r.XSimul[0], r.XSimul[1], r.XSimul[2], r.NB});
}

std::string TrajectoryLine(const TState& st, int NB) { return TrajectoryLine(RecordOf(st, NB)); }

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

CycleRecord ControlCycle::Steps(const char*& step) {
  // 1.
  step = "Mission time";
  st_.Time += TCONTROL;
  if (con_.DisplaysOn()) con_.Show(Display::Lb_time, Format("%2.3g", {st_.Time}));
  // 2. Every third simulated cycle since program start asks for a correction.
  const bool simulation = con_.Checked(Switch::CB_Simulation);
  if (simulation) {
    step = "Simulated pose";
    simulation_.SimulateMotion();
    st_.Count_LoopControl += 1;
    if (st_.Count_LoopControl >= 3) {
      st_.Count_LoopControl = 0;
      st_.Do_Update = true;
    }
  }
  // 3.
  step = "Estimated pose";
  estimator_.EKF_MotionModel();
  // 4. Each beacon's measurement is drawn anew after the corrections before it.
  CycleRecord rec;
  int NB = 0;
  if (st_.Do_Update) {
    st_.Do_Update = false;
    rec.Corrected = true;
    step = nullptr;  // a beacon the filter cannot use fails the cycle, not the motion
    if (!simulation && con_.Checked(Switch::CB_MotionComp)) {
      // The scan's beacons were placed in the world from the estimate of its processing;
      // the robot has moved on since by the predictions in between, so range and bearing
      // are taken again from the estimate they are now fused with.
      for (int I = 1; I <= NBEACONS; ++I) {
        TClusterPos& C = st_.BeaconCluster[I];
        if (C.N > 0) SeenFrom(C, st_.Xr.GetV(0, 0), st_.Xr.GetV(1, 0), st_.Xr.GetV(2, 0));
      }
    }
    for (int I = 1; I <= NBEACONS; ++I) {
      if (simulation) simulation_.ValidateSimulMeas();
      BeaconSighting& seen = rec.Beacons[I];
      seen.Cluster = st_.BeaconCluster[I];
      // A revolution that did not see a beacon gives no measurement of it; a simulated
      // measurement is always taken, and rejected when it falls outside the gate.
      seen.Measured = simulation || st_.BeaconCluster[I].N > 0;
      seen.From = PoseArray(con_.Checked(Switch::CB_UseLast) ? st_.Xr_Last : st_.Xr);
      if (st_.BeaconCluster[I].N > 0) {
        seen.Nis = estimator_.EKF_Update(I);
        seen.Fused = true;
        NB += 1;
      } else if (seen.Measured) {
        rec.Rejected += 1;
      }
    }
  }
  // 5. The request; one that is not finite leaves the last request in place.
  const double Vlin = st_.Vlin, Omega = st_.Omega;
  if (con_.ControlModeIndex() != 0) {
    step = "Distance to the destination";
    go_to_pose_.GotoXY(st_.XDest, st_.YDest, st_.ThetaDest * kDegToRad);
  } else {
    step = nullptr;
    ManualProfile();
  }
  step = "Requested velocity";
  if (!std::isfinite(st_.Vlin) || !std::isfinite(st_.Omega)) {
    st_.Vlin = Vlin;
    st_.Omega = Omega;
    throw EFloatError(kOverflow);
  }
  // 6.
  step = "Wheel speed";
  const WheelSpeeds speeds = shaping_.MotorVel();
  // 7.
  const CycleRecord base = RecordOf(st_, NB);
  rec.Time = base.Time;
  rec.Xr = base.Xr;
  rec.XSimul = base.XSimul;
  rec.CovP = base.CovP;
  rec.NB = NB;
  rec.State = st_.State;
  rec.Simulation = simulation;
  rec.Vlin = st_.Vlin_Prev;
  rec.Omega = st_.Omega_Prev;
  rec.VelLeft = speeds.V1;
  rec.VelRight = speeds.V2;
  if (con_.Checked(Switch::Cb_LogToFile)) con_.WriteTrajectory(TrajectoryLine(rec));
  return rec;
}

CycleRecord ControlCycle::ControlLoop() {
  const char* step = nullptr;
  try {
    last_ = Steps(step);
    return last_;
  } catch (const EFloatError& e) {
    StopWheels();
    if (step == nullptr) throw;
    throw EMotionStopped(std::string(step) + " out of range (" + e.what() + "): motion stopped");
  } catch (...) {
    // The wheel pair of this cycle never left: the robot must not keep its last speeds.
    StopWheels();
    throw;
  }
}

void ControlCycle::StopWheels() {
  if (con_.Checked(Switch::CB_Simulation)) {
    // The simulated robot moves by the last commanded ticks: it stands, as the real one does
    // on the stop frame.
    st_.OdoLeft = 0;
    st_.OdoRight = 0;
  } else {
    con_.WriteMotors(kStopFrame);
  }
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
