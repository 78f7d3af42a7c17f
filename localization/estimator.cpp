#include "localization/estimator.h"

#include <Eigen/Dense>
#include <cmath>
#include <cstdint>

#include "common/fp.h"
#include "common/geometry.h"
#include "common/numtext.h"
#include "localization/matrix_grid.h"
#include "localization/motion_model.h"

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
  OdometryStep s;
  // The window includes its start and excludes its end; the check box is asked only inside.
  const bool slipping =
      st_.Tini_Slip <= st_.Time && st_.Time < st_.Tend_Slip && con_.Checked(Switch::CB_Slippage);
  // Integer tick counts are exact as doubles, so their sum and difference are exact too.
  const double left = slipping ? st_.OdoLeft * st_.Slippage : st_.OdoLeft;
  const StepTravel t = WheelTravel(left, st_.OdoRight, st_.ToMetres, st_.WheelDist);
  s.D = t.D;
  s.Delta_Theta = t.Delta_Theta;
  return s;
}

void Estimator::EKF_MotionModel() {
  // 1. Odometry of the step (raises before anything changes).
  const OdometryStep s = StepOdometry();
  const double D = s.D;
  const double Delta_Theta = s.Delta_Theta;

  // Everything is computed first and checked, then written: no infinity enters the state.
  const double x = st_.Xr.GetV(0, 0);
  const double y = st_.Xr.GetV(1, 0);
  const double theta = st_.Xr.GetV(2, 0);
  // 3. Travel along the mean heading of the step.
  const double new_x = FCheck(x + D * std::cos(theta + Delta_Theta / 2));
  const double new_y = FCheck(y + D * std::sin(theta + Delta_Theta / 2));
  const double new_theta = NormalizeAngle(FCheck(theta + Delta_Theta));

  // 5. Jacobians at the advanced heading: φ = θ' + Delta_Theta/2.
  const double phi = new_theta + Delta_Theta / 2;
  const double s_phi = std::sin(phi), c_phi = std::cos(phi);
  const double fx02 = -D * s_phi, fx12 = D * c_phi;
  const double fq00 = c_phi, fq01 = -0.5 * D * s_phi;
  const double fq10 = s_phi, fq11 = 0.5 * D * c_phi;

  // 6. CovP = (F P) Fᵀ + (G Q) Gᵀ.
  Eigen::Matrix3d next;
  TDMatrix new_P;  // only for sizes other than the set-up's
  const bool fixed_sizes = st_.CovP.NumRows() == 3 && st_.CovP.NumCols() == 3 &&
                           st_.CovQ.NumRows() == 2 && st_.CovQ.NumCols() == 2 &&
                           st_.Grad_F_X.NumRows() == 3 && st_.Grad_F_X.NumCols() == 3 &&
                           st_.Grad_F_Q.NumRows() == 3 && st_.Grad_F_Q.NumCols() == 2;
  if (fixed_sizes) {
    // Fixed-size path: the Jacobians with their new entries, the constant ones as they stand.
    Eigen::Matrix3d F = st_.Grad_F_X.Eigen();
    F(0, 2) = fx02;
    F(1, 2) = fx12;
    Eigen::Matrix<double, 3, 2> G = st_.Grad_F_Q.Eigen();
    G(0, 0) = fq00;
    G(0, 1) = fq01;
    G(1, 0) = fq10;
    G(1, 1) = fq11;
    const Eigen::Matrix3d P = st_.CovP.Eigen();
    const Eigen::Matrix2d Q = st_.CovQ.Eigen();
    const Eigen::Matrix3d FP = F * P;
    const Eigen::Matrix<double, 3, 2> GQ = G * Q;
    next = FP * F.transpose() + GQ * G.transpose();
    if (!next.allFinite()) throw EFloatError(kOverflow);
  } else {
    // Sizes other than the set-up's: the matrix type raises its own size error.
    TDMatrix F = st_.Grad_F_X, G = st_.Grad_F_Q;
    F.SetV(0, 2, fx02);
    F.SetV(1, 2, fx12);
    G.SetV(0, 0, fq00);
    G.SetV(0, 1, fq01);
    G.SetV(1, 0, fq10);
    G.SetV(1, 1, fq11);
    new_P = (F * st_.CovP) * F.T() + (G * st_.CovQ) * G.T();
    if (!new_P.Eigen().allFinite()) throw EFloatError(kOverflow);
  }

  // 2.
  for (int i = 0; i < 3; ++i) st_.Xr_Last.SetV(i, 0, st_.Xr.GetV(i, 0));
  // 3.
  st_.Xr.SetV(0, 0, new_x);
  st_.Xr.SetV(1, 0, new_y);
  st_.Xr.SetV(2, 0, new_theta);
  // 4. Display in the scientific form (StringGrid_covP is not refreshed here).
  con_.Show(Display::Edit_X, FloatToStrSci(new_x));
  con_.Show(Display::Edit_Y, FloatToStrSci(new_y));
  con_.Show(Display::Edit_theta, FloatToStrSci(new_theta * kRadToDeg));
  // 5.
  st_.Grad_F_X.SetV(0, 2, fx02);
  st_.Grad_F_X.SetV(1, 2, fx12);
  st_.Grad_F_Q.SetV(0, 0, fq00);
  st_.Grad_F_Q.SetV(0, 1, fq01);
  st_.Grad_F_Q.SetV(1, 0, fq10);
  st_.Grad_F_Q.SetV(1, 1, fq11);
  // 6. In place when the sizes are the set-up's: no allocation per cycle.
  if (fixed_sizes) {
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) st_.CovP.SetV(r, c, next(r, c));
  } else {
    st_.CovP = std::move(new_P);
  }
}

// Beacon fusion comes with the correction work; until then a due update changes nothing.
void Estimator::EKF_Update(int /*NBeacon*/) {}

}  // namespace pellox
