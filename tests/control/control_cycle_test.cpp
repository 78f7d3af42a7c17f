#include "control/control_cycle.h"

#include <gtest/gtest.h>

#include <regex>

#include "common/errors.h"
#include "common/geometry.h"
#include "common/memory_console.h"
#include "control/robot_core.h"

namespace pellox {
namespace {

struct Cycle : ::testing::Test {
  TState st;
  MemoryConsole con{{.transcript = true}};
  RobotCore core{st, con};
  void SetUp() override {
    core.SetUpEstimator();
    st.ToMetres = 0.04105;
    st.WheelDist = 0.188;
    st.Tini_Slip = st.Tend_Slip = 1;
    st.DVMAX = 100;
    st.DWMAX = 100;
    st.VMAX = 100;
    con.Set(Box::Edit_time, "1");
    con.Set(Box::Edit_time1, "1");
    con.Set(Box::Ed_VlinManual, "10");
    con.Set(Box::Ed_OmegaManual, "0.1");
    con.Set(Box::Ed_VlinManual1, "20");
    con.Set(Box::Ed_OmegaManual1, "-0.2");
  }
};

// With both stages 1 s long: cycles 1..19 run the first (20 · 0.05 adds up to just above 1),
// 20..39 the second, then both velocities are 0.
TEST_F(Cycle, ManualProfileTiming) {
  core.BeginMotion();
  for (int cycle = 1; cycle <= 45; ++cycle) {
    core.ControlLoop();
    const double vlin = cycle <= 19 ? 10 : cycle <= 39 ? 20 : 0;
    const double omega = cycle <= 19 ? 0.1 : cycle <= 39 ? -0.2 : 0;
    EXPECT_EQ(st.Vlin, vlin) << "cycle " << cycle;
    EXPECT_EQ(st.Omega, omega) << "cycle " << cycle;
  }
}

// Both comparisons are strict: a stage is over when the time equals its end.
TEST_F(Cycle, ManualStageEndsExactlyAtItsDuration) {
  con.Set(Box::Edit_time, "0.05");  // cycle 1 sees Time = 0.05 exactly
  con.Set(Box::Edit_time1, "0.05");
  core.BeginMotion();
  core.ControlLoop();
  EXPECT_EQ(st.Vlin, 20);  // second stage
  core.ControlLoop();
  EXPECT_EQ(st.Time, 0.1);
  EXPECT_EQ(st.Vlin, 0);
}

TEST_F(Cycle, ManualBoxesAreReadAnewEveryCycle) {
  core.BeginMotion();
  core.ControlLoop();
  EXPECT_EQ(st.Vlin, 10);
  con.Set(Box::Ed_VlinManual, "4");
  core.ControlLoop();
  EXPECT_EQ(st.Vlin, 4);
  con.Set(Box::Edit_time, "0");  // first stage over: the second one now
  core.ControlLoop();
  EXPECT_EQ(st.Vlin, 20);
}

TEST_F(Cycle, TimeAdvancesAndShowsWithThreeDigits) {
  core.BeginMotion();
  const char* expected[] = {"0.05", "0.1", "0.15"};
  for (const char* text : expected) {
    core.ControlLoop();
    EXPECT_EQ(con.Shown(Display::Lb_time), text);
  }
  for (int i = 3; i < 20; ++i) core.ControlLoop();
  EXPECT_EQ(con.Shown(Display::Lb_time), " 1");  // at least 2 wide
  EXPECT_NEAR(st.Time, 1, 1e-12);
}

// A manual box without a number ends the cycle there: the stop frame in place of the wheel
// pair (the robot must not keep its last speeds), no log line.
TEST_F(Cycle, ABadManualBoxEndsTheCycle) {
  struct Case {
    Box box;
    double time;  // mission time before the cycle
  };
  const Case cases[] = {{Box::Edit_time, 0},        {Box::Edit_time1, 0},
                        {Box::Ed_VlinManual, 0},    {Box::Ed_OmegaManual, 0},
                        {Box::Ed_VlinManual1, 1.2}, {Box::Ed_OmegaManual1, 1.2}};
  con.Set(Switch::Cb_LogToFile, true);
  for (const Case& k : cases) {
    SCOPED_TRACE(Name(k.box));
    MemoryConsole c = con;
    c.Set(k.box, "fast");
    TState s;
    RobotCore rc(s, c);
    rc.SetUpEstimator();
    s.ToMetres = 0.04105;
    s.WheelDist = 0.188;
    s.Time = k.time;
    EXPECT_THROW(rc.ControlLoop(), EConvertError);
    EXPECT_NEAR(s.Time, k.time + 0.05, 1e-12);
    EXPECT_EQ(c.Kept().motors, std::vector<std::string>{"S0000"});
    EXPECT_TRUE(c.Kept().trajectory.empty());
  }
}

TEST_F(Cycle, GoToPoseWhenTheModeIsNotManual) {
  st.XDest = 0;
  st.YDest = 0;
  st.ThetaDest = -90;  // degrees, converted by the cycle
  st.THETA_NEWPOSE = 0.1;
  st.VEL_ANG_NOM = 0.4;
  con.Set(Switch::CBShowTrajData, true);
  for (int mode : {1, -1}) {  // "GotoXYTheta", and nothing selected
    SCOPED_TRACE(mode);
    con.SetControlMode(mode);
    core.BeginMotion();
    const int reads = con.Kept().reads;
    core.ControlLoop();
    EXPECT_EQ(st.State, ROTATION);
    EXPECT_EQ(con.Shown(Display::Ed_ErrorFinalAng), "-90");
    EXPECT_EQ(con.Kept().reads, reads);  // manual boxes untouched
  }
}

TEST_F(Cycle, RealRobotSendsOnePairPerCycle) {
  core.BeginMotion();
  for (int i = 0; i < 3; ++i) core.ControlLoop();
  ASSERT_EQ(con.Kept().motors.size(), 6u);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(con.Kept().motors[i][0], i % 2 ? 'R' : 'L');
  EXPECT_EQ(st.Count_LoopControl, 0);  // counted in simulation only
}

// In simulation every third cycle since program start asks for a correction; starting
// motion does not restart the count.
TEST_F(Cycle, SimulatedCorrectionRhythmContinuesAcrossRuns) {
  con.Set(Switch::CB_Simulation, true);
  core.BeginMotion();
  const int counts[] = {1, 2, 0, 1, 2, 0, 1};
  for (int expected : counts) {
    core.ControlLoop();
    EXPECT_EQ(st.Count_LoopControl, expected);
    EXPECT_FALSE(st.Do_Update);  // raised and applied in the same cycle
  }
  core.EndMotion(false);
  core.BeginMotion();
  core.ControlLoop();
  EXPECT_EQ(st.Count_LoopControl, 2);
  core.ControlLoop();
  EXPECT_EQ(st.Count_LoopControl, 0);
}

TEST_F(Cycle, AWaitingUpdateIsAppliedForEveryBeaconWithPoints) {
  con.Set(Switch::Cb_LogToFile, true);
  // Measurements that agree with the beacons' positions, seen from (0, 0, 0).
  st.BeaconPos[1] = {2, 0};
  st.BeaconPos[3] = {0, 2};
  st.BeaconCluster[1] = {2, 0, 2, 0, 4};
  st.BeaconCluster[3] = {0, 2, 2, kPi / 2, 1};
  st.CovP = Meye(3);
  st.CovR.SetV(0, 0, 0.01);
  st.CovR.SetV(1, 1, 0.01);
  st.Do_Update = true;  // raised by a scan while motion was off
  core.BeginMotion();
  core.ControlLoop();
  core.ControlLoop();
  EXPECT_FALSE(st.Do_Update);
  ASSERT_EQ(con.Kept().trajectory.size(), 3u);
  EXPECT_EQ(con.Kept().trajectory[1].substr(con.Kept().trajectory[1].size() - 5), ", 2\r\n");
  EXPECT_EQ(con.Kept().trajectory[2].substr(con.Kept().trajectory[2].size() - 5), ", 0\r\n");
}

TEST_F(Cycle, LogToFileWritesAStartLineAndOneLinePerCycle) {
  con.Set(Switch::CB_Simulation, true);
  con.Set(Switch::Cb_LogToFile, true);
  con.Set(Box::Ed_VlinManual, "2");
  con.Set(Box::Ed_OmegaManual, "0");
  core.BeginMotion();
  for (int i = 0; i < 10; ++i) core.ControlLoop();
  ASSERT_EQ(con.Kept().trajectory.size(), 11u);
  // Seven %6.4g fields and the corrections, CR LF.
  const std::regex line(R"(( {0,5}[-0-9.eE]{1,10}, ){7}[0-3]\r\n)");
  for (const std::string& l : con.Kept().trajectory) EXPECT_TRUE(std::regex_match(l, line)) << l;
  // Wheels at 2 ticks from the first cycle's hand-over: 0.0821 m per cycle from cycle 2.
  // Without noise the simulated robot drives exactly as commanded, beside the estimate.
  EXPECT_EQ(con.Kept().trajectory[0],
            "     0,      0,      0,      0,      0,      0,      0, 0\r\n");
  EXPECT_EQ(con.Kept().trajectory[1],
            "  0.05,      0,      0,      0,      0,      0,      0, 0\r\n");
  EXPECT_EQ(con.Kept().trajectory[2],
            "   0.1, 0.0821,      0,      0, 0.0821,      0,      0, 0\r\n");
  EXPECT_EQ(con.Kept().trajectory[10],
            "   0.5, 0.7389,      0,      0, 0.7389,      0,      0, 0\r\n");
}

TEST_F(Cycle, TrajectoryLineCarriesEstimateAndSimulatedPose) {
  st.Time = 12.345678;
  st.Xr.SetV(0, 0, -1.5);
  st.Xr.SetV(1, 0, 1234567);
  st.Xr.SetV(2, 0, 3.14159265);
  st.XSimul.SetV(0, 0, 0.000123456);
  st.XSimul.SetV(1, 0, 2);
  st.XSimul.SetV(2, 0, -0.5);
  EXPECT_EQ(TrajectoryLine(st, 3),
            " 12.35,   -1.5, 1.235E6,  3.142, 0.0001235,      2,   -0.5, 3\r\n");
}

TEST_F(Cycle, BeginMotionRestartsTimeAndTheMachine) {
  st.Time = 7;
  st.State = DE_ACCEL;
  st.Vlin_Prev = 5;
  core.BeginMotion();
  EXPECT_EQ(st.Time, 0);
  EXPECT_EQ(st.State, STOP);
  EXPECT_EQ(st.Vlin_Prev, 5);  // not touched by a start
  EXPECT_TRUE(con.Kept().trajectory.empty());
  con.Set(Switch::Cb_LogToFile, true);
  core.BeginMotion();
  ASSERT_EQ(con.Kept().trajectory.size(), 1u);
}

TEST_F(Cycle, EndMotionZeroesVelocitiesAndStopsTheRealRobot) {
  for (bool real : {true, false}) {
    SCOPED_TRACE(real ? "real robot" : "simulation");
    con.Kept().motors.clear();
    st.Vlin = st.Vlin_Prev = 3;
    st.Omega = st.Omega_Prev = 0.2;
    core.EndMotion(real);
    EXPECT_EQ(st.Vlin, 0);
    EXPECT_EQ(st.Vlin_Prev, 0);
    EXPECT_EQ(st.Omega, 0);
    EXPECT_EQ(st.Omega_Prev, 0);
    EXPECT_EQ(con.Kept().motors,
              real ? std::vector<std::string>{"S0000"} : std::vector<std::string>{});
  }
}

TEST_F(Cycle, ACycleWithToMetresZeroStopsTheRobot) {
  con.Set(Switch::Cb_LogToFile, true);
  st.ToMetres = 0;
  core.BeginMotion();
  EXPECT_THROW(core.ControlLoop(), EMotionStopped);
  EXPECT_EQ(con.Kept().motors, std::vector<std::string>{"S0000"});
  EXPECT_EQ(con.Kept().trajectory.size(), 1u);  // the start line only
}

}  // namespace
}  // namespace pellox
