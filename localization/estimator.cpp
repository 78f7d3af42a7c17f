#include "localization/estimator.h"

#include <Eigen/Dense>
#include <cmath>
#include <cstdint>

#include "common/fp.h"
#include "common/geometry.h"
#include "common/numtext.h"
#include "localization/beacon_model.h"
#include "localization/matrix_grid.h"
#include "localization/motion_model.h"
#include "localization/odometry_noise.h"

namespace pellox {

void Estimator::SetUp() {
  st_.XSimul = Mzeros(3, 1);
  st_.Xr = Mzeros(3, 1);
  st_.Xr_Last = Mzeros(3, 1);
  st_.CovQ = Mzeros(2, 2);
  st_.CovR = Mzeros(2, 2);
  st_.CovP = Mzeros(3, 3);
  st_.Grad_F_X = Meye(3);
  st_.Grad_F_Q = Mzeros(3, 2);
  st_.Grad_F_Q.SetV(2, 1, 1);
  st_.Grad_H_X = Mzeros(2, 3);
  st_.Grad_H_X.SetV(1, 2, -1);
}

void Estimator::Reset(const ResetTexts& t) {
  // 1. The initial pose; the heading is not wrapped here.
  st_.Xr.SetV(0, 0, StrToFloat(t.Edit_Xini));
  st_.Xr.SetV(1, 0, StrToFloat(t.Edit_Yini));
  st_.Xr.SetV(2, 0, StrToFloat(t.Edit_Thetaini) * kDegToRad);
  // 2.
  for (int i = 0; i < 3; ++i) st_.Xr_Last.SetV(i, 0, st_.Xr.GetV(i, 0));
  // 3. The simulated robot starts where the estimate does (converted again).
  st_.XSimul.SetV(0, 0, StrToFloat(t.Edit_Xini));
  st_.XSimul.SetV(1, 0, StrToFloat(t.Edit_Yini));
  st_.XSimul.SetV(2, 0, StrToFloat(t.Edit_Thetaini) * kDegToRad);
  // 4. Displays in the general form.
  con_.Show(Display::Edit_X, FloatToStr(st_.Xr.GetV(0, 0)));
  con_.Show(Display::Edit_Y, FloatToStr(st_.Xr.GetV(1, 0)));
  con_.Show(Display::Edit_theta, FloatToStr(st_.Xr.GetV(2, 0) * kRadToDeg));
  con_.Show(Display::Edit_Xsimul_x, FloatToStr(st_.XSimul.GetV(0, 0)));
  con_.Show(Display::Edit_Xsimul_y, FloatToStr(st_.XSimul.GetV(1, 0)));
  con_.Show(Display::Edit_Xsimul_theta, FloatToStr(st_.XSimul.GetV(2, 0) * kRadToDeg));
  // 5, 6. Variances; the off-diagonal elements stay zero.
  st_.CovQ.SetV(0, 0, StrToFloat(t.Edit_Qd));
  st_.CovQ.SetV(1, 1, StrToFloat(t.Edit_Qang));
  st_.CovR.SetV(0, 0, StrToFloat(t.Edit_Rd));
  st_.CovR.SetV(1, 1, StrToFloat(t.Edit_Rang));
  // 7. The initial covariance as typed (no symmetry or sign check).
  st_.CovP = StringGridToMDatrix(con_.Grid(GridId::StringGrid_Pini));
  // 8.
  DMatrixToGrid(con_.Grid(GridId::StringGrid_covP), st_.CovP);
}

OdometryStep Estimator::StepOdometry() const {
  // The window includes its start and excludes its end; the check box is asked only inside.
  const bool slipping =
      st_.Tini_Slip <= st_.Time && st_.Time < st_.Tend_Slip && con_.Checked(Switch::CB_Slippage);
  // Tick sums and differences of two 32-bit counts are exact in a double.
  const double left = slipping ? st_.OdoLeft * st_.Slippage : st_.OdoLeft;
  const StepTravel t = WheelStep(left, st_.OdoRight, st_.ToMetres, st_.WheelDist);
  return {t.D, t.Delta_Theta};
}

namespace {

bool HasSize(const TDMatrix& m, int rows, int cols) {
  return m.NumRows() == rows && m.NumCols() == cols;
}

// A covariance of another size than the filter's (the operator's initial grid can give
// CovP any size) fails with the matrix type's own error: `expression` is the formula in
// matrix-type arithmetic, evaluated only to raise that error.
template <typename Expression>
[[noreturn]] void RaiseSizeError(Expression expression) {
  (void)expression();
  throw EMatrixError("Matrix sizes do not fit the filter");
}

}  // namespace

void Estimator::EKF_MotionModel() {
  // 1. Odometry of the step (raises before anything changes).
  const OdometryStep s = StepOdometry();

  // Everything is computed and checked first, then written: no infinity enters the state.
  const Pose3 X(st_.Xr.GetV(0, 0), st_.Xr.GetV(1, 0), st_.Xr.GetV(2, 0));
  const Pose3 next = MotionStep(X, s.D, s.Delta_Theta);
  for (int i = 0; i < 3; ++i) FCheck(next(i));

  // 5, 6. Jacobians at the advanced heading; CovP = (F P) Fᵀ + (G Q) Gᵀ.
  const Eigen::Matrix3d F = MotionJacobianState(next(2), s.D, s.Delta_Theta);
  const Eigen::Matrix<double, 3, 2> G = MotionJacobianNoise(next(2), s.D, s.Delta_Theta);
  if (!HasSize(st_.CovP, 3, 3) || !HasSize(st_.CovQ, 2, 2)) {
    RaiseSizeError([&] {
      return (st_.Grad_F_X * st_.CovP) * st_.Grad_F_X.T() +
             (st_.Grad_F_Q * st_.CovQ) * st_.Grad_F_Q.T();
    });
  }
  const Eigen::Matrix3d P = st_.CovP.Eigen();
  Eigen::Matrix2d Q = st_.CovQ.Eigen();
  if (con_.Checked(Switch::CB_OdoModel)) {
    // A coarse encoder: the typed Q plus what this report's counts may be off by.
    const bool turning = st_.Vlin_Prev != 0 || st_.Omega_Prev != 0;
    Q += EncoderStepNoise(st_.OdoLeft, st_.OdoRight, turning, st_.LocParams, st_.ToMetres,
                          st_.WheelDist);
  }
  const Eigen::Matrix3d FP = F * P;
  const Eigen::Matrix<double, 3, 2> GQ = G * Q;
  const Eigen::Matrix3d newP = FP * F.transpose() + GQ * G.transpose();
  if (!newP.allFinite()) throw EFloatError(kOverflow);

  // 2.
  for (int i = 0; i < 3; ++i) st_.Xr_Last.SetV(i, 0, X(i));
  // 3.
  for (int i = 0; i < 3; ++i) st_.Xr.SetV(i, 0, next(i));
  // 4. Display in the scientific form (StringGrid_covP is not refreshed here).
  if (con_.DisplaysOn()) {
    con_.Show(Display::Edit_X, FloatToStrSci(next(0)));
    con_.Show(Display::Edit_Y, FloatToStrSci(next(1)));
    con_.Show(Display::Edit_theta, FloatToStrSci(next(2) * kRadToDeg));
  }
  // 5. Only the entries that change; the constant ones stay as the set-up made them.
  st_.Grad_F_X.SetV(0, 2, F(0, 2));
  st_.Grad_F_X.SetV(1, 2, F(1, 2));
  st_.Grad_F_Q.SetV(0, 0, G(0, 0));
  st_.Grad_F_Q.SetV(0, 1, G(0, 1));
  st_.Grad_F_Q.SetV(1, 0, G(1, 0));
  st_.Grad_F_Q.SetV(1, 1, G(1, 1));
  // 6. In place: no allocation per cycle.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) st_.CovP.SetV(r, c, newP(r, c));
}

double Estimator::EKF_Update(int NBeacon) {
  const TPos& B = st_.BeaconPos.at(NBeacon);
  const double bx = B.X, by = B.Y;
  const Pose3 X(st_.Xr.GetV(0, 0), st_.Xr.GetV(1, 0), st_.Xr.GetV(2, 0));
  // 1, 2. The range predicted from the current estimate.
  const double DBeacon = Dist(bx - X(0), by - X(1));
  // 3. Numerators from the reference pose, DBeacon from Xr in both cases. A robot standing
  // on the beacon raises here, before the Jacobian changes.
  const bool use_last = con_.Checked(Switch::CB_UseLast);
  const double xJ = use_last ? st_.Xr_Last.GetV(0, 0) : X(0);
  const double yJ = use_last ? st_.Xr_Last.GetV(1, 0) : X(1);
  const double dx = bx - xJ, dy = by - yJ;
  const double DBeacon2 = DBeacon * DBeacon;
  const double h00 = FDiv(-dx, DBeacon), h10 = FDiv(dy, DBeacon2);
  const double h01 = FDiv(-dy, DBeacon), h11 = FDiv(-dx, DBeacon2);
  const Eigen::Matrix<double, 2, 3> H = BeaconJacobian(dx, dy, DBeacon);
  st_.Grad_H_X.SetV(0, 0, h00);
  st_.Grad_H_X.SetV(1, 0, h10);
  st_.Grad_H_X.SetV(0, 1, h01);
  st_.Grad_H_X.SetV(1, 1, h11);

  // 4. S = H P Hᵀ + R.
  if (!HasSize(st_.CovP, 3, 3) || !HasSize(st_.CovR, 2, 2)) {
    RaiseSizeError([&] { return (st_.Grad_H_X * st_.CovP) * st_.Grad_H_X.T() + st_.CovR; });
  }
  const Eigen::Matrix3d P = st_.CovP.Eigen();
  const Eigen::Matrix2d R = st_.CovR.Eigen();
  const Eigen::Matrix<double, 2, 3> HP = H * P;
  Eigen::Matrix2d S = HP * H.transpose() + R;
  // 5. S⁻¹ (the matrix type's inversion and errors).
  InvertInPlace(S);
  const Eigen::Matrix2d S_inv = S;
  // 6. K = (P Hᵀ) S⁻¹.
  const Eigen::Matrix<double, 3, 2> PHt = P * H.transpose();
  const Eigen::Matrix<double, 3, 2> KF = PHt * S;
  // 7. P = (I − K H) P, the plain form.
  const Eigen::Matrix3d IKH = Eigen::Matrix3d::Identity() - KF * H;
  const Eigen::Matrix3d newP = IKH * P;
  if (!newP.allFinite() || !KF.allFinite()) throw EFloatError(kOverflow);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) st_.CovP.SetV(r, c, newP(r, c));
  // 8.
  const bool displays = con_.DisplaysOn();
  if (displays) DMatrixToGrid(con_.Grid(GridId::StringGrid_covP), newP);
  // 9. Innovation from the current estimate, the bearing wrapped.
  const Eigen::Vector2d predicted = BeaconMeasurement(X, bx, by);
  const TClusterPos& C = st_.BeaconCluster.at(NBeacon);
  Eigen::Vector2d Z_E;
  Z_E(0) = C.Dist - DBeacon;
  Z_E(1) = NormalizeAngle(C.Ang - predicted(1));
  // 10.
  if (displays) DMatrixToGrid(con_.Grid(GridId::StringGridDebug), Z_E);
  // 11. Xr = Xr + K Z_E; the heading is left as it comes out.
  const Pose3 next = X + KF * Z_E;
  for (int i = 0; i < 3; ++i) FCheck(next(i));
  for (int i = 0; i < 3; ++i) st_.Xr.SetV(i, 0, next(i));
  // The normalized innovation squared, Z_Eᵀ S⁻¹ Z_E, for the watch over the filter.
  return Z_E.dot(S_inv * Z_E);
}

}  // namespace pellox
