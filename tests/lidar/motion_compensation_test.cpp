// Placing a revolution with the robot's motion: sample times from the scanner's angles
// (across the revolution's wrap), the odometry track, and the clusters of a revolution
// taken by a robot that turns and drives while the scanner sweeps.
#include "localization/motion_compensation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "common/geometry.h"
#include "common/memory_console.h"
#include "lidar/lidar_link.h"
#include "lidar/packet_encoder.h"
#include "lidar/scan_processing.h"
#include "tests/lidar/lidar_stream.h"

namespace pellox {
namespace {

using lidartest::PacketDeg;

void SetPose(TDMatrix& m, const Pose3& p) {
  m = Mzeros(3, 1);
  for (int i = 0; i < 3; ++i) m.SetV(i, 0, p(i));
}

// ------------------------------------------------------------------ sample times

class SampleTimeTest : public ::testing::Test {
 protected:
  // One revolution of packets of 10 samples over [from, to] degrees in steps of 20°, the
  // last one crossing zero; `now` is the tick when its last byte arrives.
  void Feed(double from, double to, uint64_t now) {
    for (double a = from; a < to; a += 20) {
      const double end = a + 20 >= 360 ? a + 20 - 360 : a + 20;
      if (end < a) con.SetTickMs(now);  // the closing packet
      link.SerialRxData(PacketDeg(a, end, 10));
    }
  }
  // Wire time of a packet of 10 samples, ms.
  static double WireMs() { return (kPacketHeaderSize + 20) / kScannerWireBytesPerSecond * 1e3; }

  TState st;
  MemoryConsole con;
  LidarLink link{st, con};
};

TEST_F(SampleTimeTest, FollowTheAngleAcrossTheWrapWithTheMeasuredPeriod) {
  // Revolutions of 150 ms: the period is measured from their completions.
  uint64_t now = 1000;
  for (int r = 0; r < 6; ++r, now += 150) {
    st.ProcScanDone = true;
    Feed(0, 360, now);
  }
  ASSERT_NEAR(link.RevolutionMs, 150, 1e-9);
  const int n = st.ProcScanCount;
  ASSERT_EQ(n, 180);
  const double last = static_cast<double>(now - 150) - WireMs();
  const double* T = st.ProcScanTime.data();
  EXPECT_NEAR(T[n - 1], last, 1e-9);
  // Every sample 2° (1/180 of a turn) after the one before it, through the closing packet's
  // samples past 360° (measured after the wrap, so the latest of the revolution).
  for (int k = 1; k < n; ++k) ASSERT_NEAR(T[k] - T[k - 1], 150.0 / 180, 1e-9) << k;
  EXPECT_NEAR(T[0], last - 179 * 150.0 / 180, 1e-9);
}

TEST_F(SampleTimeTest, ATurnWithoutItsClosingPacketCountsAsAWholeTurnEarlier) {
  uint64_t now = 1000;
  for (int r = 0; r < 3; ++r, now += 140) {
    st.ProcScanDone = true;
    Feed(0, 360, now);
  }
  ASSERT_NEAR(link.RevolutionMs, 140, 1e-9);
  // The closing packet of one turn is lost: the next revolution holds two turns.
  st.ProcScanDone = true;
  Feed(0, 340, 0);
  Feed(0, 360, now + 140);
  const int n = st.ProcScanCount;
  ASSERT_EQ(n, 170 + 180);
  const double* T = st.ProcScanTime.data();
  for (int k = 1; k < n; ++k) ASSERT_GT(T[k], T[k - 1]) << k;
  // The same angle one turn apart: one period apart.
  EXPECT_NEAR(T[170 + 50] - T[50], 140, 1e-9);
}

// ------------------------------------------------------------------ the track

TEST(MotionTrack, InterpolatesAndExtrapolatesWithTheMotionStep) {
  OdometryHistory h;
  for (int i = 0; i <= 4; ++i) h.Add({100.0 + 50 * i, 30, 70});
  MotionTrack track;
  ASSERT_TRUE(track.Build(h, 0.0005, 0.2));  // 25 mm and 0.1 rad per report
  EXPECT_EQ(track.RefTime(), 300);
  const Pose3 half = track.PoseAt(125);
  const Pose3 expect = MotionStep(Pose3::Zero(), 0.0125, 0.05);
  EXPECT_NEAR((half - expect).norm(), 0, 1e-15);
  // Past the last report its step goes on, for kMaxAheadMs at most.
  const Pose3 at_ref = track.PoseAt(300);
  EXPECT_NEAR((track.PoseAt(325) - MotionStep(track.PoseAt(250), 0.0375, 0.15)).norm(), 0, 1e-12);
  EXPECT_NEAR((track.PoseAt(1e6) - track.PoseAt(300 + MotionTrack::kMaxAheadMs)).norm(), 0, 0);
  EXPECT_NEAR((track.PoseAt(0) - Pose3::Zero()).norm(), 0, 0);  // before the first: still
  EXPECT_NEAR(track.FromRef(300).norm(), 0, 1e-15);
  EXPECT_NEAR(at_ref(2), 0.4, 1e-12);
  // Two reports in one chunk (same tick) are one step of the two.
  OdometryHistory same;
  same.Add({0, 0, 0});
  same.Add({50, 30, 70});
  same.Add({50, 30, 70});
  ASSERT_TRUE(track.Build(same, 0.0005, 0.2));
  EXPECT_NEAR((track.PoseAt(50) - MotionStep(Pose3::Zero(), 0.05, 0.2)).norm(), 0, 1e-15);
  // Too few reports, or a geometry the wheel step refuses: no track.
  OdometryHistory one;
  one.Add({0, 1, 1});
  EXPECT_FALSE(track.Build(one, 0.0005, 0.2));
  EXPECT_FALSE(track.Build(h, 0.0005, 0));
}

// ------------------------------------------------------------------ a moving revolution

// A robot driving 0.5 m/s and turning 2 rad/s (a true arc, not the odometry's steps),
// reporting every 50 ms; a revolution of 1/7 s ending 20 ms after the last report sees a
// round post and a straight wall. Beacon 1 is the post, beacon 2 a point of the wall.
class MovingRevolutionTest : public ::testing::Test {
 protected:
  static constexpr double kV = 0.5, kW = 2.0;  // m/s, rad/s
  static constexpr double kPostX = 1.3, kPostY = 0.7, kPostR = 0.05;
  static constexpr double kWallY = 1.6;
  static constexpr int kSamples = 1800;

  static Pose3 Truth(double t_ms) {  // the arc from (0, 0, 0) at t = 0
    const double t = t_ms / 1000, th = kW * t;
    return Pose3(kV / kW * std::sin(th), kV / kW * (1 - std::cos(th)), th);
  }
  // Range (m) from (sx, sy) along `dir` to the post or the wall, and the point hit.
  static double Cast(double sx, double sy, double dir, TPos& hit) {
    const double dx = std::cos(dir), dy = std::sin(dir);
    double best = std::numeric_limits<double>::infinity();
    if (dy > 1e-9) best = (kWallY - sy) / dy;
    const double cx = kPostX - sx, cy = kPostY - sy;
    const double b = cx * dx + cy * dy, disc = b * b - (cx * cx + cy * cy - kPostR * kPostR);
    if (b > 0 && disc >= 0) best = std::min(best, b - std::sqrt(disc));
    hit = {sx + best * dx, sy + best * dy};
    return best;
  }

  MovingRevolutionTest() {
    st.MAX_DIST = 3;
    st.MIN_DIST = 0.04;
    st.VALID_BEACON = 0.2;
    st.ToMetres = 0.0005;  // 30 and 70 ticks per 50 ms: 25 mm and 0.1 rad
    st.WheelDist = 0.2;
    st.BeaconPos[1] = {kPostX, kPostY};
    st.BeaconPos[2] = {0.3, kWallY};
    st.BeaconPos[3] = {10, 10};
    for (int i = 0; i <= 10; ++i) st.OdoHistory.Add({50.0 * i, 30, 70});
    SetPose(st.Xr, Truth(500));  // the estimate, exact, at the last report
    SetPose(st.Xr_Last, Truth(500));
    // The sweep turns clockwise in the robot frame, one sample every period/kSamples.
    const double period = 1000.0 / 7, end = 520;
    for (int k = 0; k < kSamples; ++k) {
      const double t = end - (kSamples - 1 - k) * period / kSamples;
      const double A = NormalizeAngle(kPi - k2Pi * k / kSamples);
      const Pose3 P = Truth(t);
      const double sx = P(0) - kScannerBehind * std::cos(P(2));
      const double sy = P(1) - kScannerBehind * std::sin(P(2));
      TPos hit;
      const double r = Cast(sx, sy, P(2) + A, hit);
      st.ProcScan[k] = {k, A, std::isfinite(r) ? (r - kRangeOffset) * 1000 : 0};
      st.ProcScanTime[k] = t;
      hits.push_back(std::isfinite(r) ? hit : TPos{1e9, 1e9});
    }
    st.ProcScanCount = kSamples;
  }
  void Run(bool compensate) {
    con.Set(Switch::CB_MotionComp, compensate);
    st.ProcScanDone = false;
    ScanProcessing(st, con).AsyncProc(0);
  }

  TState st;
  MemoryConsole con;
  std::vector<TPos> hits;  // true point of each sample
};

TEST_F(MovingRevolutionTest, PlacesThePostAndTheWallWhereTheyStand) {
  Run(true);
  for (int j = 1; j <= 2; ++j) {
    SCOPED_TRACE(j);
    // The samples whose true point lies in the gate, and their mean: what a scan taken
    // standing still would give.
    double sx = 0, sy = 0;
    int n = 0;
    for (int k = 0; k < kSamples; ++k) {
      const double d = Dist(hits[k].X - st.BeaconPos[j].X, hits[k].Y - st.BeaconPos[j].Y);
      const bool assigned = st.ProcScanBeacon[k] & (1u << (j - 1));
      if (std::fabs(d - st.VALID_BEACON) > 1e-3) {
        ASSERT_EQ(assigned, d < st.VALID_BEACON) << k;
      }
      if (assigned) {
        sx += hits[k].X;
        sy += hits[k].Y;
        ++n;
      }
    }
    const TClusterPos& C = st.BeaconCluster[j];
    ASSERT_GT(n, 10);
    EXPECT_EQ(C.N, n);
    EXPECT_NEAR(C.X, sx / n, 2e-4);
    EXPECT_NEAR(C.Y, sy / n, 2e-4);
    // Range and bearing from the estimate's instant.
    const Pose3 P = Truth(500);
    EXPECT_NEAR(C.Dist, Dist(C.X - P(0), C.Y - P(1)), 1e-12);
  }
  EXPECT_NEAR(st.BeaconCluster[2].Y, kWallY, 2e-4) << "the wall's points stay on its line";
  const TClusterPos& post = st.BeaconCluster[1];
  EXPECT_NEAR(Dist(post.X - kPostX, post.Y - kPostY), kPostR, 0.02);  // its facing side
}

TEST_F(MovingRevolutionTest, WithoutCompensationTheSameRevolutionIsSmeared) {
  Run(false);
  // The same scan placed from one pose: the wall's points leave its line by centimetres,
  // and the post's cluster moves: what the compensation is for.
  double worst = 0;
  for (int k = 0; k < kSamples; ++k) {
    if (!(st.ProcScanBeacon[k] & 2)) continue;
    const double MD = st.ProcScan[k].D / 1000 + kRangeOffset;
    const Pose3 P = Truth(500);
    const double y =
        P(1) + MD * std::sin(P(2) + st.ProcScan[k].Angle) - kScannerBehind * std::sin(P(2));
    worst = std::max(worst, std::fabs(y - kWallY));
  }
  EXPECT_GT(worst, 0.02);
}

TEST_F(MovingRevolutionTest, StandingStillOrTooFewReportsPlacesAsBefore) {
  // A track that does not move, or none: the plain placement, bit for bit.
  Run(false);
  const auto plain = st.BeaconCluster;
  const auto beacons = st.ProcScanBeacon;
  OdometryHistory still;
  for (int i = 0; i <= 10; ++i) still.Add({50.0 * i, 0, 0});
  st.OdoHistory = still;
  Run(true);
  for (int j = 1; j <= 3; ++j) {
    EXPECT_EQ(st.BeaconCluster[j].X, plain[j].X);
    EXPECT_EQ(st.BeaconCluster[j].N, plain[j].N);
  }
  EXPECT_EQ(st.ProcScanBeacon, beacons);
  st.OdoHistory.Clear();
  Run(true);
  EXPECT_EQ(st.BeaconCluster[1].X, plain[1].X);
}

}  // namespace
}  // namespace pellox
