/*
 * Checks how requested robot velocities become wheel speeds. The tests write requests, limits and
 * geometry straight into TState, call Accelerate or MotorVel, and read the results from TState and
 * MemoryConsole. MotorVel first ramps Vlin_Prev and Omega_Prev toward the request, then splits
 * them into left and right speeds, clips those to VMAX and rounds them. With CB_Simulation ticked
 * the result goes to OdoLeft and OdoRight, otherwise it leaves as two motor frames.
 */
#include "control/velocity_shaping.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/errors.h"
#include "common/memory_console.h"
#include "common/numtext.h"

namespace pellox {
namespace {

// The shaping object works on this st, so a test may change limits and geometry between calls
// without building it again.
struct Shaping : ::testing::Test {
  TState st;
  MemoryConsole con{{.transcript = true}};
  VelocityShaping shaping{st, con};
  void SetUp() override {
    st.ToMetres = 0.04105;
    st.WheelDist = 0.188;
    st.DVMAX = 1e9;  // no ramp unless the case sets one
    st.DWMAX = 1e9;
    st.VMAX = 4095;
  }
  // Applied velocities already at the request, so Accelerate leaves them.
  void Applied(double vlin, double omega) {
    st.Vlin = st.Vlin_Prev = vlin;
    st.Omega = st.Omega_Prev = omega;
  }
};

TEST_F(Shaping, AccelerateRampsEachAxisTowardTheRequest) {
  struct Case {
    const char* name;
    double prev, target, step;
    std::vector<double> applied;  // after each call
  };
  // The remaining distance caps the last step: from 0.2 toward 0.25 by 0.1 adds 0.05, and from -10
  // toward -20 by 15 stops at -20 instead of -25.
  const Case cases[] = {
      {"from rest to 100 by 10", 0, 100, 10, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 100, 100}},
      {"through zero to the other sign", 20, -20, 15, {5, -10, -20, -20}},
      {"lands exactly on the request", 0, 0.25, 0.1, {0.1, 0.2, 0.25}},
      {"a step of 0 holds", 7, 100, 0, {7, 7}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    for (bool angular : {false, true}) {
      // st outlives the case, so both axes go back to rest first; the lines below then overwrite
      // one axis, and the other has to stay at 0.
      st.Vlin_Prev = st.Omega_Prev = 0;
      st.Vlin = st.Omega = 0;
      st.DVMAX = st.DWMAX = 1;
      double& prev = angular ? st.Omega_Prev : st.Vlin_Prev;
      (angular ? st.Omega : st.Vlin) = k.target;
      (angular ? st.DWMAX : st.DVMAX) = k.step;
      prev = k.prev;
      for (double expected : k.applied) {
        shaping.Accelerate();
        EXPECT_DOUBLE_EQ(prev, expected) << (angular ? "Omega" : "Vlin");
      }
      // The other axis stays at its request of 0.
      EXPECT_EQ(angular ? st.Vlin_Prev : st.Omega_Prev, 0);
    }
  }
}

// Real robot: "L" then "R", each its own write, bit 12 a direction flag of opposite sense.
TEST_F(Shaping, WheelFrames) {
  struct Case {
    const char* name;
    double vlin, omega;  // applied
    double k;            // WheelDist / ToMetres, ticks
    double vmax;
    const char* left;
    const char* right;
    const char* shown_left;  // Ed_VelLeft: the encoded value
    const char* shown_right;
  };
  // Left is vlin - omega * k / 2 and right is vlin + omega * k / 2: 80 and 20 with k = 4 give 40
  // and 120, and a VMAX of 100 cuts the right one to 100. The left frame adds 0x1000 for a speed
  // of zero or more, the right one for a negative speed, so these go out as 0x1028 and 0x0064.
  const Case cases[] = {
      {"both at 50.5: halves to even", 50.5, 0, 4, 4095, "L1032", "R0032", "4146.5", "50.5"},
      {"both at 51.5", 51.5, 0, 4, 4095, "L1034", "R0034", "4147.5", "51.5"},
      {"at rest", 0, 0, 4, 4095, "L1000", "R0000", "4096", "0"},
      {"forward 100", 100, 0, 4, 4095, "L1064", "R0064", "4196", "100"},
      {"backward 100", -100, 0, 4, 4095, "L0064", "R1064", "100", "4196"},
      {"slow pure turn", 0, 0.1, 4, 4095, "L0000", "R0000", "0.2", "0.2"},
      {"right wheel clipped alone", 80, 20, 4, 100, "L1028", "R0064", "4136", "100"},
      {"left wheel clipped backward", -80, 20, 4, 100, "L0064", "R1028", "100", "4136"},
      {"VMAX above 4095: magnitude clipped", 4500, 0, 4, 5000, "L1FFF", "R0FFF", "8191", "4095"},
      {"VMAX above 4095 backward", -9000, 0, 4, 1e6, "L0FFF", "R1FFF", "4095", "8191"},
  };
  con.Set(Switch::CBShowTrajData, true);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    st.ToMetres = 0.05;
    st.WheelDist = k.k * 0.05;
    st.VMAX = k.vmax;
    Applied(k.vlin, k.omega);
    // The console appends frames, so those of the previous case would break the exact comparison
    // below.
    con.Kept().motors.clear();
    shaping.MotorVel();
    EXPECT_EQ(con.Kept().motors, (std::vector<std::string>{k.left, k.right}));
    EXPECT_EQ(con.Shown(Display::Ed_VelLeft), k.shown_left);
    EXPECT_EQ(con.Shown(Display::Ed_VelRight), k.shown_right);
    EXPECT_EQ(con.Shown(Display::Ed_VelLin), FloatToStr(k.vlin));
    EXPECT_EQ(con.Shown(Display::Ed_VelAng), FloatToStr(k.omega));
  }
}

// Simulation: the rounded, signed, clipped speeds become the next cycle's odometry.
TEST_F(Shaping, SimulationHandsTheRoundedSpeedsOver) {
  struct Case {
    double vlin, omega, vmax;
    int32_t left, right;
    const char* shown_left;
  };
  // Halves round to the even neighbour, 2.5 to 2 and 3.5 to 4, while the display keeps the
  // unrounded speed. The cap of 4095 holds here too, even with VMAX at 1e6.
  const Case cases[] = {
      {0, 0.1, 4095, 0, 0, "-0.2"},  // below half a tick: the wheels do not move
      {2.5, 0, 4095, 2, 2, "2.5"},     {3.5, 0, 4095, 4, 4, "3.5"},
      {-1.5, 0, 4095, -2, -2, "-1.5"}, {3, 0.5, 4095, 2, 4, "2"},
      {80, 20, 100, 40, 100, "40"},    {-9000, 0, 1e6, -4095, -4095, "-4095"},
  };
  con.Set(Switch::CB_Simulation, true);
  con.Set(Switch::CBShowTrajData, true);
  st.ToMetres = 0.05;
  st.WheelDist = 0.2;  // 4 ticks
  for (const Case& k : cases) {
    SCOPED_TRACE(k.shown_left);
    st.VMAX = k.vmax;
    Applied(k.vlin, k.omega);
    shaping.MotorVel();
    EXPECT_EQ(st.OdoLeft, k.left);
    EXPECT_EQ(st.OdoRight, k.right);
    EXPECT_EQ(con.Shown(Display::Ed_VelLeft), k.shown_left);
  }
  EXPECT_TRUE(con.Kept().motors.empty());
}

TEST_F(Shaping, DisplaysOnlyWhenAskedFor) {
  Applied(10, 0);
  shaping.MotorVel();
  EXPECT_TRUE(con.Kept().shows.empty());
  EXPECT_EQ(con.Kept().motors.size(), 2u);
}

TEST_F(Shaping, ToMetresZeroRaisesAfterTheRampBeforeAnyOutput) {
  for (bool simulation : {false, true}) {
    SCOPED_TRACE(simulation ? "simulation" : "real robot");
    con.Set(Switch::CB_Simulation, simulation);
    con.Set(Switch::CBShowTrajData, true);
    st.ToMetres = 0;
    st.DVMAX = 1;
    // Set again for the second mode, because the ramp of the first pass leaves Vlin_Prev at 1
    // although MotorVel threw.
    st.Vlin_Prev = 0;
    st.Vlin = 5;
    st.OdoLeft = st.OdoRight = 7;
    EXPECT_THROW(shaping.MotorVel(), EFloatError);
    EXPECT_EQ(st.Vlin_Prev, 1);  // Accelerate ran
    EXPECT_EQ(st.OdoLeft, 7);
    EXPECT_TRUE(con.Kept().motors.empty());
    EXPECT_TRUE(con.Kept().shows.empty());
  }
}

}  // namespace
}  // namespace pellox
