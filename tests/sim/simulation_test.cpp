#include "sim/simulation.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/errors.h"
#include "common/geometry.h"
#include "common/memory_console.h"
#include "localization/estimator.h"

namespace pellox {
namespace {

struct Sim : ::testing::Test {
  TState st;
  MemoryConsole con{{.transcript = true}};
  Estimator est{st, con};
  Simulation sim{st, con};
  void SetUp() override {
    est.SetUp();
    st.ToMetres = 0.04105;
    st.WheelDist = 0.188;
    st.VALID_BEACON = 0.2;
    st.BeaconPos[1] = {2, 0};
    st.BeaconPos[2] = {0, 1.5};
    st.BeaconPos[3] = {-1, -1};
  }
  static void Pose(TDMatrix& m, double x, double y, double th) {
    m.SetV(0, 0, x);
    m.SetV(1, 0, y);
    m.SetV(2, 0, th);
  }
};

// Without noise the simulated robot follows the commands exactly, its measurements are
// exact and, with the estimate on the truth, every beacon is accepted where it stands.
TEST_F(Sim, WithoutNoiseFollowsTheCommandsAndAcceptsEveryBeacon) {
  st.OdoLeft = st.OdoRight = 5;
  sim.SimulateMotion();
  EXPECT_DOUBLE_EQ(st.XSimul.GetV(0, 0), 5 * 0.04105);
  EXPECT_EQ(st.XSimul.GetV(1, 0), 0);
  EXPECT_EQ(con.Shown(Display::Edit_Xsimul_x), "2.05E-01");
  st.OdoLeft = -2;
  st.OdoRight = 2;
  sim.SimulateMotion();
  EXPECT_NEAR(st.XSimul.GetV(2, 0), 4 * 0.04105 / 0.188, 1e-15);
  EXPECT_EQ(con.Shown(Display::Edit_Xsimul_theta), "5.00E+01");

  for (int i = 0; i < 3; ++i) st.Xr.SetV(i, 0, st.XSimul.GetV(i, 0));
  sim.ValidateSimulMeas();
  for (int i = 1; i <= 3; ++i) {
    const TClusterPos& C = st.BeaconCluster[i];
    EXPECT_EQ(C.N, 1) << i;
    EXPECT_NEAR(C.X, st.BeaconPos[i].X, 1e-12) << i;
    EXPECT_NEAR(C.Y, st.BeaconPos[i].Y, 1e-12) << i;
  }
}

// Noise is added per cycle: a robot at rest still wanders.
TEST_F(Sim, RobotAtRestWandersUnderNoise) {
  st.ODO_STD_DIST_NOISE = 0.01;
  st.ODO_STD_ANG_NOISE = 0.03;
  for (int i = 0; i < 3; ++i) sim.SimulateMotion();
  EXPECT_NE(st.XSimul.GetV(0, 0), 0);
  EXPECT_NE(st.XSimul.GetV(2, 0), 0);
}

// Draw order: per beacon the range draw, then the bearing draw; motion takes travel, then turn.
TEST_F(Sim, DrawsComeInTheDocumentedOrder) {
  st.BEACON_STD_DIST_NOISE = 0.3;
  st.BEACON_STD_ANG_NOISE = 0.2;
  st.ODO_STD_DIST_NOISE = 0.01;
  st.ODO_STD_ANG_NOISE = 0.02;
  NoiseGenerator replay;
  sim.ValidateSimulMeas();
  for (int i = 1; i <= 3; ++i) {
    const TPos& B = st.BeaconPos[i];
    EXPECT_DOUBLE_EQ(st.BeaconCluster[i].Dist, Dist(B.X, B.Y) + replay.Gauss(0.3)) << i;
    EXPECT_NEAR(st.BeaconCluster[i].Ang, NormalizeAngle(std::atan2(B.Y, B.X) + replay.Gauss(0.2)),
                1e-12)
        << i;
  }
  sim.SimulateMotion();
  const double D = replay.Gauss(0.01), turn = replay.Gauss(0.02);
  EXPECT_DOUBLE_EQ(st.XSimul.GetV(0, 0), D * std::cos(turn / 2));
  EXPECT_DOUBLE_EQ(st.XSimul.GetV(2, 0), turn);
}

// The gate is strict, VALID_BEACON ≤ 0 rejects everything, and a rejected beacon keeps its
// fresh range and bearing with N, X and Y at 0.
TEST_F(Sim, GateIsStrict) {
  struct Case {
    double valid;
    int accepted;  // N of beacon 1, placed exactly 0.5 m from where it stands
  };
  const Case cases[] = {{0.5, 0}, {0.5000001, 1}, {0, 0}, {-1, 0}};
  Pose(st.Xr, 0.5, 0, 0);  // the estimate 0.5 m ahead of the truth at the origin
  for (const Case& k : cases) {
    SCOPED_TRACE(k.valid);
    st.VALID_BEACON = k.valid;
    sim.ValidateSimulMeas();
    const TClusterPos& C = st.BeaconCluster[1];
    EXPECT_EQ(C.N, k.accepted);
    EXPECT_EQ(C.Dist, 2);
    EXPECT_EQ(C.Ang, 0);
    EXPECT_EQ(C.X, k.accepted ? 2.5 : 0);
    EXPECT_EQ(C.Y, 0);
  }
}

// With "Use Last State" the gate is judged from Xr_Last, the placement stored from Xr.
TEST_F(Sim, UseLastStateJudgesFromTheLastPose) {
  con.Set(Switch::CB_UseLast, true);
  Pose(st.Xr_Last, 0, 0, 0);  // on the truth: accepted
  Pose(st.Xr, 0.1, 0.3, 0);   // 0.32 m off: would be rejected
  sim.ValidateSimulMeas();
  const TClusterPos& C = st.BeaconCluster[1];
  EXPECT_EQ(C.N, 1);
  EXPECT_DOUBLE_EQ(C.X, 2.1);
  EXPECT_DOUBLE_EQ(C.Y, 0.3);
  con.Set(Switch::CB_UseLast, false);
  sim.ValidateSimulMeas();
  EXPECT_EQ(st.BeaconCluster[1].N, 0);
}

TEST_F(Sim, ViewBeaconsLogsTwoLinesPerBeacon) {
  con.Set(Switch::CB_ViewBeacons, true);
  sim.ValidateSimulMeas();
  ASSERT_EQ(con.Kept().log.size(), 6u);
  EXPECT_EQ(con.Kept().log[0], "[1]  2 :  0 (1)\r\n");
  EXPECT_EQ(con.Kept().log[1], "Dist:  2  Ang:  0\r\n");
  EXPECT_EQ(con.Kept().log[3], "Dist: 1.5  Ang: 90\r\n");
}

TEST_F(Sim, WheelDistanceZeroRaisesAndKeepsThePose) {
  st.WheelDist = 0;
  st.OdoLeft = 1;
  Pose(st.XSimul, 1, 2, 0.5);
  EXPECT_THROW(sim.SimulateMotion(), EFloatError);
  EXPECT_EQ(st.XSimul.GetV(0, 0), 1);
  EXPECT_EQ(st.XSimul.GetV(2, 0), 0.5);
}

}  // namespace
}  // namespace pellox
