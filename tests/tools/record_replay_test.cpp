// Recording a run of the window against devices played on pseudo-terminals, and replaying
// it without the window: the trajectory file comes out byte for byte, also where a scan's
// queued processing ran between two motor chunks; a damaged recording replays up to the
// damage and says where it stopped.
#include <QDirIterator>
#include <QProcess>
#include <cmath>

#include "lidar/lidar_link.h"
#include "motors/frames.h"
#include "record/recorder.h"
#include "settings/run_settings.h"
#include "tests/app/window/window_fixture.h"
#include "tests/lidar/lidar_stream.h"
#include "tests/support/qt_gtest_main.h"
#include "tools/devices/devices.h"
#include "tools/replay/replayer.h"

PELLOX_QT_GTEST_MAIN(QApplication)

namespace pellox::test {
namespace {

// One revolution of 10 packets x 36 samples, every sample at `mm`: seen from the origin
// heading 0 the points form a circle that passes the beacons placed below.
std::string RingRevolution(double mm) {
  std::string s;
  for (int p = 0; p < 10; ++p) {
    const double a0 = 1.0 + p * 36.0;
    double a1 = a0 + 36.0;
    if (a1 >= 360.0) a1 -= 360.0;
    s += lidartest::PacketDeg(a0, a1, 36, static_cast<uint16_t>(mm * 4));
  }
  return s;
}

class RecordReplay : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    // A stored set-up: the first-run numbers, beacons on the scanner's ring, a scan range
    // that reaches them, both devices on pseudo-terminals, go-to-pose.
    RunSettings s = RunSettings::FirstRun();
    s.texts["Beacon1_X"] = "1.0";
    s.texts["Beacon1_Y"] = "0";
    s.texts["Beacon2_X"] = "-0.15";
    s.texts["Beacon2_Y"] = "1.15";
    s.texts["Beacon3_X"] = "-1.3";
    s.texts["Beacon3_Y"] = "0";
    s.texts["Ed_MAX_DIST"] = "3";
    std::string ini =
        "[Main]\nCB_ControlMode_ItemIndex=1\nEditSerialName_Text=" + scanner_.SlavePath() +
        "\nEditSerialMotorsName_Text=" + board_.SlavePath() + "\n";
    for (const auto& [box, text] : s.texts) ini += box + "_Text=" + text + "\n";
    QFile f(Path("config.ini"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(ini.c_str());
  }

  // The board's side: reads the wheel commands, answers with encoder reports as a robot
  // that drives them would, `chunks` at a time.
  void BoardStep(bool split) {
    std::string got = board_.ReadMaster();
    for (char c : got) {
      char ch;
      int32_t v;
      if (!decoder_.Feed(c, ch, v)) continue;
      if (ch == 'L') left_speed_ = LeftWheelTicks(v);
      if (ch == 'R') right_speed_ = RightWheelTicks(v);
    }
    enc_left_ = (enc_left_ - left_speed_) & 0xFFFF;  // the left encoder counts backwards
    enc_right_ = (enc_right_ + right_speed_) & 0xFFFF;
    const std::string l = EncoderReport('l', static_cast<uint32_t>(enc_left_));
    const std::string r = EncoderReport('r', static_cast<uint32_t>(enc_right_));
    if (split) {
      ASSERT_TRUE(board_.WriteMaster(l.substr(0, 3)));
      ASSERT_TRUE(board_.WriteMaster(l.substr(3) + r));
    } else {
      ASSERT_TRUE(board_.WriteMaster(l + r));
    }
  }

  // Runs `cycles` board reports with a revolution from the scanner every third one, the
  // revolution's last bytes and the board's report written back to back.
  void DriveRun(TFMain& w, int cycles) {
    const std::string rev = RingRevolution(1130);
    for (int k = 0; k < cycles; ++k) {
      const long before = w.Motors().decoder().frames();
      if (k % 3 == 0) {
        ASSERT_TRUE(scanner_.WriteMaster(rev.substr(0, rev.size() - 40)));
        ASSERT_TRUE(scanner_.WriteMaster(rev.substr(rev.size() - 40)));
      }
      BoardStep(k % 2 == 1);
      ASSERT_TRUE(WaitUntil(
          [&] { return static_cast<long>(w.Motors().decoder().frames()) >= before + 2; }, 5000));
    }
  }

  QString RecordingPath() {
    QDirIterator it(dir_.path(), {"recording-*.mcap"}, QDir::Files);
    return it.hasNext() ? it.next() : QString();
  }

  // Closes the window, starts a new one and plays `recording` into it: its trajectory file
  // and its estimate are the recorded run's.
  void ExpectWindowReplays(const QString& recording, const QByteArray& expected, bool fast) {
    CloseWindow();
    QFile::remove(Path("textfile.txt"));
    TFMain& w = Open();
    QString error;
    ASSERT_TRUE(w.StartReplay(recording, fast, &error)) << error.toStdString();
    EXPECT_TRUE(w.Replaying());
    ASSERT_TRUE(WaitUntil([&] { return !w.Replaying(); }, 60000));
    Check("Cb_LogToFile")->setChecked(false);
    EXPECT_EQ(Trajectory().toStdString(), expected.toStdString());
    EXPECT_EQ(w.Errors().OpenBox(), nullptr);
    EXPECT_TRUE(QString::fromStdString(w.LogText()).contains("Replay end"));
    EXPECT_EQ(ShapeColor("ShapeOnMotion"), kRed);
  }

  QByteArray Trajectory() {
    QFile f(Path("textfile.txt"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  PtyPair scanner_, board_;
  MotorFrameDecoder decoder_;
  int32_t left_speed_ = 0, right_speed_ = 0, enc_left_ = 1000, enc_right_ = 2000;
};

TEST_F(RecordReplay, ReplayWritesTheRecordedRunsTrajectoryByteForByte) {
  // GIVEN a window recording from before its ports open, driving the real robot
  TFMain& w = Open();
  Check("CB_Record")->setChecked(true);
  ASSERT_TRUE(w.Recording().Active());
  Click("BOpenSerial");
  Click("BOpenSerialMotors");
  ASSERT_EQ(ShapeColor("ShapeSerialMotorsState"), kGreen);
  Check("Cb_LogToFile")->setChecked(true);
  Click("Butt_StartMotion");
  // WHEN the board reports and the scanner turns for a while
  DriveRun(w, 60);
  Click("Butt_StartMotion");
  Check("Cb_LogToFile")->setChecked(false);
  Check("CB_Record")->setChecked(false);
  EXPECT_EQ(w.Errors().OpenBox(), nullptr);
  const QByteArray window = Trajectory();
  ASSERT_GT(window.count('\n'), 50);
  // The run saw the beacons: some cycles applied corrections.
  EXPECT_TRUE(window.contains(", 1\r\n") || window.contains(", 2\r\n") ||
              window.contains(", 3\r\n"))
      << window.toStdString();
  const QString recording = RecordingPath();
  ASSERT_FALSE(recording.isEmpty());

  // THEN the replay writes the same file, and the recording held scan processing that ran
  // after motor chunks which arrived while it was queued
  Replayer replay;
  std::string error;
  ASSERT_TRUE(replay.Open(recording.toStdString(), &error)) << error;
  std::string lines;
  int motors_while_queued = 0;
  replay.on_trajectory = [&](const std::string& line) { lines += line; };
  replay.on_message = [&](uint64_t, const std::string& topic) {
    if (topic == kTopicMotorsRx && replay.Session().PendingScans() > 0) ++motors_while_queued;
  };
  replay.Run();
  EXPECT_EQ(replay.Damage(), "");
  EXPECT_TRUE(replay.Finished());
  EXPECT_EQ(lines, window.toStdString());
  EXPECT_GT(motors_while_queued, 0);

  // And so does the command-line tool.
  QProcess p;
  p.start(QStringLiteral(PELLOX_REPLAY), {recording, "--output", Path("replayed.txt")});
  ASSERT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  QFile replayed(Path("replayed.txt"));
  ASSERT_TRUE(replayed.open(QIODevice::ReadOnly));
  EXPECT_EQ(replayed.readAll().toStdString(), window.toStdString());

  // And the window itself, started afresh, replays it at the recorded pace into its views.
  ExpectWindowReplays(recording, window, /*fast=*/false);
}

TEST_F(RecordReplay, RecordingStartedDuringASimulatedRunReplaysFromThere) {
  // GIVEN a simulated go-to-pose already running when recording starts
  TFMain& w = Open();
  Check("CB_Simulation")->setChecked(true);
  Check("Cb_LogToFile")->setChecked(true);
  Click("Butt_StartMotion");
  ASSERT_TRUE(WaitUntil([&] { return w.State().Time > 0.2; }, 10000));
  Check("Cb_LogToFile")->setChecked(false);  // the file restarts empty with the recording
  Check("CB_Record")->setChecked(true);
  Check("Cb_LogToFile")->setChecked(true);
  ASSERT_TRUE(WaitUntil([&] { return w.State().Time > 0.7; }, 10000));
  Click("Butt_StartMotion");
  Check("Cb_LogToFile")->setChecked(false);
  Check("CB_Record")->setChecked(false);
  const QByteArray window = Trajectory();
  ASSERT_GT(window.count('\n'), 3);
  // WHEN it is replayed THEN the same lines come out: estimate, simulated robot and noise
  // generator continue from the state recorded when recording began.
  Replayer replay;
  std::string error;
  ASSERT_TRUE(replay.Open(RecordingPath().toStdString(), &error)) << error;
  std::string lines;
  replay.on_trajectory = [&](const std::string& line) { lines += line; };
  replay.Run();
  EXPECT_EQ(lines, window.toStdString());
  ExpectWindowReplays(RecordingPath(), window, /*fast=*/true);
}

TEST_F(RecordReplay, DamagedRecordingReplaysUpToTheDamageAndSaysWhere) {
  TFMain& w = Open();
  Check("CB_Record")->setChecked(true);
  Click("BOpenSerial");
  Click("BOpenSerialMotors");
  Check("Cb_LogToFile")->setChecked(true);
  Click("Butt_StartMotion");
  DriveRun(w, 30);
  Click("Butt_StartMotion");
  Check("Cb_LogToFile")->setChecked(false);
  Check("CB_Record")->setChecked(false);
  const std::string full = Trajectory().toStdString();
  QFile f(RecordingPath());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  f.close();

  struct Case {
    const char* name;
    QByteArray data;
  };
  QByteArray flipped = bytes;
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x40);
  const Case cases[] = {
      {"truncated at two thirds", bytes.left(bytes.size() * 2 / 3)},
      {"truncated in its first chunk", bytes.left(3000)},
      {"a byte changed in the middle", flipped},
  };
  for (const Case& c : cases) {
    const QString path = Path("damaged.mcap");
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(c.data);
    out.close();
    QProcess p;
    p.start(QStringLiteral(PELLOX_REPLAY), {path});
    ASSERT_TRUE(p.waitForFinished(60000));
    const std::string err = p.readAllStandardError().toStdString();
    const std::string lines = p.readAllStandardOutput().toStdString();
    EXPECT_EQ(p.exitCode(), 1) << c.name << ": " << err;
    EXPECT_NE(err.find("stopped at damage after"), std::string::npos) << c.name << ": " << err;
    EXPECT_NE(err.find("byte "), std::string::npos) << c.name << ": " << err;
    // What was replayed is the run up to the damage.
    EXPECT_EQ(full.substr(0, lines.size()), lines) << c.name;
    EXPECT_LT(lines.size(), full.size()) << c.name;
  }
}

// The emulated robot (pellox-devices' board and scanner): two seconds of a go-to-pose run
// with the scanner's beacons in reach, recorded from before the ports open, replay exactly.
TEST_F(RecordReplay, RunAgainstTheDeviceEmulatorsReplaysExactly) {
  TFMain& w = Open();
  devices::DeviceOptions o;
  o.realism.kind = devices::WorldKind::kIdeal;
  const double beacon[3][2] = {{1.0, 0.0}, {-0.15, 1.15}, {-1.3, 0.0}};
  for (int i = 0; i < 3; ++i) o.world.posts[i] = {beacon[i][0], beacon[i][1], 0.03};
  o.link_dir = dir_.path().toStdString();
  devices::DevicesThread dev(o);
  Check("CB_Record")->setChecked(true);
  Edit("EditSerialName")->setText(Path("ttySCANNER"));
  Edit("EditSerialMotorsName")->setText(Path("ttyBOARD"));
  Click("BOpenSerial");
  Click("BOpenSerialMotors");
  ASSERT_EQ(ShapeColor("ShapeSerialState"), kGreen);
  Click("BStart");
  ASSERT_TRUE(WaitUntil([&] { return w.Lidar().Revolutions >= 2; }, 10000));
  // The posts in the scanner's reach, so that revolutions correct the estimate.
  Edit("Ed_MAX_DIST")->setText("3");
  Get<QPushButton>("ToggleBox1")->toggle();
  int fused = 0;
  QObject::connect(&w, &TFMain::CycleDone, [&](const CycleRecord& r) { fused += r.NB; });
  Check("Cb_LogToFile")->setChecked(true);
  Get<QComboBox>("CB_ControlMode")->setCurrentIndex(1);
  Click("Butt_StartMotion");
  ASSERT_TRUE(WaitUntil([&] { return fused > 0 && w.State().Time > 2.0; }, 30000))
      << "time " << w.State().Time << ", fused " << fused;
  Click("Butt_StartMotion");
  Check("Cb_LogToFile")->setChecked(false);
  Click("BStop");
  Check("CB_Record")->setChecked(false);
  const QByteArray window = Trajectory();
  ASSERT_GT(window.count('\n'), 3);

  Replayer replay;
  std::string error;
  ASSERT_TRUE(replay.Open(RecordingPath().toStdString(), &error)) << error;
  std::string lines;
  replay.on_trajectory = [&](const std::string& line) { lines += line; };
  replay.Run();
  EXPECT_EQ(replay.Damage(), "");
  EXPECT_EQ(lines, window.toStdString());
}

}  // namespace
}  // namespace pellox::test
