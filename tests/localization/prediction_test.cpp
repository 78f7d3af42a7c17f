/*
 * Checks the prediction half of the filter, EKF_MotionModel, from encoder ticks to pose,
 * Jacobians, covariance and displays. StepOdometry turns the tick counts into a travel D and a
 * turn Delta_Theta, with optional slippage inside a time window; the motion model then moves Xr,
 * keeps the old pose in Xr_Last and propagates CovP with the Jacobians it has just filled. All of
 * it passes through the shared TState, so the tests set inputs there, call the model and read the
 * results back. Geometry that gives a step that is not finite must throw before any of this state
 * changes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "common/errors.h"
#include "common/geometry.h"
#include "common/memory_console.h"
#include "localization/estimator.h"
#include "localization/motion_model.h"

namespace pellox {
namespace {

constexpr double kTm = 0.04105;  // m per tick
constexpr double kWd = 0.188;    // m

// The console keeps a transcript, read through Kept() to see which boxes were asked and what was
// shown.
struct Prediction : ::testing::Test {
  TState st;
  MemoryConsole con{{.transcript = true}};
  Estimator est{st, con};
  void SetUp() override {
    est.SetUp();
    st.ToMetres = kTm;
    st.WheelDist = kWd;
    // The window includes its start and excludes its end, so 1..1 contains no time at all.
    st.Tini_Slip = 1;  // the form's empty window
    st.Tend_Slip = 1;
    st.Slippage = 10;
  }
  // Sets the estimate only; Xr_Last and CovP keep what they had.
  void Pose(double x, double y, double th) {
    st.Xr.SetV(0, 0, x);
    st.Xr.SetV(1, 0, y);
    st.Xr.SetV(2, 0, th);
  }
};

// D and Delta_Theta of one step, seen through the pose they move.
TEST_F(Prediction, OdometryTable) {
  struct Case {
    const char* name;
    int32_t left, right;
    double time;
    bool slip_box;
    double tini, tend;
    double D, Delta_Theta;  // expected, in ticks·ToMetres and ticks·ToMetres/WheelDist
  };
  // D is the mean of the ticks and Delta_Theta is right minus left: -4 and -2 give -3 and 2.
  // Slipping multiplies the left ticks by Slippage: 10 becomes 100, so D is (100 + 10) / 2 = 55
  // and the turn is 10 - 100 = -90.
  const Case cases[] = {
      {"standing still", 0, 0, 0.05, true, 1, 2, 0, 0},
      {"straight", 7, 7, 0.05, false, 1, 2, 7, 0},
      {"turn on the spot", -3, 3, 0.05, false, 1, 2, 0, 6},
      {"backward left curve", -4, -2, 0.05, false, 1, 2, -3, 2},
      {"slipping at its start", 10, 10, 1, true, 1, 2, 55, -90},
      {"just before its end", 10, 10, 1.95, true, 1, 2, 55, -90},
      {"at its end: plain", 10, 10, 2, true, 1, 2, 10, 0},
      {"before its start: plain", 10, 10, 0.95, true, 1, 2, 10, 0},
      {"box unticked: plain", 10, 10, 1, false, 1, 2, 10, 0},
      {"form default 1..1 never slips", 10, 10, 1, true, 1, 1, 10, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    st.OdoLeft = k.left;
    st.OdoRight = k.right;
    st.Time = k.time;
    st.Tini_Slip = k.tini;
    st.Tend_Slip = k.tend;
    con.Set(Switch::CB_Slippage, k.slip_box);
    // Reading the step does not use up the ticks, so EKF_MotionModel below works on the same step.
    const OdometryStep s = est.StepOdometry();
    EXPECT_DOUBLE_EQ(s.D, k.D * kTm);
    EXPECT_NEAR(s.Delta_Theta, k.Delta_Theta * kTm / kWd, 1e-15);

    const double th = 0.3;
    Pose(1, 2, th);
    est.EKF_MotionModel();
    // The robot travels along the heading halfway through the turn.
    const double mid = th + s.Delta_Theta / 2;
    EXPECT_DOUBLE_EQ(st.Xr.GetV(0, 0), 1 + s.D * std::cos(mid));
    EXPECT_DOUBLE_EQ(st.Xr.GetV(1, 0), 2 + s.D * std::sin(mid));
    // The slipping cases turn by about -19.65 rad, so the wrap has to take out several turns: 0.3
    // - 19.65 + 3 * k2Pi is about -0.50.
    EXPECT_NEAR(st.Xr.GetV(2, 0), NormalizeAngle(th + s.Delta_Theta), 1e-12);
    EXPECT_EQ(st.Xr_Last.GetV(0, 0), 1);
    EXPECT_EQ(st.Xr_Last.GetV(2, 0), th);
  }
}

TEST_F(Prediction, SlippageBoxIsAskedOnlyInsideTheWindow) {
  st.Tini_Slip = 1;
  st.Tend_Slip = 2;
  const int box = static_cast<int>(Switch::CB_Slippage);
  // Before the window, exactly at its end and after it: the box must not be asked.
  for (double t : {0.5, 2.0, 3.0}) {
    st.Time = t;
    est.EKF_MotionModel();
  }
  EXPECT_EQ(con.Kept().checks[box], 0);
  st.Time = 1.5;
  est.EKF_MotionModel();
  EXPECT_EQ(con.Kept().checks[box], 1);
}

TEST_F(Prediction, TickSumAndDifferenceAreExactIntegers) {
  // The sum is -1 and the difference 4294967295, which does not fit in int32_t, so the arithmetic
  // has to be done in a wider type.
  st.OdoLeft = std::numeric_limits<int32_t>::min();
  st.OdoRight = std::numeric_limits<int32_t>::max();
  const OdometryStep s = est.StepOdometry();
  EXPECT_DOUBLE_EQ(s.D, -0.5 * kTm);
  EXPECT_DOUBLE_EQ(s.Delta_Theta, 4294967295.0 * kTm / kWd);
}

TEST_F(Prediction, HeadingCrossingPiIsWrapped) {
  st.ToMetres = 0.05;
  st.WheelDist = 1;
  st.OdoLeft = -1;
  st.OdoRight = 1;  // Delta_Theta = 0.1
  Pose(0, 0, 3.1);
  est.EKF_MotionModel();
  // 3.1 + 0.1 = 3.2 lies beyond kPi and comes back as about -3.083.
  EXPECT_NEAR(st.Xr.GetV(2, 0), 3.2 - k2Pi, 1e-12);
}

TEST_F(Prediction, JacobiansUseTheAdvancedHeading) {
  // θ = 0 and Delta_Theta = 0.2: travel along 0.1 rad, Jacobians at φ = 0.3 rad.
  st.ToMetres = 0.1;
  st.WheelDist = 1;
  st.OdoLeft = 9;
  // From (9 + 11) / 2 * 0.1 and (11 - 9) * 0.1 / 1.
  st.OdoRight = 11;  // D = 1, Delta_Theta = 0.2
  est.EKF_MotionModel();
  EXPECT_DOUBLE_EQ(st.Xr.GetV(0, 0), std::cos(0.1));
  EXPECT_DOUBLE_EQ(st.Xr.GetV(1, 0), std::sin(0.1));
  // The angle is the new heading 0.2 plus half the turn, 0.1. As D is 1, the factor D does not
  // show here; in the second column of Grad_F_Q it appears as D / 2 = 0.5.
  EXPECT_DOUBLE_EQ(st.Grad_F_X.GetV(0, 2), -std::sin(0.3));
  EXPECT_DOUBLE_EQ(st.Grad_F_X.GetV(1, 2), std::cos(0.3));
  EXPECT_DOUBLE_EQ(st.Grad_F_Q.GetV(0, 0), std::cos(0.3));
  EXPECT_DOUBLE_EQ(st.Grad_F_Q.GetV(0, 1), -0.5 * std::sin(0.3));
  EXPECT_DOUBLE_EQ(st.Grad_F_Q.GetV(1, 0), std::sin(0.3));
  EXPECT_DOUBLE_EQ(st.Grad_F_Q.GetV(1, 1), 0.5 * std::cos(0.3));
}

// The production motion step f(pose, D, Delta_Theta).
std::array<double, 3> Move(std::array<double, 3> p, double D, double dth) {
  const Pose3 n = MotionStep(Pose3(p[0], p[1], p[2]), D, dth);
  return {n(0), n(1), n(2)};
}

// The hand-written Jacobians equal central finite differences of the motion model,
// taken at the pose after the step (where the filter evaluates them).
TEST_F(Prediction, JacobiansMatchFiniteDifferences) {
  st.OdoLeft = 5;
  st.OdoRight = 8;
  Pose(0.4, -1.2, 2.0);
  est.EKF_MotionModel();
  const OdometryStep s = est.StepOdometry();
  // Taken after the prediction on purpose: differences at the pose before the step would not match
  // the filter's Jacobians.
  const std::array<double, 3> at = {st.Xr.GetV(0, 0), st.Xr.GetV(1, 0), st.Xr.GetV(2, 0)};
  // Small enough for the error of the central difference, yet large enough that rounding, about
  // 1e-16 / 1e-6, stays well under the 1e-8 allowed.
  const double h = 1e-6;
  for (int j = 0; j < 3; ++j) {
    // One pose component is shifted at a time. The moved heading is about 3.31, past kPi by far
    // more than h, so a wrap would affect both sides alike.
    auto hi = at, lo = at;
    hi[j] += h;
    lo[j] -= h;
    const auto fh = Move(hi, s.D, s.Delta_Theta), fl = Move(lo, s.D, s.Delta_Theta);
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(st.Grad_F_X.GetV(i, j), (fh[i] - fl[i]) / (2 * h), 1e-8) << i << "," << j;
  }
  for (int j = 0; j < 2; ++j) {
    // Column 0 varies the travel, column 1 the turn.
    const double dD = j == 0 ? h : 0, dT = j == 1 ? h : 0;
    const auto fh = Move(at, s.D + dD, s.Delta_Theta + dT);
    const auto fl = Move(at, s.D - dD, s.Delta_Theta - dT);
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(st.Grad_F_Q.GetV(i, j), (fh[i] - fl[i]) / (2 * h), 1e-8) << i << "," << j;
  }
}

TEST_F(Prediction, StandingStillGrowsTheCovarianceByTheOdometryNoise) {
  const double Qd = 0.1, Qang = 0.05, th = 0.7;
  st.CovQ.SetV(0, 0, Qd);
  st.CovQ.SetV(1, 1, Qang);
  TDMatrix P0 = Mzeros(3, 3);
  const double p[3][3] = {{0.1, 0.02, 0.03}, {0.02, 0.2, 0.01}, {0.03, 0.01, 0.3}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) P0.SetV(r, c, p[r][c]);
  st.CovP = P0;
  Pose(0, 0, th);
  est.EKF_MotionModel();
  const double c = std::cos(th), s = std::sin(th);
  // With D = 0 the Jacobian by the pose is the identity, so the old covariance is carried over
  // unchanged. Qd then spreads along the heading in x and y, and Qang goes to the heading variance
  // alone.
  const double growth[3][3] = {
      {Qd * c * c, Qd * s * c, 0}, {Qd * s * c, Qd * s * s, 0}, {0, 0, Qang}};
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(st.CovP.GetV(r, k), p[r][k] + growth[r][k], 1e-15) << r << "," << k;
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(st.Grad_F_X.GetV(r, k), r == k ? 1 : 0);
}

TEST_F(Prediction, CovarianceIsFPFtPlusGQGt) {
  st.CovQ.SetV(0, 0, 0.1);
  st.CovQ.SetV(1, 1, 0.05);
  // Starting from the identity lets the expected value use Meye(3) for the old covariance, which
  // the prediction overwrites.
  st.CovP = Meye(3);
  st.OdoLeft = 3;
  st.OdoRight = 6;
  Pose(0.1, 0.2, -2.5);
  est.EKF_MotionModel();
  // Read after the call, since the prediction uses the Jacobians it fills for this very step.
  const TDMatrix& F = st.Grad_F_X;
  const TDMatrix& G = st.Grad_F_Q;
  const TDMatrix expected = (F * Meye(3)) * F.T() + (G * st.CovQ) * G.T();
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(st.CovP.GetV(r, c), expected.GetV(r, c), 1e-15);
}

TEST_F(Prediction, ShowsTheEstimateInTheScientificForm) {
  st.OdoLeft = 10;
  st.OdoRight = 10;
  Pose(0, 0, kPi / 2);
  est.EKF_MotionModel();
  // cos(kPi / 2) is about 6.1e-17 in a double rather than 0, and times 0.4105 m that gives this
  // text.
  EXPECT_EQ(con.Shown(Display::Edit_X), "2.51E-17");
  EXPECT_EQ(con.Shown(Display::Edit_Y), "4.11E-01");
  EXPECT_EQ(con.Shown(Display::Edit_theta), "9.00E+01");
  EXPECT_EQ(con.Grid(GridId::StringGrid_covP).Cell(0, 0),
            "");  // the covariance grid is not refreshed here
}

// A step that is not finite raises before anything changes.
TEST_F(Prediction, BadGeometryRaisesBeforeAnythingChanges) {
  struct Case {
    const char* name;
    double tm, wd;
    int32_t left, right;
    const char* message;
  };
  // A turn divides a nonzero number by 0, while equal ticks give 0 / 0, hence the different
  // messages. The last case overflows in 2e9 * 1e308, beyond the largest double of about 1.8e308.
  const Case cases[] = {
      {"WheelDist 0, turning", kTm, 0, 1, 2, "Division by zero"},
      {"WheelDist 0, straight", kTm, 0, 2, 2, "Invalid floating point operation"},
      {"WheelDist 0, still", kTm, 0, 0, 0, "Invalid floating point operation"},
      {"overflowing travel", 1e308, 1, 2000000000, 2000000000, "Floating point overflow"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    st.ToMetres = k.tm;
    st.WheelDist = k.wd;
    st.OdoLeft = k.left;
    st.OdoRight = k.right;
    Pose(1, 2, 3);
    // Differs from the pose (1, 2, 3), so copying Xr to Xr_Last too early would show.
    st.Xr_Last = Mzeros(3, 1);
    st.CovP = Meye(3);
    con.Kept().shows.clear();
    try {
      est.EKF_MotionModel();
      // Records the failure without leaving the test, so the state checks below still run.
      ADD_FAILURE() << "no error";
    } catch (const EFloatError& e) {
      EXPECT_STREQ(e.what(), k.message);
    }
    EXPECT_EQ(st.Xr.GetV(0, 0), 1);
    EXPECT_EQ(st.Xr.GetV(2, 0), 3);
    EXPECT_EQ(st.Xr_Last.GetV(0, 0), 0);
    EXPECT_EQ(st.CovP.GetV(0, 0), 1);
    // Still the entry written by SetUp, so the Jacobians too are filled only after the step has
    // been accepted.
    EXPECT_EQ(st.Grad_F_X.GetV(0, 2), 0);
    EXPECT_TRUE(con.Kept().shows.empty());
  }
}

}  // namespace
}  // namespace pellox
