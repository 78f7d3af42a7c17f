/*
 * Checks what Estimator::SetUp leaves in the shared TState and what Estimator::Reset then writes
 * there from seven texts and the StringGrid_Pini grid. SetUp has to come first, because it gives
 * the matrices the sizes and constant entries that the later calls rely on. Reset converts and
 * applies its inputs in a fixed order: x and y, heading with pose copies and displays, the two
 * CovQ entries, the two CovR entries, and last the grid into CovP. The last tests run one motion
 * step after a reset, to pin down which of the two wraps the heading.
 */
#include <gtest/gtest.h>

#include "common/errors.h"
#include "common/geometry.h"
#include "common/memory_console.h"
#include "localization/estimator.h"

namespace pellox {
namespace {

// The form's defaults of the "Kalman Filter" boxes.
ResetTexts FormDefaults() { return {"0", "0", "0", "0.1", "0.05", "0.0001", "0.001"}; }

// An ASSERT in a void helper leaves only the helper, so a wrong size skips the GetV calls that
// might be out of range, while the calling test runs on.
void ExpectMatrix(const TDMatrix& m, const std::vector<std::vector<double>>& rows) {
  ASSERT_EQ(m.NumRows(), static_cast<int>(rows.size()));
  for (size_t r = 0; r < rows.size(); ++r) {
    ASSERT_EQ(m.NumCols(), static_cast<int>(rows[r].size()));
    for (size_t c = 0; c < rows[r].size(); ++c)
      EXPECT_DOUBLE_EQ(m.GetV(r, c), rows[r][c]) << "(" << r << "," << c << ")";
  }
}

// Members are initialised in the order declared, so st and con must stay above est, which is built
// from them.
struct Fixture : ::testing::Test {
  TState st;
  MemoryConsole con;
  Estimator est{st, con};
  void SetUp() override {
    est.SetUp();
    // All nine cells need a number here, since Reset throws on an empty one.
    con.Grid(GridId::StringGrid_Pini)
        .Fill({{"0.1", "0.2", "0.3"}, {"0.2", "0.5", "0.6"}, {"0.3", "0.6", "0.9"}});
  }
};

using EstimatorSetUp = Fixture;

TEST_F(EstimatorSetUp, CreatesTheNineMatricesWithTheirConstantEntries) {
  ExpectMatrix(st.XSimul, {{0}, {0}, {0}});
  ExpectMatrix(st.Xr, {{0}, {0}, {0}});
  ExpectMatrix(st.Xr_Last, {{0}, {0}, {0}});
  ExpectMatrix(st.CovQ, {{0, 0}, {0, 0}});
  ExpectMatrix(st.CovR, {{0, 0}, {0, 0}});
  ExpectMatrix(st.CovP, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}});
  ExpectMatrix(st.Grad_F_X, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  // The last row says that a change of Delta_Theta moves the heading one for one and that travel
  // does not move it.
  ExpectMatrix(st.Grad_F_Q, {{0, 0}, {0, 0}, {0, 1}});
  ExpectMatrix(st.Grad_H_X, {{0, 0, 0}, {0, 0, -1}});
}

using EstimatorReset = Fixture;

TEST_F(EstimatorReset, FormDefaultsWithANumericGrid) {
  est.Reset(FormDefaults());
  ExpectMatrix(st.Xr, {{0}, {0}, {0}});
  // The noise texts land on the diagonals as typed, neither squared nor converted from degrees.
  ExpectMatrix(st.CovQ, {{0.1, 0}, {0, 0.05}});
  ExpectMatrix(st.CovR, {{0.0001, 0}, {0, 0.001}});
  ExpectMatrix(st.CovP, {{0.1, 0.2, 0.3}, {0.2, 0.5, 0.6}, {0.3, 0.6, 0.9}});
  EXPECT_EQ(con.Grid(GridId::StringGrid_covP).Cell(0, 0), "1.00E-01");
  // Cell takes the column first and then the row, the reverse of GetV.
  EXPECT_EQ(con.Grid(GridId::StringGrid_covP).Cell(2, 0), "3.00E-01");
  EXPECT_EQ(con.Grid(GridId::StringGrid_covP).Cell(1, 1), "5.00E-01");
  EXPECT_EQ(con.Grid(GridId::StringGrid_covP).Cell(2, 2), "9.00E-01");
  for (Display d : {Display::Edit_X, Display::Edit_Y, Display::Edit_theta, Display::Edit_Xsimul_x,
                    Display::Edit_Xsimul_y, Display::Edit_Xsimul_theta})
    EXPECT_EQ(con.Shown(d), "0") << Name(d);
  // The Jacobians are not the reset's business.
  ExpectMatrix(st.Grad_H_X, {{0, 0, 0}, {0, 0, -1}});
}

TEST_F(EstimatorReset, PoseGoesToEstimateLastAndSimulatedInTheGeneralForm) {
  ResetTexts t = FormDefaults();
  t.Edit_Xini = "1.5";
  t.Edit_Yini = "-0.25";
  t.Edit_Thetaini = "90";
  est.Reset(t);
  // Heading texts are degrees and the state holds radians, so "90" is stored as kPi / 2 and
  // displayed as 90 again.
  ExpectMatrix(st.Xr, {{1.5}, {-0.25}, {kPi / 2}});
  ExpectMatrix(st.Xr_Last, {{1.5}, {-0.25}, {kPi / 2}});
  ExpectMatrix(st.XSimul, {{1.5}, {-0.25}, {kPi / 2}});
  EXPECT_EQ(con.Shown(Display::Edit_X), "1.5");
  EXPECT_EQ(con.Shown(Display::Edit_Y), "-0.25");
  EXPECT_EQ(con.Shown(Display::Edit_theta), "90");
  EXPECT_EQ(con.Shown(Display::Edit_Xsimul_theta), "90");
}

// A bad text stops the reset at its conversion; what came before stays applied.
TEST_F(EstimatorReset, StopsAtABadTextKeepingTheStepsBefore) {
  // Listed in the order Reset applies its steps, so that `reached >= step` means the step was
  // done. With a bad Edit_Qang the case is kQd: CovQ(0, 0) is already 0.1 while CovQ(1, 1) is
  // still 0.
  enum Reached { kNothing, kXY, kDisplays, kQd, kCovQ, kRd, kCovR };
  struct Case {
    const char* name;
    void (*spoil)(ResetTexts&, MemoryConsole&);
    Reached reached;
  };
  // Each case spoils one input: "9O" ends in a letter, "0,05" has a decimal comma and "1e" lacks
  // its exponent digits.
  const Case cases[] = {
      {"Edit_Xini", [](ResetTexts& t, MemoryConsole&) { t.Edit_Xini = "x"; }, kNothing},
      {"Edit_Thetaini", [](ResetTexts& t, MemoryConsole&) { t.Edit_Thetaini = "9O"; }, kXY},
      {"Edit_Qd", [](ResetTexts& t, MemoryConsole&) { t.Edit_Qd = ""; }, kDisplays},
      {"Edit_Qang", [](ResetTexts& t, MemoryConsole&) { t.Edit_Qang = "0,05"; }, kQd},
      {"Edit_Rd", [](ResetTexts& t, MemoryConsole&) { t.Edit_Rd = "-"; }, kCovQ},
      {"Edit_Rang", [](ResetTexts& t, MemoryConsole&) { t.Edit_Rang = "1e"; }, kRd},
      {"grid cell",
       [](ResetTexts&, MemoryConsole& c) { c.Grid(GridId::StringGrid_Pini).SetCell(1, 2, ""); },
       kCovR},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A failed reset leaves its state half applied, so each case gets its own state, console and
    // estimator.
    TState s;
    MemoryConsole c;
    Estimator e(s, c);
    e.SetUp();
    c.Grid(GridId::StringGrid_Pini).Fill({{"1", "0", "0"}, {"0", "1", "0"}, {"0", "0", "1"}});
    // None of these values is 0, so an applied step can be told from the zeros left by SetUp.
    ResetTexts t = {"1", "2", "180", "0.1", "0.05", "0.0001", "0.001"};
    k.spoil(t, c);
    EXPECT_THROW(e.Reset(t), EConvertError);
    EXPECT_EQ(s.Xr.GetV(0, 0), k.reached >= kXY ? 1 : 0);
    EXPECT_EQ(s.Xr.GetV(1, 0), k.reached >= kXY ? 2 : 0);
    EXPECT_EQ(s.Xr.GetV(2, 0), k.reached >= kDisplays ? kPi : 0);
    EXPECT_EQ(s.Xr_Last.GetV(0, 0), k.reached >= kDisplays ? 1 : 0);
    EXPECT_EQ(s.XSimul.GetV(2, 0), k.reached >= kDisplays ? kPi : 0);
    EXPECT_EQ(c.Shown(Display::Edit_Xsimul_theta), k.reached >= kDisplays ? "180" : "");
    EXPECT_EQ(s.CovQ.GetV(0, 0), k.reached >= kQd ? 0.1 : 0);
    EXPECT_EQ(s.CovQ.GetV(1, 1), k.reached >= kCovQ ? 0.05 : 0);
    EXPECT_EQ(s.CovR.GetV(0, 0), k.reached >= kRd ? 0.0001 : 0);
    EXPECT_EQ(s.CovR.GetV(1, 1), k.reached >= kCovR ? 0.001 : 0);
    // Step 7 never completes here: CovP and its grid keep their contents.
    ExpectMatrix(s.CovP, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}});
    // The grid is still blank because the covariance is shown only after every cell has been
    // converted.
    EXPECT_EQ(c.Grid(GridId::StringGrid_covP).Cell(0, 0), "");
  }
}

TEST_F(EstimatorReset, TheFormsDefaultGridFailsAtStepSeven) {
  MemoryConsole fresh;  // row 0 "0.1", "0.2", "0.3", six empty cells
  // Works on the fixture's st, whose matrices est.SetUp has already made, so no second SetUp is
  // needed.
  Estimator e(st, fresh);
  EXPECT_THROW(e.Reset(FormDefaults()), EConvertError);
  EXPECT_EQ(st.CovR.GetV(1, 1), 0.001);
  // Cell "0.1" is valid, yet CovP stays 0: the matrix is replaced as a whole or not at all.
  EXPECT_EQ(st.CovP.GetV(0, 0), 0);
}

// The reset stores the heading unwrapped and shows it as typed; the first prediction
// (standing still) wraps it.
TEST_F(EstimatorReset, HeadingIsWrappedOnlyByTheFirstPrediction) {
  struct Case {
    const char* typed;
    double stored;
    const char* shown;
    double after_prediction;
  };
  // The wrapped range is (-kPi, kPi]: 270 degrees is 3 * kPi / 2, less k2Pi gives -kPi / 2, and
  // -180 comes out as +kPi.
  const Case cases[] = {
      {"270", 3 * kPi / 2, "270", -kPi / 2},
      {"-180", -kPi, "-180", kPi},
      {"180", kPi, "180", kPi},
      {"720", 4 * kPi, "720", 0},
  };
  // Needed even at rest, because a WheelDist of 0 makes the motion model throw.
  st.ToMetres = 0.04105;
  st.WheelDist = 0.188;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.typed);
    ResetTexts t = FormDefaults();
    t.Edit_Thetaini = k.typed;
    est.Reset(t);
    EXPECT_DOUBLE_EQ(st.Xr.GetV(2, 0), k.stored);
    EXPECT_EQ(con.Shown(Display::Edit_theta), k.shown);
    est.EKF_MotionModel();
    EXPECT_NEAR(st.Xr.GetV(2, 0), k.after_prediction, 1e-12);
  }
}

TEST_F(EstimatorReset, AnEnormousHeadingIsWrappedWithoutHanging) {
  st.ToMetres = 0.04105;
  st.WheelDist = 0.188;
  ResetTexts t = FormDefaults();
  // About 1.7e298 rad, where subtracting k2Pi once changes nothing in a double, so a loop of
  // subtractions would never end. Only the range is checked, as the exact angle has no meaning at
  // this size.
  t.Edit_Thetaini = "1e300";
  est.Reset(t);
  est.EKF_MotionModel();
  EXPECT_GT(st.Xr.GetV(2, 0), -kPi);
  EXPECT_LE(st.Xr.GetV(2, 0), kPi);
}

}  // namespace
}  // namespace pellox
