// The emulated robot in simulated time: deterministic per seed, and its lines decode with
// the program's own decoders into reports every 50 ms and revolutions of 1/7 s; driven on
// a circle, it shows what motion compensation mends.
#include "tools/devices/emulated_robot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "common/geometry.h"
#include "common/memory_console.h"
#include "lidar/lidar_link.h"
#include "lidar/scan_processing.h"
#include "localization/beacon_association.h"
#include "motors/frames.h"
#include "motors/motor_link.h"
#include "tools/devices/options.h"

namespace pellox::devices {
namespace {

// The program's side: both decoders, the scan processing, and a tick clock in simulated time.
struct Program {
  explicit Program(const WorldConfig& w) {
    st.MAX_DIST = 3;
    st.MIN_DIST = 0.04;
    st.VALID_BEACON = 0.2;
    st.OffsetAng = w.OffsetAng;
    st.ToMetres = w.ToMetres;
    st.WheelDist = w.WheelDist;
    for (int i = 0; i < 3; ++i) st.BeaconPos[i + 1] = {w.posts[i].x, w.posts[i].y};
    st.Xr = Mzeros(3, 1);
    st.Xr_Last = Mzeros(3, 1);
    st.Do_Control = true;
  }
  void Take(const LineOutput& o) {
    con.SetTickMs(static_cast<uint64_t>(std::llround(o.t * 1000)));
    if (!o.board.empty()) motors.ReceiveData(o.board);
    if (!o.scanner.empty()) lidar.SerialRxData(o.scanner);
  }
  TState st;
  MemoryConsole con;
  std::vector<double> report_ms, revolution_ms;
  std::function<void()> on_report;
  MotorLink motors{st, con,
                   [this] {
                     report_ms.push_back(static_cast<double>(con.TickMs()));
                     if (on_report) on_report();
                   },
                   [](const std::exception&) {}};
  LidarLink lidar{st, con};
};

DeviceOptions Exact() {
  DeviceOptions o;
  o.world = DefaultWorld();
  o.realism.kind = WorldKind::kIdeal;
  o.board.slip = 1;
  o.board.encoder_noise = 0;
  o.scanner.range_noise = 0;
  return o;
}

TEST(EmulatedRobot, SameSeedSameLinesAnotherSeedOthers) {
  DeviceOptions o;
  o.world = DefaultWorld();  // imperfect by default
  auto run = [](const DeviceOptions& opt) {
    EmulatedRobot r(opt);
    r.ToScanner(kLidarStartScan);
    r.ToBoard(LeftWheelFrame(3) + RightWheelFrame(4));
    std::string all;
    while (r.Time() < 2.0) {
      const LineOutput out = r.Step();
      all += std::to_string(out.t) + "|" + out.board + "|" + out.scanner + "\n";
    }
    return all;
  };
  const std::string a = run(o);
  EXPECT_EQ(a, run(o));
  o.seed = 7;
  EXPECT_NE(a, run(o));
}

TEST(EmulatedRobot, LinesDecodeIntoReportsEvery50msAndRevolutionsOfASeventhOfASecond) {
  const DeviceOptions o = Exact();
  EmulatedRobot r(o);
  Program p(o.world);
  r.ToScanner(kLidarStartScan);
  r.ToBoard(LeftWheelFrame(2) + RightWheelFrame(2));
  size_t max_chunk = 0;
  double scanner_bytes = 0, last_t = 0;
  while (r.Time() < 3.0) {
    const LineOutput out = r.Step();
    ASSERT_GE(out.t, last_t);
    last_t = out.t;
    max_chunk = std::max(max_chunk, out.scanner.size());
    scanner_bytes += static_cast<double>(out.scanner.size());
    const uint64_t revs = p.lidar.Revolutions;
    p.Take(out);
    if (p.lidar.Revolutions > revs) p.revolution_ms.push_back(out.t * 1000);
    p.st.ProcScanDone = true;
  }
  // Reports: every 50 ms exactly, each pairing (the first one only sets the references).
  ASSERT_GE(p.report_ms.size(), 58u);
  for (size_t i = 1; i < p.report_ms.size(); ++i)
    EXPECT_NEAR(p.report_ms[i] - p.report_ms[i - 1], 50, 0.5) << i;
  EXPECT_EQ(p.st.OdoLeft, 2);
  EXPECT_EQ(p.st.OdoRight, 2);
  // Revolutions: 1/7 s apart within the 2 ms chunking, every sample of each decoded.
  ASSERT_GE(p.revolution_ms.size(), 19u);
  for (size_t i = 1; i < p.revolution_ms.size(); ++i)
    EXPECT_NEAR(p.revolution_ms[i] - p.revolution_ms[i - 1], 1000.0 / 7, 2.5) << i;
  EXPECT_NEAR(p.lidar.RevolutionMs, 1000.0 / 7, 1.0);
  EXPECT_EQ(p.st.ScanCount, r.Scanner().SamplesPerRevolution());
  EXPECT_EQ(p.lidar.DroppedBytes, 0u);
  // The wire's pace: 12800 bytes/s at most, in chunks of what 2 ms carries.
  EXPECT_LE(scanner_bytes / last_t, kScannerWireBytesPerSecond * 1.01);
  EXPECT_GT(scanner_bytes / last_t, kScannerWireBytesPerSecond * 0.85);
  EXPECT_LE(max_chunk, 30u);
}

// Driving a circle at 0.5 m/s and 2 rad/s with the estimate held on the truth at every
// report: how far each beacon's cluster lies from the post it belongs to (its range and
// bearing against the truth's), without and with compensation. The numbers are printed.
TEST(EmulatedRobot, CompensationBringsTheBeaconsOfADrivingRobotBackToTheirPosts) {
  DeviceOptions o = Exact();
  o.world.ToMetres = 0.001;  // fine ticks: 16 and 35 a report make 0.51 m/s and 2.02 rad/s
  o.world.start = Pose3(1, -0.25, 0);
  struct Result {
    double bearing_rms = 0, range_rms = 0, correction_rms = 0, carried_rms = 0;
    int seen = 0, missed = 0;
  };
  auto drive = [&](bool compensate) {
    EmulatedRobot r(o);
    Program p(o.world);
    p.con.Set(Switch::CB_MotionComp, compensate);
    ScanProcessing proc(p.st, p.con);
    r.ToScanner(kLidarStartScan);
    r.ToBoard(LeftWheelFrame(16) + RightWheelFrame(35));
    p.on_report = [&] {  // the estimate on the truth at the report's instant
      for (int i = 0; i < 3; ++i) p.st.Xr.SetV(i, 0, r.Truth()(i));
    };
    Result res;
    double sb = 0, sr = 0, sc = 0, sk = 0;
    double age_sum = 0, age_max = 0, span_sum = 0, span_max = 0, wait_sum = 0;
    int revs = 0, clusters = 0;
    while (r.Time() < 6.0) {
      p.Take(r.Step());
      if (p.con.Kept().queued == 0) continue;
      p.con.Kept().queued = 0;
      proc.AsyncProc(0);
      if (r.Time() < 1.0) continue;  // the period is timed over the first revolutions
      const Pose3 X(p.st.Xr.GetV(0, 0), p.st.Xr.GetV(1, 0), p.st.Xr.GetV(2, 0));
      // The instants: the estimate's (last report), the revolution's last sample, each
      // cluster's first and last sample, and the next report (where the cycle fuses).
      const double t_ref = r.Board().Time() * 1000;
      const int n = p.st.ProcScanCount;
      const double t_last = p.st.ProcScanTime[n - 1];
      age_sum += t_last - t_ref;
      age_max = std::max(age_max, t_last - t_ref);
      wait_sum += t_ref + 50 - t_last;
      ++revs;
      for (int j = 0; j < 3; ++j) {
        double lo = 1e300, hi = -1e300;
        for (int k = 0; k < n; ++k) {
          if (!(p.st.ProcScanBeacon[k] & (1u << j))) continue;
          lo = std::min(lo, p.st.ProcScanTime[k]);
          hi = std::max(hi, p.st.ProcScanTime[k]);
        }
        if (hi < lo) continue;
        span_sum += hi - lo;
        span_max = std::max(span_max, hi - lo);
        ++clusters;
      }
      // The pose 50 ms on, where the next cycle fuses the measurement.
      const Pose3 next = r.TruthAt(r.Board().Time() + 0.05);
      for (int i = 1; i <= 3; ++i) {
        const TClusterPos& C = p.st.BeaconCluster[i];
        const Post& post = o.world.posts[i - 1];
        const double truth_range = Dist(post.x - X(0), post.y - X(1)) - post.r;
        const double truth_bearing = std::atan2(post.y - X(1), post.x - X(0)) - X(2);
        if (truth_range > 2.5) continue;  // beyond what MAX_DIST lets reach
        if (C.N == 0) {
          ++res.missed;
          continue;
        }
        ++res.seen;
        const double db = NormalizeAngle(C.Ang - truth_bearing);
        sb += db * db;
        sr += (C.Dist - truth_range) * (C.Dist - truth_range);
        // Fused 50 ms later against a robot that moved on: without carrying the measurement
        // to that pose, the bearing is off by the turn of one cycle.
        const double later = std::atan2(post.y - next(1), post.x - next(0)) - next(2);
        const double dc = NormalizeAngle(C.Ang - later);
        sc += dc * dc;
        // What the cycle does with compensation on: range and bearing taken again from the
        // estimate predicted to that instant.
        TClusterPos moved = C;
        SeenFrom(moved, next(0), next(1), next(2));
        const double dk = NormalizeAngle(moved.Ang - later);
        sk += dk * dk;
      }
    }
    res.bearing_rms = std::sqrt(sb / std::max(res.seen, 1));
    res.range_rms = std::sqrt(sr / std::max(res.seen, 1));
    res.correction_rms = std::sqrt(sc / std::max(res.seen, 1));
    res.carried_rms = std::sqrt(sk / std::max(res.seen, 1));
    std::printf(
        "%s: %d seen, %d missed; bearing rms %.4f rad, range rms %.4f m; "
        "bearing against the pose 50 ms on %.4f rad, carried there %.4f rad\n",
        compensate ? "compensated" : "plain", res.seen, res.missed, res.bearing_rms, res.range_rms,
        res.correction_rms, res.carried_rms);
    std::printf(
        "  last sample after the estimate's instant: mean %.1f ms, max %.1f ms; "
        "cluster span mean %.1f ms, max %.1f ms; last sample to the next cycle "
        "mean %.1f ms\n",
        age_sum / std::max(revs, 1), age_max, span_sum / std::max(clusters, 1), span_max,
        wait_sum / std::max(revs, 1));
    return res;
  };
  const Result plain = drive(false), comp = drive(true);
  EXPECT_LT(comp.bearing_rms, 0.02);
  EXPECT_LT(comp.carried_rms, 0.02);
  EXPECT_LT(comp.range_rms, 0.02);
  EXPECT_GT(plain.bearing_rms, 4 * comp.bearing_rms);
  EXPECT_LT(comp.missed, plain.missed + 1);
}

}  // namespace
}  // namespace pellox::devices
