#include "lidar/scan_processing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>

#include "common/errors.h"
#include "common/geometry.h"
#include "common/memory_console.h"
#include "common/numtext.h"
#include "lidar/beacon_overlay.h"
#include "lidar/lidar_link.h"
#include "tests/lidar/lidar_stream.h"

namespace pellox {
namespace {

void SetPose(TDMatrix& m, double x, double y, double th) {
  m = Mzeros(3, 1);
  m.SetV(0, 0, x);
  m.SetV(1, 0, y);
  m.SetV(2, 0, th);
}

class ScanProcessingTest : public ::testing::Test {
 protected:
  ScanProcessingTest() {
    st.MAX_DIST = 2;
    st.MIN_DIST = 0.04;
    st.VALID_BEACON = 0.2;
    SetPose(st.Xr, 0, 0, 0);
    SetPose(st.Xr_Last, 0, 0, 0);
    st.BeaconPos[1] = {1, 0};
    st.BeaconPos[2] = {10, 10};
    st.BeaconPos[3] = {-10, 10};
  }
  void SetScan(std::initializer_list<std::pair<double, double>> pts) {  // (rad, mm)
    int k = 0;
    for (auto [a, d] : pts) st.ProcScan[k++] = {k, a, d};
    st.ProcScanCount = k;
  }
  void Run() {
    st.ProcScanDone = false;
    proc.AsyncProc(0);
  }

  TState st;
  MemoryConsole con{{.transcript = true}};
  ScanProcessing proc{st, con};
};

TEST_F(ScanProcessingTest, TwoPointCluster) {
  SetScan({{0, 1130}, {0.1, 1130}});
  Run();
  const TClusterPos& c = st.BeaconCluster[1];
  EXPECT_EQ(c.N, 2);
  EXPECT_NEAR(c.X, 0.997127, 1e-6);
  EXPECT_NEAR(c.Y, 0.057404, 1e-6);
  EXPECT_NEAR(c.Dist, 0.998778, 1e-6);
  EXPECT_NEAR(c.Ang, 0.057506, 1e-6);
  for (int i : {2, 3}) {
    EXPECT_EQ(st.BeaconCluster[i].N, 0);
    EXPECT_EQ(st.BeaconCluster[i].X, 0);
    EXPECT_EQ(st.BeaconCluster[i].Y, 0);
  }
  EXPECT_TRUE(st.Do_Update);
  EXPECT_TRUE(st.ProcScanDone);
}

// The record of each sample: beacon 1 alone, beacons 1 and 2 (their gates overlap there),
// none (too far, or out of range), and a stale entry beyond the revolution cleared.
TEST_F(ScanProcessingTest, RecordNamesTheSamplesOfEachCluster) {
  st.BeaconPos[2] = {1, 0.3};
  st.ProcScanBeacon[kScanCapacity - 1] = 7;  // left by an earlier, longer revolution
  SetScan({{0, 1130}, {0.1, 1130}, {0.5, 1130}, {0, 10}, {0.2, 1130}});
  Run();
  // (0.994255, 0.114808) is within 0.2 m of (1, 0.3) too; the angle 0.2 point at
  // (0.977, 0.2286) is near beacon 2 only, the angle 0.5 point near neither.
  const std::vector<uint8_t> want = {0b01, 0b11, 0, 0, 0b10};
  for (size_t k = 0; k < want.size(); ++k) EXPECT_EQ(st.ProcScanBeacon[k], want[k]) << k;
  EXPECT_EQ(st.ProcScanBeacon[kScanCapacity - 1], 0);
  EXPECT_EQ(st.BeaconCluster[1].N, 2);
  EXPECT_EQ(st.BeaconCluster[2].N, 2);
  EXPECT_EQ(st.BeaconCluster[3].N, 0);
}

// The chart overlay puts each beacon where the scanner's sample of it would appear, and
// carries the chart points of exactly the samples of each cluster.
TEST_F(ScanProcessingTest, OverlayPlacesBeaconsWhereTheirSamplesAppear) {
  SetPose(st.Xr, 2, 1, kPi / 2);                             // scanner at (2, 0.85), facing +y
  st.BeaconPos = {TPos{}, {2, 1.35}, {3, 0.85}, {1, 0.85}};  // ahead, right, left
  SetScan({{0, 480}, {0.05, 470}, {1.0, 480}, {kPi / 2, 980}});
  Run();
  BeaconOverlay o;
  FillBeaconOverlay(st, o);
  const ChartPoint want[4] = {{}, {480, 0}, {0, -980}, {0, 980}};
  for (int j = 1; j <= 3; ++j) {
    EXPECT_NEAR(o.expected[j].x, want[j].x, 1e-9) << j;
    EXPECT_NEAR(o.expected[j].y, want[j].y, 1e-9) << j;
  }
  EXPECT_DOUBLE_EQ(o.radius, 200);
  ASSERT_EQ(o.assigned[1].size(), 2u);
  for (int k = 0; k < 2; ++k) {
    const ChartPoint p = ScanChartPoint(st.ProcScan[k].D, st.ProcScan[k].Angle, true);
    EXPECT_EQ(o.assigned[1][k].x, p.x);
    EXPECT_EQ(o.assigned[1][k].y, p.y);
  }
  EXPECT_TRUE(o.assigned[2].empty());
  ASSERT_EQ(o.assigned[3].size(), 1u);
  EXPECT_NEAR(o.assigned[3][0].y, 980, 1e-9);
}

TEST_F(ScanProcessingTest, PlacementBehindTheReferencePoint) {
  SetPose(st.Xr, 2, 1, kPi / 2);
  st.BeaconPos[1] = {2, 1.35};
  SetScan({{0, 480}});
  Run();
  const TClusterPos& c = st.BeaconCluster[1];
  ASSERT_EQ(c.N, 1);
  EXPECT_NEAR(c.X, 2, 1e-12);
  EXPECT_NEAR(c.Y, 1.35, 1e-12);
  EXPECT_NEAR(c.Dist, 0.35, 1e-12);
  EXPECT_NEAR(c.Ang, 0, 1e-12);
}

// Xr_Last = (0,0,0) places the point (0 rad, 1130 mm) at (1, 0); Xr = (0.5,0,0) at (1.5, 0).
TEST_F(ScanProcessingTest, UseLastMatchesWithXrLastButStoresFromXr) {
  struct Case {
    const char* name;
    bool use_last;
    TPos b1, b2;
    int n1, n2;
    double x1, x2;
  } cases[] = {
      {"current pose only", false, {1, 0}, {1.5, 0}, 0, 1, 0, 1.5},
      {"matched at (1,0), stored and tested on at (1.5,0)", true, {1, 0}, {1.5, 0}, 1, 1, 1.5, 1.5},
      {"beacon near the current position only", true, {1.5, 0}, {1, 0}, 0, 1, 0, 1.5},
      {"two beacons near one point", false, {1.45, 0}, {1.55, 0.05}, 1, 1, 1.5, 1.5},
  };
  for (const auto& c : cases) {
    SetPose(st.Xr, 0.5, 0, 0);
    SetPose(st.Xr_Last, 0, 0, 0);
    con.Set(Switch::CB_UseLast, c.use_last);
    st.BeaconPos[1] = c.b1;
    st.BeaconPos[2] = c.b2;
    SetScan({{0, 1130}});
    Run();
    EXPECT_EQ(st.BeaconCluster[1].N, c.n1) << c.name;
    EXPECT_EQ(st.BeaconCluster[2].N, c.n2) << c.name;
    EXPECT_NEAR(st.BeaconCluster[1].X, c.x1, 1e-12) << c.name;
    EXPECT_NEAR(st.BeaconCluster[2].X, c.x2, 1e-12) << c.name;
    // Range and bearing always from Xr.
    EXPECT_NEAR(st.BeaconCluster[2].Dist, 1.0, 1e-12) << c.name;
  }
}

TEST_F(ScanProcessingTest, StrictBounds) {
  const double md = 980.0 / 1000 + kRangeOffset;  // MeasureDist of D = 980 mm
  const double px = 0.0 + md * std::cos(0.0 + 0.0) - kScannerBehind * std::cos(0.0);
  const double to_beacon = Dist(2.0 - px, 0.0);
  const double up = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    double D, max, min, valid;
    int n;
  } cases[] = {
      {"inside", 980, 2, 0.04, 2, 1},
      {"no return dropped by MIN_DIST", 0, 2, 0.04, 2, 0},
      {"MeasureDist == MAX_DIST", 980, md, 0.04, 2, 0},
      {"just below MAX_DIST", 980, std::nextafter(md, up), 0.04, 2, 1},
      {"MeasureDist == MIN_DIST", 980, 2, md, 2, 0},
      {"just above MIN_DIST", 980, 2, std::nextafter(md, -up), 2, 1},
      {"distance == VALID_BEACON", 980, 2, 0.04, to_beacon, 0},
      {"distance just inside", 980, 2, 0.04, std::nextafter(to_beacon, up), 1},
      {"VALID_BEACON 0", 980, 2, 0.04, 0, 0},
      {"MAX_DIST not above MIN_DIST", 980, 0.5, 0.5, 2, 0},
  };
  st.BeaconPos[1] = {2, 0};
  for (const auto& c : cases) {
    st.MAX_DIST = c.max;
    st.MIN_DIST = c.min;
    st.VALID_BEACON = c.valid;
    SetScan({{0, c.D}});
    Run();
    EXPECT_EQ(st.BeaconCluster[1].N, c.n) << c.name;
  }
}

TEST_F(ScanProcessingTest, ViewBeaconsLogsTwoLinesPerBeacon) {
  con.Set(Switch::CB_ViewBeacons, true);
  SetScan({{0, 1130}, {0.1, 1130}});
  Run();
  const TClusterPos& c = st.BeaconCluster[1];
  const std::vector<std::string> want = {
      "[1] " + FormatG(c.X, 2) + " : " + FormatG(c.Y, 2) + " (2)\r\n",
      "Dist: " + FormatG(c.Dist, 2) + "  Ang: " + FormatG(c.Ang * kRadToDeg, 2) + "\r\n",
      "[2]  0 :  0 (0)\r\n",
      "Dist:  0  Ang:  0\r\n",
      "[3]  0 :  0 (0)\r\n",
      "Dist:  0  Ang:  0\r\n"};
  EXPECT_EQ(con.Kept().log, want);
  con.Set(Switch::CB_ViewBeacons, false);
  Run();
  EXPECT_EQ(con.Kept().log.size(), 6u);
}

TEST_F(ScanProcessingTest, EveryProcessingStartsAfresh) {
  SetScan({{0, 1130}});
  Run();
  ASSERT_EQ(st.BeaconCluster[1].N, 1);
  SetPose(st.Xr, 1, 1, kPi / 2);
  st.ProcScanCount = 0;
  Run();
  const TClusterPos& c = st.BeaconCluster[1];
  EXPECT_EQ(c.N, 0);
  EXPECT_EQ(c.X, 0);
  EXPECT_NEAR(c.Dist, std::sqrt(2.0), 1e-12);  // the world origin seen from Xr
  EXPECT_NEAR(c.Ang, NormalizeAngle(std::atan2(-1.0, -1.0) - kPi / 2), 1e-12);
}

TEST_F(ScanProcessingTest, AFailureStillFreesTheHandOver) {
  st.Xr = TDMatrix();  // the estimator not set up
  SetScan({{0, 1130}});
  st.BeaconCluster[1].N = 7;
  st.Do_Update = false;
  EXPECT_THROW(Run(), EMatrixError);
  EXPECT_TRUE(st.ProcScanDone);
  EXPECT_FALSE(st.Do_Update);
  EXPECT_EQ(st.BeaconCluster[1].N, 7);
}

// The steps of the processing written out plainly, point by point and beacon by beacon;
// `took[k]` gets bit j − 1 for every beacon j that sample k went to.
void PlainProcessing(TState& s, bool use_last, std::vector<uint8_t>& took) {
  took.assign(kScanCapacity, 0);
  for (int i = 1; i <= 3; ++i) s.BeaconCluster[i] = {0, 0, s.BeaconCluster[i].Dist, 0, 0};
  for (int k = 0; k < s.ProcScanCount; ++k) {
    const double md = s.ProcScan[k].D / 1000 + 0.02;
    if (!(md < s.MAX_DIST && md > s.MIN_DIST)) continue;
    auto place = [&](const TDMatrix& P) {
      const double x = P.GetV(0, 0), y = P.GetV(1, 0), th = P.GetV(2, 0);
      return TPos{x + md * std::cos(th + s.ProcScan[k].Angle) - 0.15 * std::cos(th),
                  y + md * std::sin(th + s.ProcScan[k].Angle) - 0.15 * std::sin(th)};
    };
    TPos m = place(use_last ? s.Xr_Last : s.Xr);
    for (int j = 1; j <= 3; ++j) {
      if (Dist(s.BeaconPos[j].X - m.X, s.BeaconPos[j].Y - m.Y) < s.VALID_BEACON) {
        if (use_last) m = place(s.Xr);
        took[k] |= 1u << (j - 1);
        TClusterPos& c = s.BeaconCluster[j];
        c.N += 1;
        c.X = ((c.N - 1) * c.X + m.X) / c.N;
        c.Y = ((c.N - 1) * c.Y + m.Y) / c.N;
      }
    }
  }
  for (int i = 1; i <= 3; ++i) {
    TClusterPos& c = s.BeaconCluster[i];
    const double x = s.Xr.GetV(0, 0), y = s.Xr.GetV(1, 0), th = s.Xr.GetV(2, 0);
    c.Dist = Dist(c.X - x, c.Y - y);
    c.Ang = NormalizeAngle(std::atan2(c.Y - y, c.X - x) - th);
  }
}

// Random scenes, many points placed right at the validation distance of a beacon: the
// processing assigns exactly the points the plain steps assign, with the same sums, and its
// record names exactly those points.
TEST(ScanProcessingEquivalence, SameClustersAsThePlainSteps) {
  std::mt19937 rng(99);
  auto U = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  for (int trial = 0; trial < 300; ++trial) {
    TState s;
    MemoryConsole con{{.transcript = true}};
    const bool use_last = trial % 2;
    con.Set(Switch::CB_UseLast, use_last);
    const double th = trial % 7 == 0 ? U(-40, 40) : U(-kPi, kPi);
    SetPose(s.Xr, U(-3, 3), U(-3, 3), th);
    SetPose(s.Xr_Last, s.Xr.GetV(0, 0) + U(-0.1, 0.1), s.Xr.GetV(1, 0) + U(-0.1, 0.1),
            th + U(-0.1, 0.1));
    s.VALID_BEACON = trial % 11 == 0 ? U(-0.1, 0.05) : U(0.02, 0.6);
    s.MIN_DIST = U(0, 0.3);
    s.MAX_DIST = trial % 13 == 0 ? 1e300 : U(0.5, 5);
    for (int j = 1; j <= 3; ++j) {
      s.BeaconPos[j] = {s.Xr.GetV(0, 0) + U(-2.5, 2.5), s.Xr.GetV(1, 0) + U(-2.5, 2.5)};
    }
    const TDMatrix& Pm = use_last ? s.Xr_Last : s.Xr;
    const double sx = Pm.GetV(0, 0) - 0.15 * std::cos(Pm.GetV(2, 0));
    const double sy = Pm.GetV(1, 0) - 0.15 * std::sin(Pm.GetV(2, 0));
    s.ProcScanCount = kScanCapacity - trial;
    for (int k = 0; k < s.ProcScanCount; ++k) {
      if (k % 2) {
        s.ProcScan[k] = {k, U(-kPi, kPi), U(0, 5000)};
        continue;
      }
      // A point at (nearly) the validation distance from a beacon, seen from the scanner.
      const TPos& b = s.BeaconPos[1 + k % 3];
      const double r = std::fabs(s.VALID_BEACON) * (1 + U(-1e-12, 1e-12)) * (k % 8 ? 1 : U(0, 1));
      // Any side, the side facing the scanner or away (tight range test), or where the line
      // of sight touches the circle (tight direction test).
      const double psi = std::atan2(b.Y - sy, b.X - sx);
      const double R = Dist(b.X - sx, b.Y - sy);
      double phi = U(-kPi, kPi);
      if (k % 6 == 2) phi = psi + (k % 12 == 2 ? kPi : 0);
      if (k % 6 == 4 && r < R) phi = psi + kPi + (k % 12 == 4 ? 1 : -1) * std::acos(r / R);
      const double tx = b.X + r * std::cos(phi) - sx, ty = b.Y + r * std::sin(phi) - sy;
      s.ProcScan[k] = {k, NormalizeAngle(std::atan2(ty, tx) - Pm.GetV(2, 0)),
                       (Dist(tx, ty) - 0.02) * 1000};
    }
    TState want = s;
    std::vector<uint8_t> took;
    PlainProcessing(want, use_last, took);
    std::fill(s.ProcScanBeacon.begin(), s.ProcScanBeacon.end(), uint8_t{0xff});  // stale
    ScanProcessing(s, con).AsyncProc(0);
    ASSERT_EQ(s.ProcScanBeacon, took) << trial;
    for (int i = 1; i <= 3; ++i) {
      const TClusterPos &g = s.BeaconCluster[i], &w = want.BeaconCluster[i];
      ASSERT_EQ(g.N, w.N) << trial << " beacon " << i;
      ASSERT_EQ(g.X, w.X) << trial;
      ASSERT_EQ(g.Y, w.Y) << trial;
      ASSERT_EQ(g.Dist, w.Dist) << trial;
      ASSERT_EQ(g.Ang, w.Ang) << trial;
    }
  }
}

// GIVEN a robot at the origin facing a beacon 1 m ahead,
// WHEN the scanner sends a revolution and the queued processing runs,
// THEN the beacon is seen and the next revolution is handed over again.
TEST(LidarScenario, RevolutionToBeaconCluster) {
  TState st;
  MemoryConsole con{{.transcript = true}};
  st.MAX_DIST = 2;
  st.MIN_DIST = 0.04;
  st.VALID_BEACON = 0.2;
  SetPose(st.Xr, 0, 0, 0);
  SetPose(st.Xr_Last, 0, 0, 0);
  st.BeaconPos[1] = {1, 0};
  st.BeaconPos[2] = {-5, 0};
  st.BeaconPos[3] = {0, 5};
  auto link = std::make_unique<LidarLink>(st, con);
  ScanProcessing proc(st, con);

  link->SerialRxData(lidartest::PacketDeg(90, 100, 8, 4000) +
                     lidartest::PacketDeg(350, 10, 4, 1130 * 4));
  ASSERT_EQ(con.Kept().queued, 1);
  ASSERT_FALSE(st.ProcScanDone);
  proc.AsyncProc(0);

  // Raw 350, 355, 360 degrees at 1130 mm lie within 0.2 m of (1, 0); raw 365 does not.
  EXPECT_EQ(st.BeaconCluster[1].N, 3);
  EXPECT_NEAR(st.BeaconCluster[1].Dist, 1.0, 0.02);
  EXPECT_EQ(st.BeaconCluster[2].N, 0);
  EXPECT_TRUE(st.Do_Update);
  EXPECT_TRUE(st.ProcScanDone);

  link->SerialRxData(lidartest::PacketDeg(350, 10, 4, 1130 * 4));
  EXPECT_EQ(con.Kept().queued, 2);
}

}  // namespace
}  // namespace pellox
