// Scanner link figures: decoder throughput on a realistic stream (revolutions of 4000 samples
// in packets of 40) beside a loop that only sums the same bytes, and one scan processing of
// 4096 points.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "common/geometry.h"
#include "common/memory_console.h"
#include "common/state.h"
#include "lidar/lidar_link.h"
#include "lidar/scan_processing.h"
#include "tests/lidar/lidar_stream.h"

namespace pellox {
namespace {

// A window that does nothing but finish every queued processing at once, so every
// revolution is handed over (the dearest case for the decoder).
class BenchConsole : public MemoryConsole {
 public:
  explicit BenchConsole(TState& st) : st_(st) {
    Set(Switch::CBShowScan, true);
    Set(Switch::CBShowXY, true);
    SetTickMs(1, 1);
  }
  void QueueAsyncProc() override { st_.ProcScanDone = true; }

 private:
  TState& st_;
};

// 8 revolutions of 100 packets x 40 samples: 4000 samples and 9000 bytes per revolution.
const std::string& Stream() {
  static const std::string s = [] {
    std::string r;
    for (int i = 0; i < 8; ++i) r += lidartest::Revolution(100, 40);
    return r;
  }();
  return s;
}

constexpr size_t kChunk = 512;  // bytes per received-data event

void BM_Decoder(benchmark::State& state) {
  const std::string& s = Stream();
  TState st;
  st.MAX_DIST = 100;  // every point drawn
  BenchConsole con(st);
  con.Set(Switch::CBShowScan, state.range(0) != 0);
  auto link = std::make_unique<LidarLink>(st, con);
  for (auto _ : state) {
    for (size_t pos = 0; pos < s.size(); pos += kChunk) {
      link->SerialRxData(std::string_view(s).substr(pos, kChunk));
    }
    benchmark::DoNotOptimize(st.ScanCount);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
  state.counters["revolutions/s"] =
      benchmark::Counter(8.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Decoder)->ArgName("chart")->Arg(1)->Arg(0);

// The memory-bound limit: touch every byte once.
void BM_SumBytes(benchmark::State& state) {
  const std::string& s = Stream();
  for (auto _ : state) {
    uint64_t sum = 0;
    for (size_t pos = 0; pos < s.size(); pos += kChunk) {
      const std::string_view c = std::string_view(s).substr(pos, kChunk);
      for (char b : c) sum += static_cast<uint8_t>(b);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_SumBytes);

// One processing of 4096 points around a robot among three beacons. Arg 0: the default
// window (MAX_DIST 0.95 m) over a room at 0.3-3 m; arg 1: every point inside the window;
// arg 2: as 1 with "Use Last State".
void BM_AsyncProc(benchmark::State& state) {
  TState st;
  BenchConsole con(st);
  ScanProcessing proc(st, con);
  st.MIN_DIST = 0.04;
  st.MAX_DIST = state.range(0) == 0 ? 0.95 : 100;
  st.VALID_BEACON = 0.2;
  con.Set(Switch::CB_UseLast, state.range(0) == 2);
  st.Xr = Mzeros(3, 1);
  st.Xr.SetV(0, 0, 0.1);
  st.Xr.SetV(2, 0, 0.3);
  st.Xr_Last = st.Xr;
  st.BeaconPos[1] = {1, 0};
  st.BeaconPos[2] = {0, 0.8};
  st.BeaconPos[3] = {-0.7, -0.7};
  for (int k = 0; k < kScanCapacity; ++k) {
    const double a = NormalizeAngle(k * k2Pi / kScanCapacity);
    st.ProcScan[k] = {k, a, 300.0 + (k * 37) % 2700};  // mm
  }
  st.ProcScanCount = kScanCapacity;
  for (auto _ : state) {
    st.ProcScanDone = false;
    proc.AsyncProc(0);
    benchmark::DoNotOptimize(st.BeaconCluster);
  }
  state.counters["N1"] = st.BeaconCluster[1].N;
}
BENCHMARK(BM_AsyncProc)->ArgName("case")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// One processing of a 4096-sample revolution (1/7 s) taken while driving 0.5 m/s and turning
// 2 rad/s, beacons within a 3 m window; arg 1 with "Motion compensation", arg 0 without.
void BM_AsyncProcMoving(benchmark::State& state) {
  TState st;
  BenchConsole con(st);
  ScanProcessing proc(st, con);
  con.Set(Switch::CB_MotionComp, state.range(0) != 0);
  // Arg 2: with "Gate by uncertainty" and "Lost detection and recovery" too (the clusters,
  // their association and, as the beacons are not all taken, the cross-check's fit).
  con.Set(Switch::CB_GateByCov, state.range(0) == 2);
  con.Set(Switch::CB_LostRecovery, state.range(0) == 2);
  st.CovP = Mzeros(3, 3);
  st.CovR = Mzeros(2, 2);
  for (int i = 0; i < 3; ++i) st.CovP.SetV(i, i, 0.01);
  st.MIN_DIST = 0.04;
  st.MAX_DIST = 3;
  st.VALID_BEACON = 0.2;
  st.ToMetres = 0.001;
  st.WheelDist = 0.2;
  st.Xr = Mzeros(3, 1);
  st.Xr_Last = st.Xr;
  st.BeaconPos[1] = {1, 0};
  st.BeaconPos[2] = {0, 0.8};
  st.BeaconPos[3] = {-0.7, -0.7};
  for (int i = 0; i <= 20; ++i) st.OdoHistory.Add({50.0 * i, 15, 35});  // 0.5 m/s, 2 rad/s
  for (int k = 0; k < kScanCapacity; ++k) {
    const double a = NormalizeAngle(-k * k2Pi / kScanCapacity);
    st.ProcScan[k] = {k, a, 300.0 + (k * 37) % 2700};  // mm
    st.ProcScanTime[k] = 1020 - (kScanCapacity - 1 - k) * (1000.0 / 7) / kScanCapacity;
  }
  st.ProcScanCount = kScanCapacity;
  for (auto _ : state) {
    st.ProcScanDone = false;
    proc.AsyncProc(0);
    benchmark::DoNotOptimize(st.BeaconCluster);
  }
  state.counters["N1"] = st.BeaconCluster[1].N;
}
BENCHMARK(BM_AsyncProcMoving)
    ->ArgName("comp")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pellox

BENCHMARK_MAIN();
