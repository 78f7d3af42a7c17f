#include <gtest/gtest.h>

#include <cmath>

#include "common/errors.h"
#include "common/geometry.h"
#include "common/memory_console.h"
#include "localization/beacon_model.h"
#include "localization/estimator.h"

namespace pellox {
namespace {

struct Correction : ::testing::Test {
  TState st;
  MemoryConsole con{{.transcript = true}};
  Estimator est{st, con};
  void SetUp() override {
    est.SetUp();
    st.CovP = Meye(3);
    st.CovR = Meye(2);
  }
  static void Set(TDMatrix& m, std::initializer_list<double> v) {
    int i = 0;
    for (double x : v) m.SetV(i / m.NumCols(), i % m.NumCols(), x), ++i;
  }
  void Beacon(int i, double x, double y, double dist, double ang) {
    st.BeaconPos[i] = {x, y};
    st.BeaconCluster[i].Dist = dist;
    st.BeaconCluster[i].Ang = ang;
    st.BeaconCluster[i].N = 1;
  }
  static void ExpectMatrix(const TDMatrix& m, std::initializer_list<double> v, double tol = 1e-15) {
    int i = 0;
    for (double x : v) {
      EXPECT_NEAR(m.GetV(i / m.NumCols(), i % m.NumCols()), x, tol) << "element " << i;
      ++i;
    }
  }
};

// Robot at the origin, beacon at (1, 0) measured 1.1 m straight ahead, unit covariances.
TEST_F(Correction, WorkedExample) {
  Beacon(1, 1, 0, 1.1, 0);
  est.EKF_Update(1);
  ExpectMatrix(st.Grad_H_X, {-1, 0, 0, 0, -1, -1});
  ExpectMatrix(st.Xr, {-0.05, 0, 0});
  ExpectMatrix(st.CovP, {0.5, 0, 0, 0, 2.0 / 3, -1.0 / 3, 0, -1.0 / 3, 2.0 / 3});
  // The grids show the new covariance and the innovation (0.1, 0).
  EXPECT_EQ(con.Grid(GridId::StringGrid_covP).Cell(0, 0), "5.00E-01");
  EXPECT_EQ(con.Grid(GridId::StringGrid_covP).Cell(2, 1), "-3.33E-01");
  EXPECT_EQ(con.Grid(GridId::StringGridDebug).Cell(1, 1), "1.00E-01");
  EXPECT_EQ(con.Grid(GridId::StringGridDebug).Cell(1, 2), "0.00E+00");
  // Neither the pose displays nor Xr_Last move.
  EXPECT_TRUE(con.Kept().shows.empty());
  ExpectMatrix(st.Xr_Last, {0, 0, 0});
}

// Predicted 3.1 rad, measured −3.1 rad: the innovation is 2π − 6.2, not −6.2.
TEST_F(Correction, BearingInnovationIsWrapped) {
  const double predicted = 3.1;
  Beacon(1, std::cos(predicted), std::sin(predicted), 1, -3.1);
  est.EKF_Update(1);
  const double innovation = std::stod(con.Grid(GridId::StringGridDebug).Cell(1, 2));
  EXPECT_NEAR(innovation, 2 * kPi - 6.2, 1e-3);
}

// With "Use Last State" the numerators come from Xr_Last; DBeacon, its square and the
// innovation come from Xr.
TEST_F(Correction, UseLastStateSplitsNumeratorsFromTheRange) {
  Set(st.Xr, {0, 0, 0});
  Set(st.Xr_Last, {-1, 1, 0.3});
  Beacon(2, 2, 0, 2.5, 0.1);
  con.Set(Switch::CB_UseLast, true);
  est.EKF_Update(2);
  const double dx = 3, dy = -1, r = 2;  // beacon − Xr_Last; range from Xr
  ExpectMatrix(st.Grad_H_X, {-dx / r, -dy / r, 0, dy / (r * r), -dx / (r * r), -1});
  EXPECT_EQ(con.Grid(GridId::StringGridDebug).Cell(1, 1), "5.00E-01");  // 2.5 − 2
  EXPECT_EQ(con.Grid(GridId::StringGridDebug).Cell(1, 2), "1.00E-01");  // 0.1 − 0
}

// The second beacon of a cycle starts from the Xr and CovP the first one left.
TEST_F(Correction, TwoBeaconsChain) {
  Set(st.Xr, {0.2, -0.1, 0.4});
  Beacon(1, 2, 1, 2.0, 0.1);
  Beacon(2, -1, 2, 2.4, 1.7);
  TState alone = st;
  Estimator(alone, con).EKF_Update(2);

  est.EKF_Update(1);
  TState after_first = st;
  Estimator(after_first, con).EKF_Update(2);
  est.EKF_Update(2);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(st.Xr.GetV(i, 0), after_first.Xr.GetV(i, 0));
    EXPECT_NE(st.Xr.GetV(i, 0), alone.Xr.GetV(i, 0));
    for (int j = 0; j < 3; ++j) EXPECT_EQ(st.CovP.GetV(i, j), after_first.CovP.GetV(i, j));
  }
  EXPECT_LT(st.CovP.GetV(0, 0), alone.CovP.GetV(0, 0));  // two beacons know more than one
}

TEST_F(Correction, HeadingIsLeftUnwrapped) {
  Set(st.Xr, {0, 0, 3.1});
  st.CovP = Mzeros(3, 3);
  st.CovP.SetV(2, 2, 1);
  st.CovR = Mzeros(2, 2);
  st.CovR.SetV(0, 0, 1);
  st.CovR.SetV(1, 1, 1e-12);  // the bearing is trusted: the heading takes the whole innovation
  Beacon(1, 1, 0, 1, NormalizeAngle(-3.1 - 0.1));
  est.EKF_Update(1);
  EXPECT_NEAR(st.Xr.GetV(2, 0), 3.2, 1e-9);
}

// A singular S stops the correction after the Jacobian: everything else stays.
TEST_F(Correction, SingularInnovationCovarianceChangesOnlyTheJacobian) {
  struct Case {
    const char* name;
    bool zero_covariances;  // all-zero S: division by zero
  };
  for (const Case& k : {Case{"singular S", false}, Case{"all-zero S", true}}) {
    SCOPED_TRACE(k.name);
    SetUp();
    Set(st.Xr, {0.5, 0.5, 0.2});
    st.CovP = Mzeros(3, 3);
    st.CovR = Mzeros(2, 2);
    if (!k.zero_covariances) st.CovP.SetV(0, 0, 1);  // S = [[1, 0], [0, 0]]
    Beacon(1, 1.5, 0.5, 1.2, 0);
    con.Grid(GridId::StringGrid_covP).SetCell(0, 0, "before");
    if (k.zero_covariances) {
      EXPECT_THROW(est.EKF_Update(1), EFloatError);
    } else {
      EXPECT_THROW(est.EKF_Update(1), EMatrixError);
    }
    ExpectMatrix(st.Grad_H_X, {-1, 0, 0, 0, -1, -1});
    ExpectMatrix(st.Xr, {0.5, 0.5, 0.2});
    EXPECT_EQ(st.CovP.GetV(0, 0), k.zero_covariances ? 0 : 1);
    EXPECT_EQ(con.Grid(GridId::StringGrid_covP).Cell(0, 0), "before");
    EXPECT_EQ(con.Grid(GridId::StringGridDebug).Cell(1, 1), "");
  }
}

// Standing exactly on the beacon raises before anything changes; no NaN enters the state.
TEST_F(Correction, RobotOnTheBeaconRaisesBeforeAnyWrite) {
  struct Case {
    const char* name;
    bool use_last;
    const char* message;
  };
  const Case cases[] = {{"same reference", false, "Invalid floating point operation"},
                        {"Use Last State elsewhere", true, "Division by zero"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SetUp();
    Set(st.Xr, {1, 2, 0.5});
    Set(st.Xr_Last, {0.9, 2, 0.5});
    con.Set(Switch::CB_UseLast, k.use_last);
    Beacon(3, 1, 2, 0.01, 0.3);
    try {
      est.EKF_Update(3);
      ADD_FAILURE() << "no error";
    } catch (const EFloatError& e) {
      EXPECT_STREQ(e.what(), k.message);
    }
    ExpectMatrix(st.Grad_H_X, {0, 0, 0, 0, 0, -1});
    ExpectMatrix(st.Xr, {1, 2, 0.5});
    ExpectMatrix(st.CovP, {1, 0, 0, 0, 1, 0, 0, 0, 1});
  }
}

// A covariance grid of another size fails with the matrix type's own error.
TEST_F(Correction, CovarianceOfAnotherSizeRaisesTheMatrixError) {
  st.CovP = Meye(4);
  Beacon(1, 1, 0, 1, 0);
  try {
    est.EKF_Update(1);
    ADD_FAILURE() << "no error";
  } catch (const EMatrixError& e) {
    EXPECT_STREQ(e.what(), "Cannot multiply matrix (2,3) with matrix (4,4)");
  }
  ExpectMatrix(st.Xr, {0, 0, 0});
}

// The hand-written Jacobian equals central differences of the production measurement.
TEST(BeaconModel, JacobianMatchesFiniteDifferences) {
  const double bx = 1.3, by = -0.7;
  for (const Eigen::Vector3d& X : {Eigen::Vector3d(0.2, 0.4, 0.3), Eigen::Vector3d(-2, 1, -3.0),
                                   Eigen::Vector3d(1.2, -0.9, 2.9)}) {
    const double dx = bx - X(0), dy = by - X(1);
    const Eigen::Matrix<double, 2, 3> H = BeaconJacobian(dx, dy, std::hypot(dx, dy));
    const double h = 1e-6;
    for (int j = 0; j < 3; ++j) {
      Eigen::Vector3d hi = X, lo = X;
      hi(j) += h;
      lo(j) -= h;
      const Eigen::Vector2d d = BeaconMeasurement(hi, bx, by) - BeaconMeasurement(lo, bx, by);
      EXPECT_NEAR(H(0, j), d(0) / (2 * h), 1e-7) << j;
      EXPECT_NEAR(H(1, j), NormalizeAngle(d(1)) / (2 * h), 1e-7) << j;
    }
  }
}

}  // namespace
}  // namespace pellox
