// Cost of the estimator's prediction, one go-to-pose step and one whole simulated control
// cycle, with a console that draws nothing (what the core itself spends per cycle).
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <string>

#include "common/memory_console.h"
#include "settings/parameters.h"
#include "common/state.h"
#include "settings/first_run.h"
#include "control/robot_core.h"
#include "tests/control/first_run_boxes.h"

namespace pellox {
namespace {

// The console of a batch run: control mode go-to-pose, switches as each benchmark sets them,
// the displays kept or not as it asks, no transcript.
MemoryConsole GoToPoseConsole() {
  MemoryConsole con;
  con.SetControlMode(1);
  return con;
}

// The first-run parameters with the other boxes at their design-time texts, the filter
// reset to the origin with the first-run noise values and a small initial covariance.
void Configure(TState& st) {
  const std::map<std::string, std::string> boxes = testing::FirstRunBoxes();
  ReadSettings(st, [&](const char* box) { return boxes.at(box); });
  st.CovQ.SetV(0, 0, std::stod(boxes.at("Edit_Qd")));
  st.CovQ.SetV(1, 1, std::stod(boxes.at("Edit_Qang")));
  st.CovR.SetV(0, 0, std::stod(boxes.at("Edit_Rd")));
  st.CovR.SetV(1, 1, std::stod(boxes.at("Edit_Rang")));
  st.CovP = Mzeros(3, 3);
  for (int i = 0; i < 3; ++i) st.CovP.SetV(i, i, 0.01);
}

// The robot's prediction; arg 1 with "Encoder noise model" (Q from each report's counts).
void BM_Prediction(benchmark::State& state) {
  TState st;
  MemoryConsole con = GoToPoseConsole();
  con.Set(Switch::CB_OdoModel, state.range(0) != 0);
  Estimator est(st, con);
  est.SetUp();
  Configure(st);
  st.OdoLeft = 3;  // a circle of 0.66 m radius: the pose stays near the origin
  st.OdoRight = 4;
  for (auto _ : state) {
    est.EKF_MotionModel();
    benchmark::DoNotOptimize(st.CovP);
  }
}
BENCHMARK(BM_Prediction)->ArgName("encoder_model")->Arg(0)->Arg(1);

void BM_GotoXYStep(benchmark::State& state) {
  TState st;
  MemoryConsole con = GoToPoseConsole();
  con.Set(Switch::CBShowTrajData, state.range(0) != 0);
  Estimator(st, con).SetUp();
  Configure(st);
  GoToPose gtp(st, con);
  st.State = GO_FORWARD;  // on the way: (0.3, 0.1) facing the destination (1, 0.5)
  st.Xr.SetV(0, 0, 0.3);
  st.Xr.SetV(1, 0, 0.1);
  st.Xr.SetV(2, 0, 0.5);
  for (auto _ : state) {
    gtp.GotoXY(st.XDest, st.YDest, st.ThetaDest * 0.017453292519943295);
    benchmark::DoNotOptimize(st.Omega);
  }
}
BENCHMARK(BM_GotoXYStep)->ArgName("displays")->Arg(0)->Arg(1);

// One simulated cycle: time, the simulation hooks, prediction, the update rhythm,
// go-to-pose, shaping and hand-over; with the displays and the trajectory line when asked.
// The first-run go-to-pose run (about 18 cycles through all six states) is repeated from
// the origin whenever it has stopped.
void BM_ControlCycle(benchmark::State& state) {
  TState st;
  MemoryConsole con = GoToPoseConsole();
  con.Set(Switch::CB_Simulation, true);
  con.Set(Switch::CBShowTrajData, state.range(0) != 0);
  con.Set(Switch::Cb_LogToFile, state.range(0) != 0);
  RobotCore core(st, con);
  core.SetUpEstimator();
  Configure(st);
  core.BeginMotion();
  int64_t runs = 0;
  for (auto _ : state) {
    core.ControlLoop();
    if (st.State == STOP) {
      for (int i = 0; i < 3; ++i) st.Xr.SetV(i, 0, 0);
      core.BeginMotion();
      ++runs;
    }
    benchmark::DoNotOptimize(st.OdoLeft);
  }
  state.counters["cycles_per_run"] = runs ? static_cast<double>(state.iterations()) / runs : 0;
}
BENCHMARK(BM_ControlCycle)->ArgName("displays_and_log")->Arg(0)->Arg(1);

// The filter alone: one prediction and three corrections by fixed measurements, the
// maths a cycle with three beacons spends outside the simulated world.
void BM_PredictionAndThreeCorrections(benchmark::State& state) {
  TState st;
  MemoryConsole con = GoToPoseConsole();
  con.KeepDisplays(state.range(0) != 0);
  Estimator est(st, con);
  est.SetUp();
  Configure(st);
  const double measured[4][2] = {{0, 0}, {1.58, 1.89}, {2.92, 0.54}, {1.80, -0.98}};
  for (int i = 1; i <= 3; ++i) {
    st.BeaconCluster[i].Dist = measured[i][0];
    st.BeaconCluster[i].Ang = measured[i][1];
    st.BeaconCluster[i].N = 1;
  }
  st.OdoLeft = 3;
  st.OdoRight = 4;
  for (auto _ : state) {
    est.EKF_MotionModel();
    for (int i = 1; i <= 3; ++i) est.EKF_Update(i);
    if (std::abs(st.Xr.GetV(0, 0)) > 3) st.Xr.SetV(0, 0, 0);
    benchmark::DoNotOptimize(st.CovP);
  }
}
BENCHMARK(BM_PredictionAndThreeCorrections)->ArgName("displays")->Arg(0)->Arg(1);

// One simulated cycle with a correction due every cycle: the simulated robot moves, the
// estimate is predicted, three simulated measurements are drawn and gated (each call draws
// all three beacons anew) and fused, then go-to-pose and shaping. With displays off the core
// formats no text at all (the batch simulator's case); with displays on every pose, grid and
// velocity display is formatted and the trajectory line is written.
void BM_CycleWithThreeCorrections(benchmark::State& state) {
  TState st;
  MemoryConsole con = GoToPoseConsole();
  const bool displays = state.range(0) != 0;
  con.KeepDisplays(displays);
  con.Set(Switch::CB_Simulation, true);
  con.Set(Switch::CBShowTrajData, displays);
  con.Set(Switch::Cb_LogToFile, displays);
  RobotCore core(st, con);
  core.SetUpEstimator();
  Configure(st);
  core.BeginMotion();
  int64_t corrections = 0;
  for (auto _ : state) {
    st.Do_Update = true;
    corrections += core.ControlLoop().NB;
    if (st.State == STOP) {
      for (int i = 0; i < 3; ++i) st.Xr.SetV(i, 0, 0), st.XSimul.SetV(i, 0, 0);
      core.BeginMotion();
    }
  }
  state.counters["corrections_per_cycle"] =
      static_cast<double>(corrections) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CycleWithThreeCorrections)->ArgName("displays")->Arg(0)->Arg(1);

}  // namespace
}  // namespace pellox

BENCHMARK_MAIN();
