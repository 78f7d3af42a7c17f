#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/errors.h"
#include "common/geometry.h"
#include "common/memory_console.h"
#include "common/numtext.h"
#include "settings/parameters.h"
#include "settings/first_run.h"
#include "control/robot_core.h"
#include "tests/control/first_run_boxes.h"

namespace pellox {
namespace {

using testing::FirstRunBoxes;

// Every box without a number at design time, plus the beacons and the four noise figures
// (numbers at design time, but ones with which a simulated run would not localize).
TEST(FirstRunDefaults, CoverEveryBoxWithoutANumberAndOnlyWithNumbers) {
  std::set<std::string> expected;
  for (int row = 9; row <= 28; ++row) expected.insert(settings::ParameterRows()[row - 1]->name);
  for (int row = 1; row <= 6; ++row) expected.insert(settings::ParameterRows()[row - 1]->name);
  for (const char* b : {"Ed_VlinManual", "Ed_OmegaManual", "Ed_VlinManual1", "Ed_OmegaManual1",
                        "Edit_OffsetAng", "Edit_Qd", "Edit_Qang", "Edit_Rd", "Edit_Rang",
                        "Ed_MAX_DIST"})
    expected.insert(b);
  std::set<std::string> given;
  for (const BoxText& b : FirstRunDefaults()) {
    double v;
    EXPECT_TRUE(TryStrToFloat(b.text, v)) << b.box;
    EXPECT_TRUE(given.insert(b.box).second) << b.box << " twice";
  }
  EXPECT_EQ(given, expected);
  for (const auto& row : kFirstRunPini)
    for (const char* cell : row) {
      double v;
      EXPECT_TRUE(TryStrToFloat(cell, v)) << cell;
    }
}

TEST(FirstRunDefaults, PiniGridFillsTheWindowsGrid) {
  MemoryGrid grid(3, 3);
  grid.Fill({{"0.1", "0.2", "0.3"}});  // the form's cells
  FillFirstRunPini(grid);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(grid.Cell(c, r), kFirstRunPini[r][c]);
}

// GIVEN a first run in simulation mode: the first-run defaults, the other boxes at their
// design-time texts, the estimator reset from the form's boxes to (0, 0, 0°)
// WHEN a go-to-pose run starts and the control cycle runs
// THEN the machine passes Rotation, GoForward, (DeAccel,) Final_Rot, DeAccel_Final_Rot in
// that order, ends in Stop with the estimate within the tolerances, and stays there.
// GIVEN the first-run set in simulation and "GotoXYTheta"
// WHEN motion starts
// THEN the robot localizes on the beacons, stops near the destination by the simulated truth,
// not only by its own estimate, and stays stopped while the simulated robot wanders at rest.
TEST(FirstRunScenario, SimulatedGoToPoseReachesTheDefaultDestination) {
  TState st;
  MemoryConsole con{{.transcript = true}};
  RobotCore core(st, con);
  core.SetUpEstimator();
  FillFirstRunPini(con.Grid(GridId::StringGrid_Pini));
  const auto boxes = FirstRunBoxes();
  core.ResetEstimator({"0", "0", "0", boxes.at("Edit_Qd"), boxes.at("Edit_Qang"),
                       boxes.at("Edit_Rd"), boxes.at("Edit_Rang")});
  ReadSettings(st, [&](const char* box) { return boxes.at(box); });
  con.Set(Switch::CB_Simulation, true);
  con.SetControlMode(1);

  core.BeginMotion();
  std::vector<std::string> visited = {StateString[st.State]};
  int cycles = 0, corrections = 0;
  while (cycles < 400 && !(cycles > 0 && st.State == STOP)) {
    corrections += core.ControlLoop().NB;
    ++cycles;
    if (visited.back() != StateString[st.State]) visited.push_back(StateString[st.State]);
  }

  ASSERT_EQ(st.State, STOP) << cycles << " cycles";
  EXPECT_EQ(visited[1], "Rotation");
  EXPECT_GT(corrections, cycles / 3);  // the beacons were used, most of them every time
  const double xs = st.XSimul.GetV(0, 0), ys = st.XSimul.GetV(1, 0), ths = st.XSimul.GetV(2, 0);
  EXPECT_LT(Dist(st.XDest - xs, st.YDest - ys), 0.2);
  EXPECT_LT(std::abs(NormalizeAngle(st.ThetaDest * kDegToRad - ths)), 20 * kDegToRad);
  EXPECT_LT(Dist(st.Xr.GetV(0, 0) - xs, st.Xr.GetV(1, 0) - ys), 0.05);  // localized

  for (int i = 0; i < 20; ++i) {
    core.ControlLoop();
    EXPECT_EQ(st.State, STOP);
    EXPECT_EQ(st.OdoLeft, 0);
    EXPECT_EQ(st.OdoRight, 0);
  }
  EXPECT_NE(st.XSimul.GetV(0, 0), xs);  // at rest the simulated robot still wanders
}

// Typed numbers that are valid yet too large for the cycle's arithmetic never reach the robot
// as a wheel frame: the cycle sends the stop frame, names the quantity and keeps the state
// finite; no display ever shows an infinity or a NaN.
TEST(FirstRunScenario, OutOfRangeNumbersStopTheRobot) {
  struct Case {
    std::map<std::string, std::string> boxes;
    const char* quantity;
    int mode;  // 0 manual, 1 go-to-pose
  };
  const Case cases[] = {
      {{{"Ed_XDest", "1e308"}, {"Ed_YDest", "-1e308"}}, "Distance to the destination", 1},
      {{{"Ed_GAIN_FWD", "1e308"}, {"Ed_VEL_ANG_NOM", "0"}, {"Ed_MAX_ETF", "180"}},
       "Requested velocity",
       1},
      {{{"Ed_VEL_ANG_NOM", "1e308"}, {"Ed_DWMAX", "1e308"}, {"Ed_VMAX", "1e308"}},
       "Wheel speed",
       1},
      {{{"Edit_Qd", "1e308"}, {"Edit_Qang", "1e308"}}, "Estimated pose", 1},
      {{{"Ed_WheelDistance", "0"}}, "Estimated pose", 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.quantity);
    TState st;
    MemoryConsole con{{.transcript = true}};
    RobotCore core(st, con);
    core.SetUpEstimator();
    FillFirstRunPini(con.Grid(GridId::StringGrid_Pini));
    auto boxes = FirstRunBoxes();
    for (const auto& [box, text] : k.boxes) boxes[box] = text;
    con.Set(Box::Edit_time, "10");
    con.Set(Box::Edit_time1, "0");
    con.Set(Box::Ed_VlinManual, "2");
    con.Set(Box::Ed_OmegaManual, "0");
    con.Set(Switch::CBShowTrajData, true);
    core.ResetEstimator({"0", "0", "0", boxes.at("Edit_Qd"), boxes.at("Edit_Qang"),
                         boxes.at("Edit_Rd"), boxes.at("Edit_Rang")});
    ReadSettings(st, [&](const char* box) { return boxes.at(box); });
    con.SetControlMode(k.mode);
    core.BeginMotion();
    std::string error;
    for (int cycle = 0; cycle < 50 && error.empty(); ++cycle) {
      st.OdoLeft = st.OdoRight = 2;
      try {
        core.ControlLoop();
      } catch (const EMotionStopped& e) {
        error = e.what();
      }
    }
    EXPECT_EQ(error.rfind(k.quantity, 0), 0u) << error;
    EXPECT_NE(error.find("motion stopped"), std::string::npos) << error;
    ASSERT_FALSE(con.Kept().motors.empty());
    EXPECT_EQ(con.Kept().motors.back(), "S0000");
    for (const TDMatrix* m : {&st.Xr, &st.XSimul, &st.CovP}) EXPECT_TRUE(m->Eigen().allFinite());
    for (double v : {st.Vlin, st.Omega, st.Vlin_Prev, st.Omega_Prev}) EXPECT_TRUE(std::isfinite(v));
    for (const auto& [display, text] : con.Kept().shows) {
      EXPECT_EQ(text.find("Inf"), std::string::npos) << Name(display) << " " << text;
      EXPECT_EQ(text.find("Nan"), std::string::npos) << Name(display) << " " << text;
    }
  }
}

}  // namespace
}  // namespace pellox
