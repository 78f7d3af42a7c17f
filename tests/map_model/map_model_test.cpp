#include "map_model/map_model.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/memory_console.h"
#include "control/robot_core.h"
#include "localization/beacon_association.h"

namespace pellox {
namespace {

std::array<double, 9> Cov(double pxx, double pxy, double pyy, double ptt = 0) {
  return {pxx, pxy, 0, pxy, pyy, 0, 0, 0, ptt};
}

TEST(PositionEllipse95, AxesAndDirectionForKnownCovariances) {
  const double k = std::sqrt(5.991);
  struct Case {
    const char* name;
    std::array<double, 9> CovP;
    double major, minor, angle;
  } cases[] = {
      // Axis-aligned: σx = 0.2, σy = 0.1.
      {"along x", Cov(0.04, 0, 0.01), 0.2 * k, 0.1 * k, 0},
      {"along y", Cov(0.01, 0, 0.04), 0.2 * k, 0.1 * k, M_PI / 2},
      // Eigenvalues 0.04 and 0.01 with the major axis at 45°.
      {"diagonal", Cov(0.025, 0.015, 0.025), 0.2 * k, 0.1 * k, M_PI / 4},
      {"anti-diagonal", Cov(0.025, -0.015, 0.025), 0.2 * k, 0.1 * k, -M_PI / 4},
      {"circle", Cov(0.09, 0, 0.09), 0.3 * k, 0.3 * k, 0},
      // A damaged covariance: the negative eigenvalue counts as 0.
      {"indefinite", Cov(0.01, 0.02, 0.01), std::sqrt(0.03) * k, 0, M_PI / 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Ellipse e = PositionEllipse95(c.CovP);
    ASSERT_TRUE(e.valid);
    EXPECT_NEAR(e.major, c.major, 1e-12);
    EXPECT_NEAR(e.minor, c.minor, 1e-12);
    EXPECT_NEAR(e.angle, c.angle, 1e-12);
  }
  EXPECT_FALSE(PositionEllipse95(Cov(NAN, 0, 1)).valid);
}

TEST(HeadingHalfWedge95, IsTwoSigmaAndBounded) {
  EXPECT_NEAR(HeadingHalfWedge95(Cov(0, 0, 0, 0.01)), 1.959964 * 0.1, 1e-12);
  EXPECT_DOUBLE_EQ(HeadingHalfWedge95(Cov(0, 0, 0, 100)), M_PI);
  EXPECT_LT(HeadingHalfWedge95(Cov(0, 0, 0, -1)), 0);
}

TEST(PathBuffer, SkipsStandstillAndDropsTheOldestHalfWhenFull) {
  PathBuffer p(/*capacity=*/10, /*min_step=*/0.01);
  EXPECT_TRUE(p.Add(0, 0));
  EXPECT_FALSE(p.Add(0.005, 0));  // standing still
  EXPECT_FALSE(p.Add(NAN, 0));
  for (int i = 1; i < 10; ++i) EXPECT_TRUE(p.Add(i, 0));
  EXPECT_EQ(p.Size(), 10u);
  EXPECT_FALSE(p.Trimmed());
  EXPECT_TRUE(p.Add(10, 0));
  EXPECT_TRUE(p.Trimmed());
  ASSERT_EQ(p.Size(), 6u);
  EXPECT_EQ(p.Points().front().X, 5);
  EXPECT_EQ(p.Points().back().X, 10);
}

TEST(MapModel, RaysOfTheLastCorrectionPlaceEachBeacon) {
  MapModel m;
  CycleRecord r;
  r.Xr = {1, 2, M_PI / 2};
  r.Simulation = true;
  r.XSimul = {1.1, 2, M_PI / 2};
  r.Corrected = true;
  auto& b1 = r.Beacons[1];
  b1.Measured = b1.Fused = true;
  b1.From = {1, 2, M_PI / 2};
  b1.Cluster.Dist = 3;
  b1.Cluster.Ang = -M_PI / 2;  // straight to the right of a robot facing +y: +x
  auto& b3 = r.Beacons[3];
  b3.Measured = true;
  b3.From = {1, 2, M_PI / 2};
  b3.Cluster.Dist = 2;
  b3.Cluster.Ang = 0;  // ahead: +y
  m.Add(r);
  ASSERT_EQ(m.Rays().size(), 2u);
  EXPECT_EQ(m.Rays()[0].beacon, 1);
  EXPECT_TRUE(m.Rays()[0].accepted);
  EXPECT_NEAR(m.Rays()[0].to.X, 4, 1e-12);
  EXPECT_NEAR(m.Rays()[0].to.Y, 2, 1e-12);
  EXPECT_EQ(m.Rays()[1].beacon, 3);
  EXPECT_FALSE(m.Rays()[1].accepted);
  EXPECT_NEAR(m.Rays()[1].to.X, 1, 1e-12);
  EXPECT_NEAR(m.Rays()[1].to.Y, 4, 1e-12);
  EXPECT_EQ(m.Estimated().Size(), 1u);
  EXPECT_EQ(m.Simulated().Size(), 1u);
  // A cycle without a correction keeps the rays; the next correction replaces them.
  r.Corrected = false;
  r.Xr = {1, 3, 0};
  m.Add(r);
  EXPECT_EQ(m.Rays().size(), 2u);
  EXPECT_EQ(m.Estimated().Size(), 2u);
  r.Corrected = true;
  r.Beacons = {};
  m.Add(r);
  EXPECT_TRUE(m.Rays().empty());
}

}  // namespace
}  // namespace pellox

namespace pellox {
namespace {

// GIVEN a correction on the real robot whose revolution saw beacon 1 only, and one in
// simulation whose three measurements all fell outside the gate,
// WHEN the control cycle's record reaches the map,
// THEN the robot's cycle draws and counts only the beacon measured (no ray towards the origin
// for the two it did not see), and the simulated one draws and counts its three rejections.
TEST(MapRays, OnlyMeasuredBeaconsAreDrawnAndCounted) {
  struct Case {
    const char* name;
    bool simulation;
    int rays, accepted, rejected;
  } cases[] = {{"real robot, one beacon seen", false, 1, 1, 0},
               {"simulation, three rejected", true, 3, 0, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TState st;
    MemoryConsole con;
    RobotCore core(st, con);
    core.SetUpEstimator();
    st.ToMetres = 0.04105;
    st.WheelDist = 0.188;
    st.VALID_BEACON = 0.2;
    st.BeaconPos[1] = {1, 0};
    st.BeaconPos[2] = {0, 1.5};
    st.BeaconPos[3] = {-1, -1};
    for (int i = 0; i < 3; ++i) {
      st.CovP.SetV(i, i, 0.01);
      if (i < 2) st.CovR.SetV(i, i, 0.01);
    }
    con.Set(Switch::CB_Simulation, c.simulation);
    for (Box b : {Box::Edit_time, Box::Edit_time1, Box::Ed_VlinManual, Box::Ed_OmegaManual,
                  Box::Ed_VlinManual1, Box::Ed_OmegaManual1})
      con.Set(b, "0");  // manual mode, standing
    if (c.simulation) {
      st.Xr.SetV(1, 0, 0.6);  // 0.6 m from the simulated robot: every beacon is rejected
    } else {
      // As the scan processing leaves them: beacon 1 seen; 2 and 3 not (N = 0, placed at
      // the origin, so range and bearing point there).
      st.Xr.SetV(0, 0, 0.3);
      st.Xr.SetV(1, 0, -0.2);
      st.BeaconCluster[1] = {0.98, 0.01, 0, 0, 12};
      for (int i = 1; i <= 3; ++i) SeenFrom(st.BeaconCluster[i], 0.3, -0.2, 0);
      ASSERT_GT(st.BeaconCluster[2].Dist, 0);
      st.Do_Update = true;
    }
    st.Count_LoopControl = 2;  // the simulation's next cycle corrects
    const CycleRecord rec = core.ControlLoop();
    ASSERT_TRUE(rec.Corrected);
    EXPECT_EQ(rec.Rejected, c.rejected);
    MapModel map;
    map.Add(rec);
    ASSERT_EQ(static_cast<int>(map.Rays().size()), c.rays);
    int accepted = 0;
    for (const BeaconRay& r : map.Rays()) {
      accepted += r.accepted;
      if (!c.simulation) {
        EXPECT_EQ(r.beacon, 1);
      }
    }
    EXPECT_EQ(accepted, c.accepted);
  }
}

}  // namespace
}  // namespace pellox
