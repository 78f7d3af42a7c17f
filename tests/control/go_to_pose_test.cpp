#include "control/go_to_pose.h"

#include <gtest/gtest.h>

#include "common/geometry.h"
#include "common/memory_console.h"
#include "localization/estimator.h"

namespace pellox {
namespace {

struct GoTo : ::testing::Test {
  TState st;
  MemoryConsole con{{.transcript = true}};
  GoToPose gtp{st, con};
  void SetUp() override {
    Estimator(st, con).SetUp();
    st.MAX_ETF = 0.2;
    st.HIST_ETF = 0.1;
    st.DIST_DA = 0.5;
    st.TOL_FINDIST = 0.05;
    st.THETA_DA = 0.3;
    st.TOL_FINTHETA = 0.05;
    st.DIST_NEWPOSE = 1;
    st.THETA_NEWPOSE = 0.5;
    st.VEL_ANG_NOM = 0.4;
    st.VEL_ANG_DA = 0.25;
    st.VEL_LIN_NOM = 3;
    st.VEL_LIN_DA = 1;
    st.GAIN_FWD = 2;
    st.GAIN_DA = 0.5;
  }
  void Pose(double x, double y, double th) {
    st.Xr.SetV(0, 0, x);
    st.Xr.SetV(1, 0, y);
    st.Xr.SetV(2, 0, th);
  }
};

// One row per condition of the transition table, the thresholds themselves included
// (every comparison is strict). Errors: heading toward the point, distance, final heading.
TEST_F(GoTo, TransitionTable) {
  struct Case {
    int from;
    double ang, dist, fin;
    int to;
  };
  const Case cases[] = {
      {ROTATION, 0.19, 3, 1, GO_FORWARD},
      {ROTATION, -0.19, 3, 1, GO_FORWARD},
      {ROTATION, 0.2, 3, 1, ROTATION},  // abs(Error_Ang) = MAX_ETF stays
      {ROTATION, 1, 0.04, 1, FINAL_ROT},
      {ROTATION, 1, 0.05, 1, ROTATION},      // Error_Dist = TOL_FINDIST is not reached
      {ROTATION, 0.1, 0.01, 1, GO_FORWARD},  // first condition wins
      {GO_FORWARD, 1, 0.04, 1, FINAL_ROT},
      {GO_FORWARD, 1, 0.05, 1, DE_ACCEL},
      {GO_FORWARD, 1, 0.5, 1, ROTATION},     // Error_Dist = DIST_DA drives on; the heading rules
      {GO_FORWARD, 0.25, 3, 1, GO_FORWARD},  // between MAX_ETF and MAX_ETF + HIST_ETF
      {GO_FORWARD, -0.3, 3, 1, GO_FORWARD},  // exactly MAX_ETF + HIST_ETF
      {GO_FORWARD, -0.31, 3, 1, ROTATION},
      {DE_ACCEL, 3, 0.04, 3, FINAL_ROT},
      {DE_ACCEL, 3, 0.3, 3, DE_ACCEL},  // no heading test here
      {DE_ACCEL, 0, 1, 0, DE_ACCEL},    // Error_Dist = DIST_NEWPOSE does not start over
      {DE_ACCEL, 0, 1.01, 0, ROTATION},
      {FINAL_ROT, 3, 0.01, 0.29, DEACCEL_FINAL_ROT},
      {FINAL_ROT, 3, 0.01, -0.3, FINAL_ROT},
      {FINAL_ROT, 3, 1.01, 0.1, DEACCEL_FINAL_ROT},  // heading first
      {FINAL_ROT, 3, 1.01, 0.3, ROTATION},
      {DEACCEL_FINAL_ROT, 3, 0.01, -0.04, STOP},
      {DEACCEL_FINAL_ROT, 3, 0.01, 0.05, DEACCEL_FINAL_ROT},
      {DEACCEL_FINAL_ROT, 3, 1.01, 0.1, ROTATION},
      {DEACCEL_FINAL_ROT, 3, 0.01, 0.5, DEACCEL_FINAL_ROT},  // = THETA_NEWPOSE stays
      {DEACCEL_FINAL_ROT, 3, 0.01, -0.51, ROTATION},
      {DEACCEL_FINAL_ROT, 3, 2, 0.01, STOP},  // heading first
      {STOP, 3, 1, 0.5, STOP},
      {STOP, 3, 1.01, 0, ROTATION},
      {STOP, 0, 0, -0.51, ROTATION},
  };
  for (const Case& k : cases) {
    PoseErrors e;
    e.Error_Ang = k.ang;
    e.Error_Dist = k.dist;
    e.Error_FinalRot = k.fin;
    EXPECT_EQ(gtp.NextState(k.from, e), k.to)
        << StateName(k.from) << " ang=" << k.ang << " dist=" << k.dist << " fin=" << k.fin;
  }
}

// The velocities of the state after the step, from the errors of the step.
TEST_F(GoTo, VelocityTable) {
  struct Case {
    int state;
    double x, y, th;  // estimated pose; destination (2, 0, 0.1 rad)
    double vlin, omega;
  };
  const double to_point = std::atan2(0 - 0.5, 2 - 1.9);  // from (1.9, 0.5)
  const Case cases[] = {
      {ROTATION, 0, 0, 1, 0, -0.4},  // destination to the right: clockwise
      {ROTATION, 0, 0, -1, 0, 0.4},
      {GO_FORWARD, 0, 0, 0.15, 3, 2 * -0.15},
      {DE_ACCEL, 1.7, 0, -0.1, 1, 0.5 * 0.1},
      {FINAL_ROT, 1.99, 0, 0.5, 0, -0.4},
      {DEACCEL_FINAL_ROT, 1.99, 0, 0.0, 0, 0.25},
      {STOP, 1.99, 0, 0.1, 0, 0},
      {DE_ACCEL, 1.9, 0.5, 0, 1, 0.5 * to_point},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(StateName(k.state));
    st.State = k.state;
    Pose(k.x, k.y, k.th);
    gtp.GotoXY(2, 0, 0.1);
    ASSERT_EQ(st.State, k.state);
    EXPECT_DOUBLE_EQ(st.Vlin, k.vlin);
    EXPECT_NEAR(st.Omega, k.omega, 1e-12);
  }
}

TEST_F(GoTo, ZeroHeadingErrorTurnsClockwiseThenDrives) {
  st.State = STOP;
  gtp.GotoXY(3, 0, 0);  // straight ahead, far
  EXPECT_EQ(st.State, ROTATION);
  EXPECT_EQ(st.Vlin, 0);
  EXPECT_EQ(st.Omega, -st.VEL_ANG_NOM);
  gtp.GotoXY(3, 0, 0);
  EXPECT_EQ(st.State, GO_FORWARD);
}

TEST_F(GoTo, AnErrorOfPiTurnsCounterClockwise) {
  st.State = ROTATION;
  gtp.GotoXY(-3, 0, 0);  // straight behind: Error_Ang = π
  EXPECT_EQ(st.Omega, st.VEL_ANG_NOM);
  st.State = FINAL_ROT;
  gtp.GotoXY(0, 0, kPi);  // at the point, final heading error π
  EXPECT_EQ(st.State, FINAL_ROT);
  EXPECT_EQ(st.Omega, st.VEL_ANG_NOM);
  gtp.GotoXY(0, 0, -kPi);  // -π wraps to +π as well
  EXPECT_EQ(st.Omega, st.VEL_ANG_NOM);
}

TEST_F(GoTo, OneTransitionPerCall) {
  // At the point with the heading toward it below MAX_ETF: GoForward first, then Final_Rot,
  // then (already at the final heading) DeAccel_Final_Rot, then Stop: one call each.
  Pose(0, 0, 0);
  st.State = ROTATION;
  const int expected[] = {GO_FORWARD, FINAL_ROT, DEACCEL_FINAL_ROT, STOP, STOP};
  for (int s : expected) {
    gtp.GotoXY(0.01, 0, 0);
    EXPECT_EQ(st.State, s);
  }
}

TEST_F(GoTo, StartedCloseToTheDestinationStaysStopped) {
  Pose(1, 1, 0.2);
  st.State = STOP;
  for (int i = 0; i < 5; ++i) {
    gtp.GotoXY(1.5, 1.5, 0.5);  // 0.71 m and 0.3 rad away: inside the new-pose limits
    EXPECT_EQ(st.State, STOP);
    EXPECT_EQ(st.Vlin, 0);
    EXPECT_EQ(st.Omega, 0);
  }
}

TEST_F(GoTo, DisplaysShowErrorsAndTheStateTheCallBeganIn) {
  gtp.GotoXY(3, 4, kPi / 2);
  EXPECT_TRUE(con.Kept().shows.empty());  // CBShowTrajData unticked
  con.Set(Switch::CBShowTrajData, true);
  Pose(0, 0, 0);
  st.State = STOP;
  gtp.GotoXY(0, 4, kPi / 2);
  EXPECT_EQ(st.State, ROTATION);
  EXPECT_EQ(con.Shown(Display::Ed_state), "Stop");
  EXPECT_EQ(con.Shown(Display::Ed_ErrorDist), "4");
  EXPECT_EQ(con.Shown(Display::Ed_ErrorAng), "90");
  EXPECT_EQ(con.Shown(Display::Ed_ErrorFinalAng), "90");
  gtp.GotoXY(0, 4, kPi / 2);
  EXPECT_EQ(con.Shown(Display::Ed_state), "Rotation");
}

TEST_F(GoTo, AnEnormousDestinationHeadingDoesNotHang) {
  st.State = STOP;
  gtp.GotoXY(0, 0, 1e300);
  EXPECT_GE(st.State, ROTATION);
}

}  // namespace
}  // namespace pellox
