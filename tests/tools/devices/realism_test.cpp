// The realistic world: its draws follow from the seed and keep their bounds; the encoders
// read whole counts within one count of the wheels' true turn, however long the drive, and
// stand still at rest; slip and wheel base as drawn; a push moves the truth and not the
// counts; the scanner spins up, strays, and its bytes come as a USB-serial adapter hands them
// over, in simulated time and on a real pseudo-terminal; the ideal world is today's, byte
// for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/geometry.h"
#include "common/memory_console.h"
#include "common/state.h"
#include "lidar/lidar_link.h"
#include "lidar/packet_encoder.h"
#include "motors/frames.h"
#include "tools/devices/emulated_robot.h"
#include "tools/devices/options.h"

namespace pellox::devices {
namespace {

DeviceOptions World(WorldKind kind, uint32_t seed = NoiseGenerator::kDefaultSeed) {
  DeviceOptions o;
  o.world = DefaultWorld();
  o.realism.kind = kind;
  o.seed = seed;
  return o;
}

TEST(Realism, EachSeedDrawsItsOwnWorldWithinTheBounds) {
  const RealismOptions r;
  double lo_radius = 2, hi_radius = 0, lo_hz = 99, hi_hz = 0, hi_place = 0;
  for (uint32_t seed = 0; seed < 300; ++seed) {
    SCOPED_TRACE(seed);
    const DrawnWorld d = DrawWorld(r, seed);
    const DrawnWorld again = DrawWorld(r, seed);
    EXPECT_EQ(d.radius_left, again.radius_left);
    EXPECT_EQ(d.placement, again.placement);
    EXPECT_EQ(d.rev_hz, again.rev_hz);
    for (double f : {d.radius_left, d.radius_right}) EXPECT_LE(std::fabs(f - 1), 0.03);
    EXPECT_LE(std::fabs(d.base - 1), 0.03);
    EXPECT_LE(std::fabs(d.placement(0)), 0.03);
    EXPECT_LE(std::fabs(d.placement(1)), 0.03);
    EXPECT_LE(std::fabs(d.placement(2)), 3 * kDegToRad + 1e-15);
    for (double p : {d.phase_left, d.phase_right}) EXPECT_TRUE(p >= 0 && p < 1) << p;
    EXPECT_TRUE(d.rev_hz >= 6.5 && d.rev_hz <= 7.5) << d.rev_hz;
    lo_radius = std::min({lo_radius, d.radius_left, d.radius_right});
    hi_radius = std::max({hi_radius, d.radius_left, d.radius_right});
    lo_hz = std::min(lo_hz, d.rev_hz);
    hi_hz = std::max(hi_hz, d.rev_hz);
    hi_place = std::max(hi_place, std::fabs(d.placement(0)));
  }
  // The draws fill their ranges.
  EXPECT_LT(lo_radius, 0.975);
  EXPECT_GT(hi_radius, 1.025);
  EXPECT_LT(lo_hz, 6.6);
  EXPECT_GT(hi_hz, 7.4);
  EXPECT_GT(hi_place, 0.025);
  EXPECT_NE(DrawWorld(r, 1).radius_left, DrawWorld(r, 2).radius_left);
  // A spread of 0 keeps the other draws of the seed as they were.
  RealismOptions exact_wheels = r;
  exact_wheels.wheel_error = 0;
  const DrawnWorld d = DrawWorld(exact_wheels, 9);
  EXPECT_EQ(d.radius_left, 1);
  EXPECT_EQ(d.placement, DrawWorld(r, 9).placement);

  // The robot: the truth starts where the hand put it, the program's world is the typed one.
  struct Case {
    WorldKind kind;
    bool drawn;
  } cases[] = {{WorldKind::kRealistic, true}, {WorldKind::kIdeal, false}};
  for (const Case& c : cases) {
    DeviceOptions o = World(c.kind, 77);
    o.world.start = Pose3(0.2, -0.1, 0.5);
    const EmulatedRobot robot(o);
    const Pose3 placement = c.drawn ? DrawWorld(r, 77).placement : Pose3::Zero();
    EXPECT_EQ(robot.Drawn().placement, placement);
    EXPECT_LT((robot.Truth() - (o.world.start + placement)).norm(), 1e-12);
    EXPECT_EQ(robot.Options().world.start, o.world.start);
    EXPECT_EQ(robot.Drawn().rev_hz, c.drawn ? DrawWorld(r, 77).rev_hz : 7.0);
  }
}

// Decodes the board's reports into the program's view of the counts: ticks turned forward
// since the first report, left and right, 16-bit wrapping undone.
struct CountReader {
  MotorFrameDecoder decoder;
  bool seen_left = false, seen_right = false;
  int32_t raw_left = 0, raw_right = 0;
  int64_t left = 0, right = 0;
  void Take(const std::string& report) {
    for (char ch : report) {
      char c = 0;
      int32_t v = 0;
      if (!decoder.Feed(ch, c, v) || (c != 'l' && c != 'r')) continue;
      bool& seen = c == 'l' ? seen_left : seen_right;
      int32_t& raw = c == 'l' ? raw_left : raw_right;
      int64_t& sum = c == 'l' ? left : right;
      if (seen) sum += static_cast<int16_t>(static_cast<uint16_t>(v - raw));
      raw = v;
      seen = true;
    }
  }
  int64_t Left() const { return -left; }  // the left encoder counts backwards
};

TEST(Realism, EncoderReadingsStayWithinOneCountOfTheTurnAndStandStillAtRest) {
  long moving = 0, off = 0;
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(seed);
    DeviceOptions o = World(WorldKind::kRealistic, seed);
    Realize(o);
    NoiseGenerator noise(seed);
    BoardEmulator board(o.world, o.board, noise);
    CountReader reader;
    reader.Take(board.Report());
    double worst = 0;
    int rest_reports = 0;
    // Ten minutes of driving: speeds from standing to the fastest first-run ones, both ways.
    const int speeds[][2] = {{3, 4}, {0, 0}, {-2, 5}, {6, 6}, {0, 1}, {-6, -5}, {1, 0}, {0, 0}};
    for (int k = 0; k < 12000; ++k) {
      const int* s = speeds[(k / 37) % 8];
      if (k % 37 == 0) board.FromHost(LeftWheelFrame(s[0]) + RightWheelFrame(s[1]));
      const int64_t left = reader.Left(), right = reader.right;
      reader.Take(board.Report());
      const double err_left = std::fabs(reader.Left() - board.TurnLeft());
      const double err_right = std::fabs(reader.right - board.TurnRight());
      worst = std::max({worst, err_left, err_right});
      if (s[0] != 0) {
        ++moving;
        off += err_left > 0.5;
      }
      if (s[0] == 0 && k % 37 != 0) {
        ++rest_reports;
        EXPECT_EQ(reader.Left(), left) << k;
      }
      if (s[1] == 0 && k % 37 != 0) {
        EXPECT_EQ(reader.right, right) << k;
      }
    }
    EXPECT_LE(worst, 1.0 + 1e-9);
    EXPECT_GT(rest_reports, 2000);
    EXPECT_GT(std::fabs(board.TurnRight()), 1000) << "a long drive";
  }
  // Now and then a turning wheel's reading is a count off (the phase and the moment drawn).
  EXPECT_GT(off, moving / 50) << off << " of " << moving;
  EXPECT_LT(off, moving / 2) << off << " of " << moving;
}

TEST(Realism, EachReportSlipsByItsDrawAndTheBaseIsTheDrawnOne) {
  DeviceOptions o = World(WorldKind::kRealistic, 11);
  const DrawnWorld d = Realize(o);
  NoiseGenerator noise(11);
  BoardEmulator board(o.world, o.board, noise);
  board.FromHost(LeftWheelFrame(4) + RightWheelFrame(0));  // the left wheel alone
  double sum = 0, sum_sq = 0;
  const int n = 4000;
  for (int k = 0; k < n; ++k) {
    const Pose3 before = board.Truth();
    board.Report();
    const double D = Dist(board.Truth()(0) - before(0), board.Truth()(1) - before(1));
    const double turn = NormalizeAngle(board.Truth()(2) - before(2));
    // The left wheel's ground travel is 2 D; the heading turns by it over the true base.
    const double f = 2 * D / (4 * o.world.ToMetres * o.board.slip * d.radius_left);
    sum += f;
    sum_sq += f * f;
    EXPECT_NEAR(-turn * o.world.WheelDist * d.base, 2 * D, 1e-4 * D) << k;
  }
  const double mean = sum / n, sd = std::sqrt(sum_sq / n - mean * mean);
  EXPECT_NEAR(mean, 1, 0.002);
  EXPECT_NEAR(sd, 0.02, 0.002);
}

TEST(Realism, APushMovesTheTruthOnceAndNotTheCounts) {
  const Push push{0.5, 0.3, -0.1, 20 * kDegToRad};
  struct Case {
    const char* name;
    int stop_after;  // reports driven before the stop frame (-1: never started)
  } cases[] = {{"while driving", 1000}, {"at rest", 4}, {"motion never started", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceOptions o = World(WorldKind::kRealistic, 3);
    Realize(o);
    NoiseGenerator n1(3), n2(3);
    BoardEmulator plain(o.world, o.board, n1);
    o.board.pushes = {push};
    BoardEmulator pushed(o.world, o.board, n2);
    for (BoardEmulator* b : {&plain, &pushed}) {
      b->Report();
      if (c.stop_after >= 0) b->FromHost(LeftWheelFrame(3) + RightWheelFrame(2));
    }
    int moved_at = -1;
    for (int k = 0; k < 40; ++k) {
      if (k == c.stop_after)
        for (BoardEmulator* b : {&plain, &pushed}) b->FromHost(kStopFrame);
      ASSERT_EQ(plain.Report(), pushed.Report()) << k;  // the encoders see nothing
      const Pose3 diff = pushed.Truth() - plain.Truth();
      if (moved_at < 0 && diff.norm() > 0) {
        moved_at = k;
        EXPECT_NEAR(diff(0), push.dx, 1e-12);
        EXPECT_NEAR(diff(1), push.dy, 1e-12);
      }
      if (moved_at >= 0) {
        EXPECT_NEAR(NormalizeAngle(diff(2)), push.dtheta, 1e-12) << k;
      }
      if (moved_at >= 0 && c.stop_after < k) {
        EXPECT_NEAR(diff(0), push.dx, 1e-12) << "once";
      }
    }
    // Due 0.5 s after motion started: the tenth report after the wheel frames.
    EXPECT_EQ(moved_at, c.stop_after < 0 ? -1 : 9);
  }
}

TEST(Realism, StrayReturnsComeAtTheirRate) {
  WorldConfig w = DefaultWorld();
  ScannerOptions exact;
  exact.range_noise = 0;
  ScannerOptions stray = exact;
  stray.stray = 0.005;
  NoiseGenerator n1, n2;
  ScannerEmulator a(w, exact, n1), b(w, stray, n2);
  long samples = 0, changed = 0;
  for (int rev = 0; rev < 100; ++rev) {
    for (int p = 0; p < a.PacketsPerRevolution(); ++p) {
      const std::string x = a.NextPacket(w.start), y = b.NextPacket(w.start);
      ASSERT_EQ(x.size(), y.size());
      for (size_t i = kPacketHeaderSize; i + 1 < x.size(); i += 2, ++samples)
        changed += x.compare(i, 2, y, i, 2) != 0;
    }
  }
  EXPECT_NEAR(static_cast<double>(changed) / samples, 0.005, 0.0008)
      << changed << " of " << samples;
}

// The scanner's line in simulated time: nothing during the spin-up, then bytes that the
// program decodes whole, each hand-over a whole number of USB packets or the latency timer's.
TEST(Realism, TheScannersBytesComeAsTheUsbAdapterHandsThemOver) {
  struct Case {
    double flush_s;
    int bytes;
  } cases[] = {{0.016, 62}, {0.008, 62}, {0.016, 20}, {0.050, 500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    DeviceOptions o = World(WorldKind::kRealistic, 21);
    o.realism.usb_flush_s = c.flush_s;
    o.realism.usb_bytes = c.bytes;
    EmulatedRobot robot(o);
    TState st;
    MemoryConsole con;
    LidarLink lidar(st, con);
    robot.ToScanner(kLidarStartScan);
    double first = -1, last = 0, bytes = 0;
    int by_size = 0, by_timer = 0;
    while (robot.Time() < 6) {
      const LineOutput out = robot.Step();
      if (out.scanner.empty()) continue;
      if (first < 0) first = out.t;
      if (out.scanner.size() % static_cast<size_t>(c.bytes) == 0) {
        ++by_size;
      } else {
        ++by_timer;
        EXPECT_GE(out.t - last, c.flush_s - 1e-9) << out.t;
      }
      last = out.t;
      bytes += static_cast<double>(out.scanner.size());
      con.SetTickMs(static_cast<uint64_t>(std::llround(out.t * 1000)));
      lidar.SerialRxData(out.scanner);
      st.ProcScanDone = true;
    }
    EXPECT_GE(first, 1.0) << "the spin-up";
    EXPECT_GT(by_size, by_timer) << "a streaming scanner fills its packets";
    EXPECT_EQ(lidar.DroppedBytes, 0u);
    const double hz = robot.Drawn().rev_hz;
    EXPECT_NEAR(static_cast<double>(lidar.Revolutions), hz * (6 - first), 2.0);
    EXPECT_NEAR(lidar.RevolutionMs, 1000 / hz, 0.02 * 1000 / hz) << "the rate drifts by 1 %";
    EXPECT_LE(bytes / (6 - first), kScannerWireBytesPerSecond * 1.01);
  }
}

// The same on a real pseudo-terminal, on the wall clock: the emulator's writes are the
// adapter's hand-overs, after the spin-up.
TEST(Realism, APseudoTerminalGetsTheScannerAfterItsSpinUpInUsbPackets) {
  std::string dir = ::testing::TempDir() + "/realism_pty_XXXXXX";
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  DeviceOptions o = World(WorldKind::kRealistic, 5);
  o.link_dir = dir;
  DevicesThread dev(o);
  const int fd = ::open((dir + "/ttySCANNER").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  termios t{};
  ASSERT_EQ(::tcgetattr(fd, &t), 0);
  ::cfmakeraw(&t);
  ASSERT_EQ(::tcsetattr(fd, TCSANOW, &t), 0);
  using Clock = std::chrono::steady_clock;
  ASSERT_EQ(::write(fd, kLidarStartScan.data(), 2), 2);
  const auto started = Clock::now();
  TState st;
  MemoryConsole con;
  LidarLink lidar(st, con);
  double first = -1;
  int reads = 0, whole_packets = 0;
  while (lidar.Revolutions < 6 && Clock::now() - started < std::chrono::seconds(20)) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) continue;
    if (first < 0) first = std::chrono::duration<double>(Clock::now() - started).count();
    ++reads;
    whole_packets += n % 62 == 0;
    lidar.SerialRxData(std::string(buf, static_cast<size_t>(n)));
    st.ProcScanDone = true;
  }
  ::close(fd);
  std::filesystem::remove_all(dir);
  EXPECT_GE(lidar.Revolutions, 6u);
  EXPECT_GE(first, 0.95) << "no packet before the 1 s spin-up";
  EXPECT_EQ(lidar.DroppedBytes, 0u);
  EXPECT_GT(whole_packets, reads * 8 / 10) << whole_packets << " of " << reads;
}

// Hash of everything the emulated robot puts on its lines for three seconds of driving.
std::string IdealRun(uint32_t seed) {
  DeviceOptions o = World(WorldKind::kIdeal, seed);
  EmulatedRobot r(o);
  r.ToScanner(kLidarStartScan);
  r.ToBoard(LeftWheelFrame(3) + RightWheelFrame(4));
  uint64_t h = 1469598103934665603ull;
  const auto fnv = [&h](const std::string& s) {
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  };
  int phase = 0;
  while (r.Time() < 3.0) {
    const LineOutput out = r.Step();
    char t[64];
    std::snprintf(t, sizeof t, "%.9f|", out.t);
    fnv(t + out.board + "|" + out.scanner);
    if (phase == 0 && out.t >= 1.0) {
      r.ToBoard(LeftWheelFrame(-2) + RightWheelFrame(5));
      phase = 1;
    }
    if (phase == 1 && out.t >= 2.0) {
      r.ToBoard(kStopFrame);
      phase = 2;
    }
  }
  char line[160];
  std::snprintf(line, sizeof line, "%016llx %.12f,%.12f,%.12f", static_cast<unsigned long long>(h),
                r.Truth()(0), r.Truth()(1), r.Truth()(2));
  return line;
}

TEST(Realism, TheIdealWorldIsTheEmulatorOfBeforeByteForByte) {
  // Taken from the emulator before the realistic world was added (the same run).
  EXPECT_EQ(IdealRun(5489), "4af021f679453546 -0.468217706526,1.067934073491,2.607536230060");
  EXPECT_EQ(IdealRun(7), "0b6185252e1e2b22 -0.468217706526,1.067934073491,2.607536230060");
}

}  // namespace
}  // namespace pellox::devices
