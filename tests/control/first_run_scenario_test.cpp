#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/geometry.h"
#include "common/numtext.h"
#include "common/parameters.h"
#include "control/first_run_defaults.h"
#include "control/robot_core.h"
#include "tests/control/first_run_boxes.h"
#include "tests/support/recording_console.h"

namespace pellox {
namespace {

using testing::RecordingConsole;

using testing::FirstRunBoxes;

TEST(FirstRunDefaults, CoverEveryBoxWithoutANumberAndOnlyWithNumbers) {
  std::set<std::string> expected;
  for (int row = 9; row <= 28; ++row) expected.insert(ParameterTable()[row - 1].box);
  for (const char* b :
       {"Ed_VlinManual", "Ed_OmegaManual", "Ed_VlinManual1", "Ed_OmegaManual1", "Edit_OffsetAng"})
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
  testing::MemoryGrid grid(3, 3);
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
TEST(FirstRunScenario, SimulatedGoToPoseReachesTheDefaultDestination) {
  TState st;
  RecordingConsole con;
  RobotCore core(st, con);
  core.SetUpEstimator();
  FillFirstRunPini(con.pini());
  core.ResetEstimator({"0", "0", "0", "0.1", "0.05", "0.0001", "0.001"});
  const auto boxes = FirstRunBoxes();
  ReadSettings(st, [&](const char* box) { return boxes.at(box); });
  con.Set(Switch::CB_Simulation, true);
  con.control_mode = 1;

  core.BeginMotion();
  std::vector<std::string> visited = {StateString[st.State]};
  int cycles = 0;
  while (cycles < 200 && !(cycles > 0 && st.State == STOP)) {
    core.ControlLoop();
    ++cycles;
    if (visited.back() != StateString[st.State]) visited.push_back(StateString[st.State]);
  }

  std::vector<std::string> expected = {"Stop",      "Rotation",          "GoForward", "DeAccel",
                                       "Final_Rot", "DeAccel_Final_Rot", "Stop"};
  if (visited.size() == 6) expected.erase(expected.begin() + 3);  // DeAccel may be skipped
  EXPECT_EQ(visited, expected);
  const double x = st.Xr.GetV(0, 0), y = st.Xr.GetV(1, 0), th = st.Xr.GetV(2, 0);
  EXPECT_LT(Dist(st.XDest - x, st.YDest - y), st.TOL_FINDIST);
  EXPECT_LT(std::abs(NormalizeAngle(st.ThetaDest * kDegToRad - th)), st.TOL_FINTHETA);

  for (int i = 0; i < 20; ++i) {
    core.ControlLoop();
    EXPECT_EQ(st.State, STOP);
  }
  EXPECT_EQ(st.OdoLeft, 0);
  EXPECT_EQ(st.OdoRight, 0);
  EXPECT_DOUBLE_EQ(st.Xr.GetV(0, 0), x);
}

}  // namespace
}  // namespace pellox
