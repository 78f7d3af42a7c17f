// Batch runs: the same seed gives the same run whatever else runs beside it, and the
// statistics mean what they say.
#include "tools/sim/batch.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "common/geometry.h"

namespace pellox {
namespace {

RunOptions FirstRunGoToPose() {
  RunOptions o;
  o.settings = RunSettings::FirstRun();
  o.settings.control_mode = 1;
  o.keep_trajectory = true;
  o.keep_records = true;
  return o;
}

TEST(Batch, SameSeedSameRunAlsoOnAnotherThread) {
  const RunOptions o = FirstRunGoToPose();
  const RunResult a = RunOnce(o, 77);
  RunResult b, c;
  std::thread t1([&] { b = RunOnce(o, 77); });
  std::thread t2([&] { c = RunOnce(o, 78); });
  t1.join();
  t2.join();
  EXPECT_EQ(a.trajectory, b.trajectory);
  EXPECT_EQ(a.cycles, b.cycles);
  EXPECT_EQ(a.rms_error, b.rms_error);
  ASSERT_FALSE(a.trajectory.empty());
  EXPECT_EQ(a.errors, 0) << a.last_error;
  // One line at the start of motion and one per cycle.
  EXPECT_EQ(static_cast<long>(std::count(a.trajectory.begin(), a.trajectory.end(), '\n')),
            a.cycles + 1);
}

TEST(Batch, RunEndsInStopOrAtItsTime) {
  RunOptions o = FirstRunGoToPose();
  const RunResult r = RunOnce(o, 5489);
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(r.cycle_stats.back().record.State, STOP);
  // A destination never reached within the time: the run gives up at max_time.
  o.max_time = 1.0;
  o.settings.Set("Ed_XDest", "50", nullptr);
  const RunResult far = RunOnce(o, 5489);
  EXPECT_FALSE(far.stopped);
  EXPECT_EQ(far.cycles, 20);
  // A box without a number stops the start of motion, as it does in the window.
  o.settings.Set("Ed_VMAX", "fast", nullptr);
  const RunResult bad = RunOnce(o, 5489);
  EXPECT_FALSE(bad.stopped);
  EXPECT_EQ(bad.cycles, 0);
  EXPECT_EQ(bad.last_error, "\"fast\" is an invalid float");
}

TEST(Batch, RunStatisticsFollowFromTheCycles) {
  const RunResult r = RunOnce(FirstRunGoToPose(), 5489);
  ASSERT_FALSE(r.cycle_stats.empty());
  double sum_sq = 0;
  for (const CycleStats& c : r.cycle_stats) {
    const auto& x = c.record;
    EXPECT_DOUBLE_EQ(c.error, std::hypot(x.Xr[0] - x.XSimul[0], x.Xr[1] - x.XSimul[1]));
    sum_sq += c.error * c.error;
  }
  EXPECT_DOUBLE_EQ(r.rms_error, std::sqrt(sum_sq / static_cast<double>(r.cycle_stats.size())));
  EXPECT_DOUBLE_EQ(r.final_distance, r.cycle_stats.back().error);
}

// The emulated robot through the batch: each seed's world is kept in the result (the ideal
// one when asked for), and a push moves the truth by itself while the counts stay the same.
TEST(Batch, EmulatedRunsKeepTheirWorldAndTakeAPush) {
  RunOptions o = FirstRunGoToPose();
  o.robot = RobotKind::kEmulated;
  o.keep_trajectory = false;
  const RunResult a = RunOnce(o, 5489);
  const devices::DrawnWorld d = devices::DrawWorld(o.realism, 5489);
  EXPECT_EQ(a.world.kind, devices::WorldKind::kRealistic);
  EXPECT_EQ(a.world.radius_left, d.radius_left);
  EXPECT_EQ(a.world.base, d.base);
  EXPECT_EQ(a.world.placement, d.placement);
  EXPECT_EQ(a.world.rev_hz, d.rev_hz);
  EXPECT_NE(RunOnce(o, 5490).world.rev_hz, a.world.rev_hz);

  RunOptions ideal = o;
  ideal.realism.kind = devices::WorldKind::kIdeal;
  const RunResult i = RunOnce(ideal, 5489);
  EXPECT_EQ(i.world.kind, devices::WorldKind::kIdeal);
  EXPECT_EQ(i.world.radius_left, 1);
  EXPECT_EQ(i.world.placement, Pose3::Zero());

  RunOptions pushed = o;
  pushed.pushes = {devices::Push{0.3, 0.2, -0.1, 0}};
  const RunResult p = RunOnce(pushed, 5489);
  ASSERT_FALSE(a.cycle_stats.empty());
  ASSERT_FALSE(p.cycle_stats.empty());
  // Up to the push both runs are one; the first difference of their truths is the push.
  size_t k = 0;
  while (k < a.cycle_stats.size() && k < p.cycle_stats.size() &&
         a.cycle_stats[k].record.XSimul == p.cycle_stats[k].record.XSimul)
    ++k;
  ASSERT_LT(k, std::min(a.cycle_stats.size(), p.cycle_stats.size()));
  const auto& ta = a.cycle_stats[k].record.XSimul;
  const auto& tp = p.cycle_stats[k].record.XSimul;
  EXPECT_NEAR(tp[0] - ta[0], 0.2, 1e-9);
  EXPECT_NEAR(tp[1] - ta[1], -0.1, 1e-9);
  EXPECT_GE(p.cycle_stats[k].record.Time, 0.3);
  EXPECT_EQ(a.cycle_stats[k].record.Xr, p.cycle_stats[k].record.Xr) << "the counts saw nothing";
}

// The localization on a table of worlds, a few seeds each, held to the worst figures of
// 1000 seeds: every run reaches "Stop" and none ends lost; undisturbed, the estimate ends
// within 5 cm and 5° of the truth and the robot within 0.10 m and 17° of the destination;
// pushed 0.3 m and 30° at rest or while driving, the estimate is back on the truth within
// 2 s, and a push at rest is a loss found again.
TEST(Batch, LocalizationHoldsOnATableOfWorlds) {
  const double kDeg = kDegToRad;
  struct World {
    const char* name;
    devices::WorldKind kind;
    std::vector<devices::Push> pushes;
    bool lost;  // the push is a loss the watch must see
  } worlds[] = {
      {"ideal", devices::WorldKind::kIdeal, {}, false},
      {"realistic", devices::WorldKind::kRealistic, {}, false},
      {"pushed at rest", devices::WorldKind::kRealistic, {{3, 0.3, 0, 30 * kDeg}}, true},
      {"pushed while driving",
       devices::WorldKind::kRealistic,
       {{0.5, -0.2, 0.2, -30 * kDeg}},
       false},
  };
  for (const World& w : worlds) {
    RunOptions o = FirstRunGoToPose();
    o.robot = RobotKind::kEmulated;
    o.keep_trajectory = false;
    o.keep_records = false;
    o.realism.kind = w.kind;
    o.pushes = w.pushes;
    for (uint32_t seed = 5489; seed < 5494; ++seed) {
      SCOPED_TRACE(std::string(w.name) + ", seed " + std::to_string(seed));
      const RunResult r = RunOnce(o, seed);
      EXPECT_TRUE(r.stopped) << r.last_error;
      EXPECT_FALSE(r.lost_at_end);
      EXPECT_LT(r.final_distance, 0.05);
      EXPECT_LT(r.final_heading, 5 * kDeg);
      if (w.pushes.empty()) {
        EXPECT_LT(r.truth_to_destination, 0.10);
        EXPECT_LT(r.truth_to_destination_heading, 17 * kDeg);
        EXPECT_EQ(r.losses, 0);
      } else {
        EXPECT_GE(r.push_found_s, 0) << "never found again";
        EXPECT_LE(r.push_found_s, 2.0);
        EXPECT_EQ(r.recoveries, r.losses);
        if (w.lost) {
          EXPECT_GE(r.losses, 1);
        }
      }
    }
  }
}

TEST(Batch, SpreadUsesNearestRank) {
  std::vector<double> v;
  for (int i = 1; i <= 100; ++i) v.push_back(101 - i);  // 100..1, unsorted
  const Spread s = SpreadOf(v);
  EXPECT_DOUBLE_EQ(s.mean, 50.5);
  EXPECT_DOUBLE_EQ(s.p50, 50);
  EXPECT_DOUBLE_EQ(s.p95, 95);
  EXPECT_DOUBLE_EQ(s.max, 100);
  const Spread one = SpreadOf({3});
  EXPECT_DOUBLE_EQ(one.p95, 3);
  EXPECT_DOUBLE_EQ(SpreadOf({}).max, 0);
}

}  // namespace
}  // namespace pellox
