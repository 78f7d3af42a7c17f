#include "sim/simulation.h"

#include <cmath>

#include "common/fp.h"
#include "common/geometry.h"
#include "common/numtext.h"
#include "localization/beacon_association.h"
#include "localization/beacon_model.h"
#include "localization/motion_model.h"

namespace pellox {

// Note on the noise figures (ODO_STD_* and BEACON_STD_*, set when the settings are read):
// the simulated odometry is disturbed with the deviations the filter assumes for beacon
// measurements (Edit_Rd, Edit_Rang) and the simulated beacons with those it assumes for
// odometry (Edit_Qd, Edit_Qang). The pairing is crosswise on purpose, although it reads like
// a slip: it is how the simulation has always behaved, and stored settings were tuned to it.

void Simulation::SimulateMotion() {
  // 1, 2. Travel draw first, then the turn; a WheelDist of 0 raises between the two draws.
  const double travel_noise = noise_.Gauss(st_.ODO_STD_DIST_NOISE);
  const StepTravel t = WheelStep(st_.OdoLeft, st_.OdoRight, st_.ToMetres, st_.WheelDist);
  const double turn_noise = noise_.Gauss(st_.ODO_STD_ANG_NOISE);
  const double D = FCheck(t.D + travel_noise);
  const double Delta_Theta = FCheck(t.Delta_Theta + turn_noise);
  // 3. Along the mean heading of the step; the new heading wrapped.
  const Pose3 X(st_.XSimul.GetV(0, 0), st_.XSimul.GetV(1, 0), st_.XSimul.GetV(2, 0));
  const Pose3 next = MotionStep(X, D, Delta_Theta);
  for (int i = 0; i < 3; ++i) FCheck(next(i));
  for (int i = 0; i < 3; ++i) st_.XSimul.SetV(i, 0, next(i));
  // 4.
  if (!con_.DisplaysOn()) return;
  con_.Show(Display::Edit_Xsimul_x, FloatToStrSci(next(0)));
  con_.Show(Display::Edit_Xsimul_y, FloatToStrSci(next(1)));
  con_.Show(Display::Edit_Xsimul_theta, FloatToStrSci(next(2) * kRadToDeg));
}

void Simulation::ValidateSimulMeas() {
  // 1.
  for (int i = 1; i <= NBEACONS; ++i) {
    st_.BeaconCluster[i].X = 0;
    st_.BeaconCluster[i].Y = 0;
    st_.BeaconCluster[i].N = 0;
  }
  const Pose3 Xs(st_.XSimul.GetV(0, 0), st_.XSimul.GetV(1, 0), st_.XSimul.GetV(2, 0));
  const bool use_last = con_.Checked(Switch::CB_UseLast);
  const TDMatrix& Ref = use_last ? st_.Xr_Last : st_.Xr;
  const PlacementPose P{Ref.GetV(0, 0), Ref.GetV(1, 0), Ref.GetV(2, 0)};
  const PlacementPose Pr{st_.Xr.GetV(0, 0), st_.Xr.GetV(1, 0), st_.Xr.GetV(2, 0)};
  const bool view = con_.Checked(Switch::CB_ViewBeacons);
  // 2.
  for (int i = 1; i <= NBEACONS; ++i) {
    const TPos& B = st_.BeaconPos[i];
    TClusterPos& C = st_.BeaconCluster[i];
    const Eigen::Vector2d truth = BeaconMeasurement(Xs, B.X, B.Y);
    C.Dist = truth(0) + noise_.Gauss(st_.BEACON_STD_DIST_NOISE);
    C.Ang = NormalizeAngle(truth(1) + noise_.Gauss(st_.BEACON_STD_ANG_NOISE));
    // 3, 4. Judged from the reference pose, stored as placed from the estimate.
    const TPos judged = PlaceMeasurement(P, C.Dist, C.Ang);
    if (WithinGate(B, judged, st_.VALID_BEACON)) {
      const TPos placed = use_last ? PlaceMeasurement(Pr, C.Dist, C.Ang) : judged;
      C.N += 1;
      C.X = placed.X;
      C.Y = placed.Y;
    }
    // 5.
    if (view) LogBeaconSighting(con_, i, C);
  }
}

}  // namespace pellox
