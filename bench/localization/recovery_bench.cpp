// Pose recovery: what one attempt costs the GUI thread. A revolution of 1800 returns in the
// emulated room with 1 cm range noise, the three beacons and 0 or 9 other posts (12 candidate
// clusters: every one of the 1320 associations is tried); and the fit alone on those clusters,
// with the default variances and with the first-run "R:" bearing variance, which lets more
// associations through to the Gauss–Newton refinement.
#include <benchmark/benchmark.h>

#include <vector>

#include "localization/pose_recovery.h"
#include "tests/localization/room_scan.h"

namespace pellox {
namespace {

const std::array<TPos, 3> kBeacons{{{-0.5, 1.5}, {2.5, 1.5}, {1, -1.5}}};  // the first run's

std::vector<ScanPoint> Scan(int others) {
  std::vector<TPos> posts(kBeacons.begin(), kBeacons.end());
  const std::vector<TPos> clutter{{0.5, 1.8}, {1.6, -0.3}, {3.0, -0.6}, {-1, 0.2},  {0.2, -1.8},
                                  {2.8, 2.0}, {-1.2, -2},  {1.4, 1.0},  {2.4, -1.4}};
  posts.insert(posts.end(), clutter.begin(), clutter.begin() + others);
  NoiseGenerator rng;
  return roomscan::Revolution(Pose3(1, 0.3, 0.4), posts, 0.01, rng);
}

RecoveryParams Params(bool first_run_bearing) {
  RecoveryParams p;
  if (first_run_bearing) p.bearing_var = 1e-3;
  return p;
}

void BM_RecoveryAttempt(benchmark::State& state) {
  const std::vector<ScanPoint> pts = Scan(static_cast<int>(state.range(0)));
  const RecoveryParams p = Params(state.range(1) != 0);
  if (!RecoverPose(ExtractPostClusters(pts), kBeacons, p).ok) state.SkipWithError("refused");
  for (auto _ : state) {
    const PoseRecovery r = RecoverPose(ExtractPostClusters(pts), kBeacons, p);
    benchmark::DoNotOptimize(r.pose);
  }
  state.SetLabel(std::to_string(ExtractPostClusters(pts).size()) + " clusters");
}
BENCHMARK(BM_RecoveryAttempt)
    ->ArgNames({"other_posts", "loose"})
    ->Args({0, 0})
    ->Args({9, 0})
    ->Args({9, 1})
    ->Unit(benchmark::kMicrosecond);

void BM_ExtractClusters(benchmark::State& state) {
  const std::vector<ScanPoint> pts = Scan(9);
  for (auto _ : state) benchmark::DoNotOptimize(ExtractPostClusters(pts));
}
BENCHMARK(BM_ExtractClusters)->Unit(benchmark::kMicrosecond);

void BM_FitTwelveClusters(benchmark::State& state) {
  const std::vector<PostCluster> c = ExtractPostClusters(Scan(9));
  const RecoveryParams p = Params(state.range(0) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(RecoverPose(c, kBeacons, p).pose);
}
BENCHMARK(BM_FitTwelveClusters)->ArgName("loose")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pellox

BENCHMARK_MAIN();
