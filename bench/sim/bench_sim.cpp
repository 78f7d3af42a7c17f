// Batch simulator, recordings and replay: simulated control cycles per second (one thread
// and two), what recording a received chunk costs the GUI thread, and how much faster than
// real time a recording with the scanner streaming replays.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "motors/frames.h"
#include "record/recorder.h"
#include "sim/noise.h"
#include "tools/replay/replayer.h"
#include "tools/sim/batch.h"

namespace pellox {
namespace {

// A long simulated run of the first-run set's manual profile (a metre ahead, a turn, then
// standing among the beacons): the whole loop every cycle and, nearly always, three beacon
// corrections every third cycle.
RunOptions LongRun(double seconds) {
  RunOptions o;
  o.settings = RunSettings::FirstRun();
  o.settings.control_mode = 0;
  o.max_time = seconds;
  return o;
}

void BM_SimulatedCycles(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const RunOptions o = LongRun(500);  // 10000 cycles per run
  long cycles = 0, corrections = 0;
  uint32_t seed = 1;
  for (auto _ : state) {
    std::vector<std::thread> pool;
    std::vector<RunResult> results(static_cast<size_t>(threads));
    for (int t = 0; t < threads; ++t)
      pool.emplace_back([&, t, s = seed + t] { results[static_cast<size_t>(t)] = RunOnce(o, s); });
    for (auto& th : pool) th.join();
    seed += static_cast<uint32_t>(threads);
    for (const RunResult& r : results) {
      cycles += r.cycles;
      corrections += r.corrections;
    }
  }
  state.counters["cycles/s"] =
      benchmark::Counter(static_cast<double>(cycles), benchmark::Counter::kIsRate);
  state.counters["corrections/cycle"] =
      static_cast<double>(corrections) / static_cast<double>(cycles);
}
BENCHMARK(BM_SimulatedCycles)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);

std::string BenchFile(const char* name) {
  return "/tmp/pellox_bench_" + std::to_string(getpid()) + "_" + name + ".mcap";
}

// What the window's GUI thread pays per received chunk while recording: a motor report
// (10 bytes) and a scanner read (the 16 packets of 36 samples a 128000-baud line brings in
// about 100 ms).
void BM_RecordChunk(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0));
  Recorder rec;
  std::string error;
  const std::string path = BenchFile("chunk");
  if (!rec.Start(path, PlainEvent("record_start"), &error)) state.SkipWithError(error.c_str());
  const std::string chunk(bytes, 'x');
  for (auto _ : state) rec.MotorsRx(chunk);
  rec.Stop();
  unlink(path.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_RecordChunk)->Arg(10)->Arg(1200);

// What the GUI thread pays for the decoded channels while recording: one control cycle's
// messages (estimate, truth, frames, the ellipse and three beacons' rays), and one processed
// revolution's (its points in two forms, the clusters, the scanner's mount, the beacons).
void BM_RecordCycle(benchmark::State& state) {
  Recorder rec;
  std::string error;
  const std::string path = BenchFile("cycle");
  if (!rec.Start(path, PlainEvent("record_start"), &error)) state.SkipWithError(error.c_str());
  CycleRecord r;
  r.Time = 12.3;
  r.Xr = {0.41, -0.27, 0.73};
  r.XSimul = {0.42, -0.26, 0.71};
  r.CovP = {0.004, 0.001, 0.0002, 0.001, 0.003, 0.0001, 0.0002, 0.0001, 0.002};
  r.Simulation = true;
  r.Corrected = true;
  r.NB = 3;
  for (int i = 1; i <= NBEACONS; ++i) {
    BeaconSighting& b = r.Beacons[static_cast<size_t>(i)];
    b.Measured = b.Fused = true;
    b.From = r.Xr;
    b.Cluster = {1.0 * i, -0.5 * i, 1.2 * i, 0.3 * i, 7};
  }
  for (auto _ : state) rec.Cycle(r);
  rec.Stop();
  unlink(path.c_str());
}
BENCHMARK(BM_RecordCycle)->Unit(benchmark::kMicrosecond);

void BM_RecordRevolution(benchmark::State& state) {
  Recorder rec;
  std::string error;
  const std::string path = BenchFile("revolution");
  if (!rec.Start(path, PlainEvent("record_start"), &error)) state.SkipWithError(error.c_str());
  TState st;
  st.ProcScanCount = static_cast<int32_t>(state.range(0));
  for (int k = 0; k < st.ProcScanCount; ++k)
    st.ProcScan[static_cast<size_t>(k)] = {k, k * 2 * M_PI / st.ProcScanCount - M_PI,
                                           900.0 + (k * 37) % 1500};
  for (int i = 1; i <= NBEACONS; ++i) st.BeaconPos[static_cast<size_t>(i)] = {1.0 * i, 0.5 * i};
  for (auto _ : state) rec.Revolution(st);
  rec.Stop();
  unlink(path.c_str());
}
BENCHMARK(BM_RecordRevolution)->Arg(576)->Arg(4096)->Unit(benchmark::kMicrosecond);

// A recording of a real-robot run with the scanner streaming: 60 s at the lines' rates,
// every 50 ms a motor report and its wheel commands, a scanner chunk every 10 ms, a queued
// scan processing after each revolution (about 7 per second).
std::string StreamingRecording(double seconds) {
  const std::string path = BenchFile("stream");
  uint64_t now_us = 1700000000000000;
  Recorder rec([&] { return now_us; });
  RunSettings s = RunSettings::FirstRun();
  s.texts["Beacon1_X"] = "1.0";
  s.texts["Beacon2_X"] = "-0.15";
  s.texts["Beacon2_Y"] = "1.15";
  s.texts["Beacon3_X"] = "-1.3";
  s.texts["Ed_MAX_DIST"] = "3";
  s.control_mode = 0;
  s.texts["Edit_time"] = "100000";
  std::string error;
  rec.Start(path,
            RecordStartEvent(s, json::Value::object(), json::Value::object(),
                             NoiseGenerator().State(), false, false, true),
            &error);
  rec.Event(StartMotionEvent(false, s));
  // One revolution of 16 packets x 36 samples (1130 mm), cut into 10 ms reads.
  std::string rev;
  for (int p = 0; p < 16; ++p) {
    const double a0 = 1.0 + p * 22.5, a1 = std::fmod(a0 + 22.5, 360.0);
    auto word = [&](unsigned w) {
      rev += static_cast<char>(w & 0xFF);
      rev += static_cast<char>(w >> 8);
    };
    rev += "\xAA\x55";
    rev += '\0';
    rev += static_cast<char>(36);
    word((static_cast<unsigned>(a0 * 64) << 1) | 1);
    word((static_cast<unsigned>(a1 * 64) << 1) | 1);
    word(0);
    for (int k = 0; k < 36; ++k) word(1130 * 4);
  }
  uint32_t left = 1000, right = 2000;
  size_t rev_pos = 0;
  const int steps = static_cast<int>(seconds * 100);  // 10 ms steps
  for (int k = 0; k < steps; ++k) {
    now_us += 10000;
    const size_t n = std::min<size_t>(128, rev.size() - rev_pos);
    rec.LidarRx(std::string_view(rev).substr(rev_pos, n));
    rev_pos += n;
    if (rev_pos >= rev.size()) {
      rev_pos = 0;
      rec.AsyncProc();
    }
    if (k % 5 == 0) {
      left = (left - 2) & 0xFFFF;
      right = (right + 2) & 0xFFFF;
      rec.MotorsRx(EncoderReport('l', left) + EncoderReport('r', right));
      rec.MotorsTx("L1002R0002");
    }
  }
  rec.Stop();
  return path;
}

void BM_ReplayStreaming(benchmark::State& state) {
  const double seconds = 60;
  const std::string path = StreamingRecording(seconds);
  long cycles = 0;
  for (auto _ : state) {
    Replayer r;
    std::string error;
    if (!r.Open(path, &error)) state.SkipWithError(error.c_str());
    long lines = 0;
    r.on_trajectory = [&](const std::string&) { ++lines; };
    r.Run();
    cycles += r.Session().Cycles();
    benchmark::DoNotOptimize(lines);
  }
  unlink(path.c_str());
  state.counters["recorded_s"] = seconds;
  state.counters["x_real_time"] = benchmark::Counter(
      seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["cycles"] = static_cast<double>(cycles) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ReplayStreaming)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pellox

BENCHMARK_MAIN();
