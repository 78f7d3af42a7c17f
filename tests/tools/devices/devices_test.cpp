// The emulated devices' logic in process: the room's ray cast, the scanner's revolutions
// through the program's own decoder and scan processing, the board through the program's
// odometry, determinism, and the options.
#include "tools/devices/devices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>

#include "common/geometry.h"
#include "common/memory_console.h"
#include "lidar/lidar_link.h"
#include "lidar/scan_processing.h"
#include "motors/motor_link.h"
#include "tools/devices/options.h"

namespace pellox::devices {
namespace {

// The room's numbers are its x limits and then its y limits, in metres: x from -1 to 2.5, y from
// -1 to 2. All three posts stand inside it and share a radius of 3 cm.
WorldConfig Room3Posts() {
  WorldConfig w;
  w.room = Room{-1, 2.5, -1, 2};
  w.posts = {Post{0.6, 0.3, 0.03}, Post{0.2, -0.5, 0.03}, Post{-0.4, 0.5, 0.03}};
  return w;
}

TEST(World, RayCastTable) {
  WorldConfig w = Room3Posts();
  // The array always holds three posts, so the two that are not wanted go beyond the walls, where
  // none of the rays below can meet them.
  w.posts = {Post{1, 0, 0.1}, Post{-5, -5, 0.1}, Post{-5, 5, 0.1}};  // two outside the room
  struct Case {
    const char* name;
    double ox, oy, dir_deg, max, expect;
  } cases[] = {
      {"post ahead: its near side", 0, 0, 0, 10, 0.9},
      {"wall behind", 0, 0, 180, 10, 1.0},
      {"wall above", 0, 0, 90, 10, 2.0},
      {"wall below", 0, 0, -90, 10, 1.0},
      {"corner diagonal", 0, 0, 45, 10, std::sqrt(8.0)},
      {"post grazed at its edge", 0, 0.1, 0, 10, 1.0},
      {"past the post", 0, 0.2, 0, 10, 2.5},
      {"beyond the range", 0, 0.2, 0, 2, -1},
      {"inside the post", 1, 0, 0, 10, 0},
      {"outside the room", 3, 0, 0, 10, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected value is a distance in metres, -1 for no hit within range or an origin outside
    // the room, and 0 from inside a post. At 45° the ray reaches the wall y = 2 at x = 2, before
    // the one at x = 2.5, which gives sqrt(8). The ray at y = 0.1 just touches the post of radius
    // 0.1 at x = 1.
    EXPECT_NEAR(CastRay(w, c.ox, c.oy, c.dir_deg * kDegToRad, c.max), c.expect, 1e-6);
  }
}

// The scanner's bytes into the window's own decoder and scan processing, with the estimate
// at the truth: every post must be found where it stands.
struct ProgramSide {
  // The link and the processing both work on this one state and console, so these are declared
  // first: members are destroyed in reverse order, and the two users go before what they use.
  TState st;
  MemoryConsole con;
  std::unique_ptr<LidarLink> link;
  std::unique_ptr<ScanProcessing> proc;
  ProgramSide(const WorldConfig& w, const Pose3& pose) {
    st.MAX_DIST = 3;
    st.MIN_DIST = 0.04;
    st.VALID_BEACON = 0.2;
    st.OffsetAng = w.OffsetAng;
    // Beacons count from 1 in the program's state and posts from 0 in the world, hence the shift
    // by one here and in the checks.
    for (int i = 1; i <= 3; ++i) st.BeaconPos[i] = {w.posts[i - 1].x, w.posts[i - 1].y};
    st.Xr = Mzeros(3, 1);
    // The estimate is a 3x1 column of x, y and heading in radians. The last estimate gets the same
    // pose, so the two show no motion between them.
    for (int i = 0; i < 3; ++i) st.Xr.SetV(i, 0, pose(i));
    st.Xr_Last = st.Xr;
    link = std::make_unique<LidarLink>(st, con);
    proc = std::make_unique<ScanProcessing>(st, con);
  }
};

// The cases turn the scanner's mounting both ways and include headings of -2.5 and 3.1 rad, so
// that bearings also cross the ±180° seam.
TEST(Scanner, PostsAreFoundWhereTheyStandByTheProgramsScanProcessing) {
  struct Case {
    double offset_deg;
    Pose3 pose;
  } cases[] = {
      {0, Pose3(0, 0, 0)},
      {0, Pose3(0.3, 0.1, 0.7)},
      {25, Pose3(-0.2, 0.2, -2.5)},
      {-90, Pose3(0.1, -0.1, 3.1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset_deg);
    WorldConfig w = Room3Posts();
    w.OffsetAng = c.offset_deg;
    NoiseGenerator noise;
    ScannerEmulator scanner(w, ScannerOptions{}, noise);
    ProgramSide prog(w, c.pose);
    // The first revolution after start holds whatever came before; take the second.
    for (int rev = 0; rev < 2; ++rev) {
      prog.link->SerialRxData(scanner.Revolution(c.pose));
      // A whole revolution makes the link queue exactly one request on the console. Nothing runs
      // the queue here, so the test calls the processing itself on the next line.
      ASSERT_EQ(prog.con.Kept().queued, rev + 1);
      prog.proc->AsyncProc(0);
    }
    EXPECT_EQ(prog.st.ScanCount, scanner.SamplesPerRevolution());
    EXPECT_EQ(prog.link->DroppedBytes, 0u);
    for (int i = 1; i <= 3; ++i) {
      SCOPED_TRACE(i);
      const TClusterPos& C = prog.st.BeaconCluster[i];
      // An empty cluster has no meaningful mean, so this stops the test before the position is
      // compared.
      ASSERT_GT(C.N, 0);
      // The scanner sees the near face of a post: its mean lies within the radius.
      EXPECT_LT(Dist(C.X - w.posts[i - 1].x, C.Y - w.posts[i - 1].y), w.posts[i - 1].r + 0.005);
    }
  }
}

TEST(Scanner, CommandsRevolutionRateAndDeterminism) {
  const WorldConfig w = Room3Posts();
  // Each scanner needs its own generator. With a shared one, the two would draw different parts of
  // one noise sequence and their bytes could not match.
  NoiseGenerator n1, n2;
  ScannerOptions o;
  o.range_noise = 5;
  ScannerEmulator a(w, o, n1), b(w, o, n2);
  EXPECT_FALSE(a.Started());
  // The two-byte start command arrives in two calls, so the emulator has to remember the first
  // byte until the second comes.
  a.FromHost("\xA5");
  a.FromHost("\x60");
  EXPECT_TRUE(a.Started());
  // Five other bytes precede the stop command in the same call. They do not count as a command:
  // the total is 2, one start and one stop.
  a.FromHost(std::string("R0000\xA5\x65", 7));
  EXPECT_FALSE(a.Started());
  EXPECT_EQ(a.Commands(), 2u);
  // At 7 revolutions a second the default packets fill the wire without passing it.
  const std::string rev = a.Revolution(w.start);
  EXPECT_LE(rev.size() * 7, kWireBytesPerSecond);
  EXPECT_GT(rev.size() * 7, 0.9 * kWireBytesPerSecond);
  EXPECT_EQ(rev, b.Revolution(w.start)) << "same seed, same bytes";
  // This has to come after the comparison with b, which matches a's first revolution against b's
  // first. By now a's generator has advanced, so its second revolution differs.
  EXPECT_NE(rev, a.Revolution(w.start)) << "noise moves on";
}

TEST(Scanner, HostileOptionsAreDroppedAndDecodingGoesOn) {
  const WorldConfig w = Room3Posts();
  NoiseGenerator noise;
  ScannerOptions o;
  o.junk = 0.3;
  o.truncate = 0.1;
  o.oversize = 0.1;
  ScannerEmulator scanner(w, o, noise);
  ProgramSide prog(w, w.start);
  for (int rev = 0; rev < 20; ++rev) prog.link->SerialRxData(scanner.Revolution(w.start));
  EXPECT_GT(prog.link->DroppedBytes, 0u);
  EXPECT_GT(prog.link->Revolutions, 0u);
  // Clean revolutions afterwards decode whole again.
  o = ScannerOptions{};
  // The clean scanner feeds the same link, whose decoder may still hold the remains of a damaged
  // packet.
  ScannerEmulator clean(w, o, noise);
  const uint64_t packets = prog.link->Packets;
  for (int rev = 0; rev < 3; ++rev) prog.link->SerialRxData(clean.Revolution(w.start));
  // Two packets may be missing, to allow for the change from the damaged stream to the clean one.
  // The baseline taken before the loop keeps earlier packets out of the count.
  EXPECT_GE(prog.link->Packets - packets, 3u * clean.PacketsPerRevolution() - 2);
  EXPECT_EQ(prog.st.ScanCount, clean.SamplesPerRevolution());
}

TEST(Board, WheelFramesMoveTheTruthAndTheReportsCarryTheTicks) {
  const WorldConfig w = Room3Posts();
  NoiseGenerator noise;
  BoardOptions exact;  // no slip, no encoder noise
  // Slip is the share of the wheel travel that reaches the ground, so 1 means that none is lost.
  exact.slip = 1;
  exact.encoder_noise = 0;
  BoardEmulator board(w, exact, noise);
  TState st;
  MemoryConsole con;
  int cycles = 0;
  MotorLink link(
      st, con, [&] { ++cycles; }, [](const std::exception&) {});
  st.Do_Control = true;
  link.ReceiveData(board.Report());  // references only
  // All three frames come in a single call, so the board has to split them itself.
  board.FromHost(LeftWheelFrame(3) + RightWheelFrame(5) + "Q0001");
  EXPECT_EQ(board.SpeedLeft(), 3);
  EXPECT_EQ(board.SpeedRight(), 5);
  Pose3 expect = w.start;
  for (int k = 0; k < 10; ++k) {
    link.ReceiveData(board.Report());
    EXPECT_EQ(st.OdoLeft, 3);
    EXPECT_EQ(st.OdoRight, 5);
    // The expected pose is built with the program's own odometry from the same 3 and 5 ticks.
    // Unequal wheels make the robot turn as well as travel, so both parts of the step are checked.
    const StepTravel t = WheelStep(3, 5, w.ToMetres, w.WheelDist);
    expect = MotionStep(expect, t.D, t.Delta_Theta);
  }
  // Eleven reports give ten cycles, because the first one only sets the references.
  EXPECT_EQ(cycles, 10);
  EXPECT_LT((board.Truth() - expect).norm(), 1e-12);
  board.FromHost(kStopFrame);
  EXPECT_EQ(board.SpeedLeft(), 0);
  EXPECT_EQ(board.SpeedRight(), 0);
  EXPECT_EQ(board.Answers().left, 1u);
  EXPECT_EQ(board.Answers().right, 1u);
  EXPECT_EQ(board.Answers().stops, 1u);
  EXPECT_EQ(board.Answers().other, 1u);  // Q0001 is ignored
  EXPECT_EQ(board.Answers().out_of_order, 0u);
  board.FromHost(RightWheelFrame(1) + LeftWheelFrame(1) + LeftWheelFrame(1));
  // The right frame comes without a left one before it, and the second left frame comes where a
  // right one is due: two faults in three frames.
  EXPECT_EQ(board.Answers().out_of_order, 2u);
}

TEST(Board, SlipMovesTheGroundLessThanTheEncodersCount) {
  const WorldConfig w = Room3Posts();
  NoiseGenerator noise;
  BoardOptions o;
  o.slip = 0.5;
  BoardEmulator board(w, o, noise);
  board.FromHost(LeftWheelFrame(4) + RightWheelFrame(4));
  // Each report moves the emulated robot on by one step, so the calls matter even though their
  // text is dropped.
  for (int k = 0; k < 10; ++k) board.Report();
  // Ten reports of 4 ticks at half slip are 20 ticks of ground travel. Equal wheels keep the robot
  // straight along x, and encoder noise touches only the reported counts, not the truth.
  EXPECT_NEAR(board.Truth()(0), 10 * 4 * 0.5 * w.ToMetres, 1e-12);
}

TEST(Options, ConfigThenCommandLineAndClearErrors) {
  const std::string ini = ::testing::TempDir() + "/devices_config.ini";
  {
    std::ofstream f(ini);
    f << "[Main]\nBeacon1_X_Text=1.5\nBeacon1_Y_Text=\" 0.25\"\nBeacon2_X_Text=0\n"
         "Ed_TicksToMeters_Text=0.05\nEd_WheelDistance_Text=0.2\nEdit_OffsetAng_Text=10\n"
         "Edit_Thetaini_Text=90\n[Other]\nBeacon3_X_Text=9\n";
  }
  bool help = false, status = true;
  // The beacon option stands before the config option on purpose: the command line wins whatever
  // the order, so the file's 0 for this beacon must not replace 0.1.
  DeviceOptions o =
      ParseOptions({"--beacon2", "0.1,0.2", "--config", ini, "--slip=0.9"}, help, status);
  EXPECT_FALSE(help);
  EXPECT_DOUBLE_EQ(o.world.posts[0].x, 1.5);
  EXPECT_DOUBLE_EQ(o.world.posts[0].y, 0.25);
  EXPECT_DOUBLE_EQ(o.world.posts[1].x, 0.1) << "the command line wins";
  EXPECT_DOUBLE_EQ(o.world.posts[2].x, DefaultWorld().posts[2].x)
      << "another section's key is not read";
  EXPECT_DOUBLE_EQ(o.world.ToMetres, 0.05);
  EXPECT_DOUBLE_EQ(o.world.WheelDist, 0.2);
  EXPECT_DOUBLE_EQ(o.world.OffsetAng, 10);
  // The file gives the initial heading in degrees, while the world keeps it in radians.
  EXPECT_NEAR(o.world.start(2), kPi / 2, 1e-15);
  EXPECT_DOUBLE_EQ(o.board.slip, 0.9);

  struct Bad {
    std::vector<std::string> args;
    const char* says;
  } bad[] = {
      {{"--bogus", "1"}, "unknown option --bogus"},
      {{"--slip"}, "--slip needs a value"},
      {{"--beacon1", "1"}, "--beacon1: expected 2 numbers"},
      {{"--junk", "2"}, "a probability"},
      {{"--wheel-dist", "0"}, "must be above 0"},
      {{"--period", "abc"}, "\"abc\" is not a number"},
      {{"--start", "9,9,0"}, "outside the room"},
      {{"--config", "/nonexistent/config.ini"}, "cannot read"},
      {{"stray"}, "unexpected argument"},
  };
  for (const Bad& b : bad) {
    try {
      ParseOptions(b.args, help, status);
      // Reached only if the parser did not throw. Every bad argument must end in an exception
      // whose text contains the expected words.
      ADD_FAILURE() << "accepted: " << b.args[0];
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(b.says), std::string::npos) << e.what();
    }
  }
  ParseOptions({"--help"}, help, status);
  EXPECT_TRUE(help);

  // The window's config written for the emulated robot reads back as the same robot.
  std::string write_to;
  o = ParseOptions({"--beacon3", "0.7,-0.2", "--start", "0.1,0.2,30", "--link-dir", "/tmp/x",
                    "--write-config", ini},
                   help, status, &write_to);
  ASSERT_EQ(write_to, ini);
  // Parsing only hands back the path to write to; the file is written by this separate call.
  WriteWindowConfig(ini, o);
  WorldConfig back;
  ReadConfigIni(ini, back);
  EXPECT_DOUBLE_EQ(back.posts[2].x, 0.7);
  EXPECT_DOUBLE_EQ(back.posts[2].y, -0.2);
  // The heading goes from radians to degrees in the text and back again, so it is compared within
  // a tolerance and not for equality.
  EXPECT_LT((back.start - o.world.start).norm(), 1e-12);
  std::ifstream f(ini);
  const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("EditSerialMotorsName_Text=/tmp/x/ttyBOARD\n"), std::string::npos);
  EXPECT_NE(text.find("Ed_VMAX_Text="), std::string::npos) << "the first-run set";
  // The demo's window localizes while it drives: the beacons in reach, scans compensated.
  EXPECT_NE(text.find("Ed_MAX_DIST_Text=3\n"), std::string::npos);
  EXPECT_NE(text.find("CB_MotionComp_Checked=True\n"), std::string::npos);
}

}  // namespace
}  // namespace pellox::devices
