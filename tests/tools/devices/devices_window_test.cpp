// The real window in real-robot mode against the emulated board and scanner on
// pseudo-terminals: a go-to-pose to the end, an unplugged device, a hostile scanner.
#include <QComboBox>
#include <QPushButton>
#include <QStatusBar>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>

#include "app/serial/serial_port.h"
#include "app/widgets/link_health.h"
#include "common/geometry.h"
#include "common/numtext.h"
#include "control/cycle_record.h"
#include "lidar/lidar_link.h"
#include "motors/motor_link.h"
#include "tests/app/window/window_fixture.h"
#include "tests/support/qt_gtest_main.h"
#include "tools/devices/devices.h"
#include "tools/devices/options.h"
#include "tools/sim/batch.h"

PELLOX_QT_GTEST_MAIN(QApplication)

namespace pellox::test {
namespace {

using devices::Devices;
using devices::DevicesThread;
using Which = devices::Devices::Which;

// Resident memory of this process in kB.
long ResidentKb() {
  std::ifstream f("/proc/self/statm");
  long size = 0, resident = 0;
  f >> size >> resident;
  return resident * 4;
}

class DevicesWindowTest : public WindowTest {
 protected:
  double Box(const char* name) { return StrToFloat(Edit(name)->text().toStdString()); }

  // The emulated robot as the window is set up: beacons, geometry, offset, initial pose.
  devices::DeviceOptions OptionsOfWindow() {
    devices::DeviceOptions o;
    devices::WorldConfig& w = o.world;
    const char* beacon[3][2] = {
        {"Beacon1_X", "Beacon1_Y"}, {"Beacon2_X", "Beacon2_Y"}, {"Beacon3_X", "Beacon3_Y"}};
    for (int i = 0; i < 3; ++i) w.posts[i] = {Box(beacon[i][0]), Box(beacon[i][1]), 0.03};
    w.ToMetres = Box("Ed_TicksToMeters");
    w.WheelDist = Box("Ed_WheelDistance");
    w.OffsetAng = Box("Edit_OffsetAng");
    w.start = Pose3(Box("Edit_Xini"), Box("Edit_Yini"), Box("Edit_Thetaini") * kDegToRad);
    o.link_dir = dir_.path().toStdString();
    // An exact robot (the emulator's default one slips and is noisy): these runs check the
    // window against the truth.
    o.realism.kind = devices::WorldKind::kIdeal;
    o.board.slip = 1;
    o.board.encoder_noise = 0;
    o.scanner.range_noise = 0;
    return o;
  }

  // Opens the window, starts the emulators and opens both ports on their links, the scanner
  // started and streaming.
  TFMain& OpenOnDevices(const std::function<void(devices::DeviceOptions&)>& adjust = {}) {
    TFMain& w = Open();
    devices::DeviceOptions o = OptionsOfWindow();
    if (adjust) adjust(o);
    dev_ = std::make_unique<DevicesThread>(o);
    Edit("EditSerialName")->setText(Path("ttySCANNER"));
    Edit("EditSerialMotorsName")->setText(Path("ttyBOARD"));
    Click("BOpenSerial");
    Click("BOpenSerialMotors");
    EXPECT_EQ(ShapeColor("ShapeSerialState"), kGreen);
    EXPECT_EQ(ShapeColor("ShapeSerialMotorsState"), kGreen);
    Click("BStart");
    EXPECT_TRUE(WaitUntil([&] { return w.Lidar().Revolutions >= 2; }, 10000));
    return w;
  }

  // Go-to-pose on; waits until the machine has stopped at the destination.
  bool RunToStop(TFMain& w, int timeout_ms) {
    return WaitUntil([&] { return w.State().State == STOP && w.State().Time > 0; }, timeout_ms);
  }

  devices::AnswerCheck Answers() {
    return dev_->With([](Devices& d) { return d.Board().Answers(); });
  }

  std::unique_ptr<DevicesThread> dev_;
};

// The first-run set localizes while it drives: the ideal world's emulated robot (it slips, its
// encoders and its scanner are noisy), the beacons in reach, the scans corrected for the
// robot's motion. The window ends where the batch tool's real-robot mode says the same robot
// ends for the same world and seed: both within 0.10 m and 17° of the destination by the
// emulator's truth. The window's timing is the wall clock's, the batch's the wire's, so the
// two runs are alike, not the same: their true end points lie within 0.10 m of each other.
TEST_F(DevicesWindowTest, FirstRunLocalizesWhileDrivingAsTheBatchSays) {
  TFMain& w = OpenOnDevices([](devices::DeviceOptions& o) {
    const devices::DeviceOptions defaults;
    o.board = defaults.board;
    o.scanner = defaults.scanner;
  });
  ASSERT_GE(w.State().MAX_DIST, 3.0);
  ASSERT_TRUE(Check("CB_MotionComp")->isChecked());
  Get<QComboBox>("CB_ControlMode")->setCurrentIndex(1);
  Click("Butt_StartMotion");
  ASSERT_TRUE(RunToStop(w, 30000)) << "state " << w.State().State;
  Click("Butt_StartMotion");
  ASSERT_TRUE(WaitUntil([&] { return Answers().stops == 1; }, 3000));
  const Pose3 truth = dev_->With([](Devices& d) { return d.Truth(); });
  const TState& st = w.State();
  const double to_dest = Dist(truth(0) - st.XDest, truth(1) - st.YDest);
  const double to_heading = std::fabs(NormalizeAngle(truth(2) - st.ThetaDest * kDegToRad));
  EXPECT_LT(to_dest, 0.10) << truth.transpose();
  EXPECT_LT(to_heading, 17 * kDegToRad) << truth.transpose();

  RunOptions o;
  o.settings = w.Settings();
  o.robot = RobotKind::kEmulated;
  o.realism.kind = devices::WorldKind::kIdeal;
  const RunResult batch = RunOnce(o, NoiseGenerator::kDefaultSeed);
  EXPECT_TRUE(batch.stopped) << batch.last_error;
  EXPECT_LT(batch.truth_to_destination, 0.10);
  EXPECT_LT(batch.truth_to_destination_heading, 17 * kDegToRad);
  EXPECT_LT(std::fabs(batch.truth_to_destination - to_dest), 0.10);
}

// The realistic world (each seed its own wheels, base, placement, encoder readings, scanner
// rate and USB hand-overs) with the first-run set, its localization options ticked: the
// window stops with the estimate within 5 cm and 5° of the emulator's truth and the robot
// within 0.10 m and 17° of the destination, as the batch's worst over 1000 seeds. Then,
// standing, the robot is pushed 0.3 m and 30°: the window says it was lost, finds itself
// again from the beacons and says so.
TEST_F(DevicesWindowTest, RealisticWorldFirstRunStopsOnTheTruthAndFindsItselfAfterAPush) {
  for (const uint32_t seed : {5489u, 5490u, 5491u}) {
    SCOPED_TRACE(seed);
    TFMain& w = OpenOnDevices([seed](devices::DeviceOptions& o) {
      const devices::DeviceOptions defaults;
      o.realism = defaults.realism;  // realistic
      o.board = defaults.board;
      o.scanner = defaults.scanner;
      o.seed = seed;
      o.pushes = {devices::Push{4.0, 0.3, 0, 30 * kDegToRad}};
    });
    for (const char* box : {"CB_OdoModel", "CB_GateByCov", "CB_LostRecovery", "CB_FineFinalTurn"})
      ASSERT_TRUE(Check(box)->isChecked()) << box;
    Get<QComboBox>("CB_ControlMode")->setCurrentIndex(1);
    Click("Butt_StartMotion");
    ASSERT_TRUE(RunToStop(w, 30000)) << "state " << w.State().State;
    const auto truth = [&] { return dev_->With([](Devices& d) { return d.Truth(); }); };
    const auto estimate = [&] {
      const TState& st = w.State();
      return Pose3(st.Xr.GetV(0, 0), st.Xr.GetV(1, 0), st.Xr.GetV(2, 0));
    };
    const auto off = [&](const Pose3& a, const Pose3& b) {
      return Dist(a(0) - b(0), a(1) - b(1)) < 0.05 &&
             std::fabs(NormalizeAngle(a(2) - b(2))) < 5 * kDegToRad;
    };
    Pose3 t = truth();
    EXPECT_TRUE(off(estimate(), t)) << estimate().transpose() << " vs " << t.transpose();
    const TState& st = w.State();
    EXPECT_LT(Dist(t(0) - st.XDest, t(1) - st.YDest), 0.10) << t.transpose();
    EXPECT_LT(std::fabs(NormalizeAngle(t(2) - st.ThetaDest * kDegToRad)), 17 * kDegToRad);

    // The push (4 s after motion started, standing at the destination).
    ASSERT_TRUE(WaitUntil([&] { return Dist(truth()(0) - t(0), truth()(1) - t(1)) > 0.2; }, 10000));
    ASSERT_TRUE(WaitUntil([&] { return off(estimate(), truth()); }, 5000))
        << estimate().transpose() << " vs " << truth().transpose();
    const auto& entries = w.Errors().Window().Entries();
    const auto said = [&](const char* text) {
      return std::any_of(entries.begin(), entries.end(),
                         [&](const auto& e) { return e.message.startsWith(text); });
    };
    EXPECT_TRUE(said("Localization lost: ")) << "no loss reported";
    EXPECT_TRUE(said("Localization found again: ")) << "no recovery reported";
    // "Find position" answers from the next revolutions: where it found the pose, or why it
    // refused a fit (a revolution bunched up on a loaded machine may fit poorly).
    const auto count_of = [&](const char* text) {
      int n = 0;
      for (const auto& e : entries)
        if (e.message.startsWith(text)) n += e.count;
      return n;
    };
    const int found_before = count_of("Localization found again: ");
    const int refused_before = count_of("Find position: ");
    Click("Button_FindPosition");
    EXPECT_TRUE(WaitUntil(
        [&] {
          return count_of("Localization found again: ") > found_before ||
                 count_of("Find position: ") > refused_before;
        },
        5000));
    if (count_of("Localization found again: ") > found_before) {
      EXPECT_TRUE(off(estimate(), truth()));
    }
    Click("Butt_StartMotion");
    dev_.reset();
    CloseWindow();
  }
}

TEST_F(DevicesWindowTest, GoToPoseOfTheFirstRunSetEndsInStopOnTheTruth) {
  // With the beacons out of reach (the design-time "Max. dist." of 0.95 m) the run goes on
  // odometry alone, which the board reports exactly here.
  Open();
  Edit("Ed_MAX_DIST")->setText("0.95");
  CloseWindow();  // stored in config.ini
  TFMain& w = OpenOnDevices();
  ASSERT_LT(w.State().MAX_DIST, 1.0);
  Get<QComboBox>("CB_ControlMode")->setCurrentIndex(1);  // go-to-pose
  Click("Butt_StartMotion");
  ASSERT_TRUE(w.State().Do_Control);
  ASSERT_TRUE(RunToStop(w, 30000)) << "state " << w.State().State;

  // Motion off: the board gets the stop frame and stands; the truth is final then.
  Click("Butt_StartMotion");
  ASSERT_FALSE(w.State().Do_Control);
  ASSERT_TRUE(WaitUntil([&] { return Answers().stops == 1; }, 3000));
  const Pose3 truth = dev_->With([](Devices& d) { return d.Truth(); });
  const TState& st = w.State();
  EXPECT_LT(Dist(truth(0) - st.XDest, truth(1) - st.YDest), st.TOL_FINDIST) << truth.transpose();
  EXPECT_LT(std::fabs(NormalizeAngle(truth(2) - st.ThetaDest * kDegToRad)), st.TOL_FINTHETA)
      << truth.transpose();
  EXPECT_TRUE(w.Errors().LastMessage().isEmpty()) << w.Errors().LastMessage().toStdString();
  EXPECT_LT(Dist(st.Xr.GetV(0, 0) - truth(0), st.Xr.GetV(1, 0) - truth(1)), 0.01);

  // Every cycle (one per paired "r" report while motion was on) answered with "L" then "R".
  const devices::AnswerCheck a = Answers();
  const auto cycles = static_cast<uint64_t>(std::lround(st.Time / TCONTROL));
  EXPECT_GT(cycles, 10u);
  EXPECT_EQ(a.left, cycles);
  EXPECT_EQ(a.right, cycles);
  EXPECT_EQ(a.out_of_order, 0u);
  EXPECT_EQ(a.other, 0u);

  // Quiet devices: every byte the emulators wrote was counted by the window, none dropped.
  Click("BStop");
  dev_->With([](Devices& d) {
    d.SetSilent(true);
    return 0;
  });
  uint64_t board_out = 0, scanner_out = 0;
  EXPECT_TRUE(WaitUntil(
      [&] {
        board_out = dev_->With([](Devices& d) { return d.Counters(Which::kBoard).bytes_out; });
        scanner_out = dev_->With([](Devices& d) { return d.Counters(Which::kScanner).bytes_out; });
        return w.Motors().RxBytes() == board_out && w.Lidar().RxBytes == scanner_out &&
               !dev_->With([](Devices& d) { return d.Scanner().Started(); });
      },
      5000))
      << w.Motors().RxBytes() << " of " << board_out << ", " << w.Lidar().RxBytes << " of "
      << scanner_out;
  EXPECT_EQ(w.Motors().decoder().dropped(), 0u);
  EXPECT_EQ(w.Lidar().DroppedBytes, 0u);
  // The status bar shows both links' counts.
  auto* scanner_line = w.findChild<LinkHealth*>("LinkHealthScanner");
  ASSERT_NE(scanner_line, nullptr);
  scanner_line->Refresh();
  EXPECT_EQ(scanner_line->Counts().bytes, w.Lidar().RxBytes);
  EXPECT_TRUE(scanner_line->text().startsWith("Scanner: ")) << scanner_line->text().toStdString();
}

TEST_F(DevicesWindowTest, TheScannersBeaconsCorrectAnEstimateThatStartedWrong) {
  // The robot stands at the first-run start; the operator's initial pose is 20 cm and 3°
  // off (the gate widened to 0.4 m so that the posts are still associated from there). With
  // the posts in reach, every revolution's beacons pull the estimate onto the truth: scanner
  // offset, range offset, angle sense and correction all agree end to end.
  TFMain& w = OpenOnDevices([](devices::DeviceOptions& o) { o.scanner.range_noise = 5; });
  Edit("Ed_MAX_DIST")->setText(QString::number(devices::kWindowMaxDist));
  Get<QPushButton>("ToggleBox1")->toggle();
  ASSERT_EQ(w.State().MAX_DIST, devices::kWindowMaxDist);
  Edit("Ed_VALID_BEACON")->setText("0.4");
  Edit("Edit_Xini")->setText("0.16");
  Edit("Edit_Yini")->setText("-0.12");
  Edit("Edit_Thetaini")->setText("3");
  Click("Button_reset_all");
  int fused = 0;
  QObject::connect(&w, &TFMain::CycleDone, [&](const CycleRecord& r) { fused += r.NB; });
  // Manual mode with both stages at rest: the cycle runs on every report, the robot stands.
  Get<QComboBox>("CB_ControlMode")->setCurrentIndex(0);
  for (const char* box : {"Ed_VlinManual", "Ed_OmegaManual", "Ed_VlinManual1", "Ed_OmegaManual1"})
    Edit(box)->setText("0");
  Click("Butt_StartMotion");
  ASSERT_TRUE(w.State().Do_Control);
  const Pose3 truth = dev_->With([](Devices& d) { return d.Truth(); });
  const TState& st = w.State();
  EXPECT_TRUE(WaitUntil(
      [&] {
        return fused >= 9 &&
               Dist(st.Xr.GetV(0, 0) - truth(0), st.Xr.GetV(1, 0) - truth(1)) < 0.02 &&
               std::fabs(NormalizeAngle(st.Xr.GetV(2, 0) - truth(2))) < 1 * kDegToRad;
      },
      20000))
      << "fused " << fused << ", estimate " << st.Xr.GetV(0, 0) << " " << st.Xr.GetV(1, 0) << " "
      << st.Xr.GetV(2, 0) * kRadToDeg << "°";
  EXPECT_TRUE(w.Errors().LastMessage().isEmpty()) << w.Errors().LastMessage().toStdString();
  Click("Butt_StartMotion");
}

TEST_F(DevicesWindowTest, UnpluggedBoardIsReportedOnceStopsMotionAndReopeningDoesNotResume) {
  TFMain& w = OpenOnDevices();
  Get<QComboBox>("CB_ControlMode")->setCurrentIndex(1);
  Click("Butt_StartMotion");
  ASSERT_TRUE(WaitUntil([&] { return w.State().Time >= 0.3; }, 10000));
  QStringList failures;
  QObject::connect(&w.SerialMotors(), &SerialPort::Failure,
                   [&](const QString& m) { failures << m; });
  dev_->With([](Devices& d) {
    d.Unplug(Which::kBoard);
    return 0;
  });
  ASSERT_TRUE(WaitUntil([&] { return ShapeColor("ShapeSerialMotorsState") == kRed; }, 5000));
  EXPECT_TRUE(w.Errors().LastMessage().contains("disconnected"))
      << w.Errors().LastMessage().toStdString();
  // Motion went off with the port.
  EXPECT_FALSE(w.State().Do_Control);
  EXPECT_EQ(ShapeColor("ShapeOnMotion"), kRed);
  // No freeze: the scanner keeps being decoded while the board is away.
  const uint64_t revs = w.Lidar().Revolutions;
  EXPECT_TRUE(WaitUntil([&] { return w.Lidar().Revolutions >= revs + 2; }, 5000));
  EXPECT_EQ(failures.size(), 1) << failures.join(" | ").toStdString();
  EXPECT_EQ(w.Errors().RepeatCount(), 1) << "reported once";

  // Plugged in again behind the same name and reopened: the board reports, and no wheel
  // frame answers it until the operator starts motion again.
  dev_->With([](Devices& d) {
    d.Plug(Which::kBoard);
    return 0;
  });
  Click("BOpenSerialMotors");
  EXPECT_EQ(ShapeColor("ShapeSerialMotorsState"), kGreen);
  const uint64_t rx = w.Motors().RxBytes();
  ASSERT_TRUE(WaitUntil([&] { return w.Motors().RxBytes() >= rx + 50; }, 5000));
  const devices::AnswerCheck before = Answers();
  EXPECT_TRUE(WaitUntil([&] { return w.Motors().RxBytes() >= rx + 100; }, 5000));
  EXPECT_EQ(Answers().left, before.left);
  // Started again, the run goes to its end; counted from here (the unplugging may have cut a
  // pair in two), every "L" is followed by its "R".
  const devices::AnswerCheck start = Answers();
  Click("Butt_StartMotion");
  ASSERT_TRUE(RunToStop(w, 30000));
  EXPECT_TRUE(WaitUntil(
      [&] {
        const devices::AnswerCheck a = Answers();
        return a.left - start.left == a.right - start.right;
      },
      3000));
  EXPECT_EQ(Answers().out_of_order, start.out_of_order);
  Click("Butt_StartMotion");
}

TEST_F(DevicesWindowTest, SilentBoardStopsMotionWithinTheSetTime) {
  TFMain& w = OpenOnDevices();
  Edit("Ed_MotorSilence")->setText("300");
  Get<QComboBox>("CB_ControlMode")->setCurrentIndex(1);
  Click("Butt_StartMotion");
  ASSERT_TRUE(WaitUntil([&] { return w.State().Time >= 0.3; }, 10000));
  dev_->With([](Devices& d) {
    d.SetSilent(true);
    return 0;
  });
  ASSERT_TRUE(WaitUntil([&] { return !w.State().Do_Control; }, 5000));
  EXPECT_EQ(ShapeColor("ShapeOnMotion"), kRed);
  const QString m = w.Errors().LastMessage();
  EXPECT_TRUE(m.startsWith("Motor board silent for ") && m.endsWith(" ms: motion stopped"))
      << m.toStdString();
  EXPECT_GE(m.section(' ', 4, 4).toInt(), 300);
  // The board got the stop frame and stands.
  EXPECT_TRUE(WaitUntil([&] { return Answers().stops == 1; }, 3000));
}

TEST_F(DevicesWindowTest, HostileScannerKeepsTheWindowResponsiveAndDecodingResumes) {
  TFMain& w = OpenOnDevices([](devices::DeviceOptions& o) {
    o.scanner.junk = 0.2;
    o.scanner.truncate = 0.05;
    o.scanner.oversize = 0.05;
    o.scanner.burst = 20;  // 20 revolutions a second on top of the wire rate
  });
  Check("CBShowXY")->setChecked(true);
  Check("CBShowPoints")->setChecked(true);
  const long rss_before = ResidentKb();
  // Several seconds of hostile input; the event loop keeps running queued calls meanwhile.
  for (int round = 0; round < 3; ++round) {
    bool ran = false;
    QMetaObject::invokeMethod(
        w.statusBar(), [&] { ran = true; }, Qt::QueuedConnection);
    EXPECT_TRUE(WaitUntil([&] { return ran; }, 5000));
    const uint64_t bytes = w.Lidar().RxBytes;
    EXPECT_TRUE(WaitUntil([&] { return w.Lidar().RxBytes > bytes + 50000; }, 10000));
  }
  EXPECT_GT(w.Lidar().DroppedBytes, 0u);
  EXPECT_LT(ResidentKb() - rss_before, 64 * 1024) << "memory stays bounded";

  // A clean stream again: whole revolutions come through.
  dev_->With([](Devices& d) {
    d.SetScannerHostility(devices::ScannerOptions{});
    return 0;
  });
  const int samples = dev_->With([](Devices& d) { return d.Scanner().SamplesPerRevolution(); });
  const uint64_t revs = w.Lidar().Revolutions;
  EXPECT_TRUE(WaitUntil(
      [&] { return w.Lidar().Revolutions >= revs + 5 && w.State().ScanCount == samples; }, 10000))
      << w.State().ScanCount;
  EXPECT_TRUE(w.Errors().LastMessage().isEmpty() || !w.Errors().LastMessage().contains("Device"));
}

}  // namespace
}  // namespace pellox::test
