// The motor port end to end: the test plays the motor board on a pseudo-terminal.
#include <poll.h>

#include <QComboBox>
#include <QMessageBox>
#include <QStatusBar>
#include <algorithm>
#include <chrono>

#include "app/error_window.h"
#include "app/serial/serial_port.h"
#include "tests/app/window/window_fixture.h"

namespace pellox::test {
namespace {

class MotorPortTest : public WindowTest {
 protected:
  // Opens the window and its motor port on the pty.
  WindowProbe OpenOnPty() {
    WindowProbe w = Open();
    Edit("EditSerialMotorsName")->setText(QString::fromStdString(pty_.SlavePath()));
    Click("BOpenSerialMotors");
    EXPECT_EQ(ShapeColor("ShapeSerialMotorsState"), kGreen);
    return w;
  }
  // Reads from the board's side until `n` bytes have come (or the deadline passed).
  std::string Receive(size_t n, int timeout_ms = 3000) {
    WaitUntil(
        [&] {
          got_ += pty_.ReadMaster();
          return got_.size() >= n;
        },
        timeout_ms);
    std::string out = got_.substr(0, std::min(n, got_.size()));
    got_.erase(0, out.size());
    return out;
  }
  PtyPair pty_;
  std::string got_;
};

TEST_F(MotorPortTest, FramesFromTheBoardReachTheTotals) {
  OpenOnPty();
  ASSERT_TRUE(pty_.WriteMaster("i0123l0010r0020l0015r0025"));
  EXPECT_TRUE(WaitUntil([&] { return Edit("Edit_TotOdoRight")->text() == "5"; }, 3000));
  EXPECT_EQ(Edit("Edit_TotOdoLeft")->text(), "-5");
  EXPECT_EQ(Edit("Edit_VelLeft")->text(), "-5");
  EXPECT_EQ(Edit("Edit_CurLeft")->text(), "291");
  // Raw Debug puts every received chunk into the motor memo.
  Check("CBRawDebug")->setChecked(true);
  ASSERT_TRUE(pty_.WriteMaster("j0001"));
  EXPECT_TRUE(WaitUntil([&] { return Edit("Edit_CurRight")->text() == "1"; }, 3000));
  EXPECT_TRUE(Get<QPlainTextEdit>("MemoDebugMotors")->toPlainText().contains("j0001"));
  // "Open" on an open port zeroes the totals; "Close" keeps them.
  Click("BOpenSerialMotors");
  EXPECT_EQ(Edit("Edit_TotOdoLeft")->text(), "0");
  ASSERT_TRUE(pty_.WriteMaster("l0020r0030l0021r0031"));
  EXPECT_TRUE(WaitUntil([&] { return Edit("Edit_TotOdoRight")->text() == "1"; }, 3000));
  Click("BCloseSerialMotors");
  EXPECT_EQ(ShapeColor("ShapeSerialMotorsState"), kRed);
  EXPECT_EQ(Edit("Edit_TotOdoRight")->text(), "1");
}

TEST_F(MotorPortTest, SendRawAutoSendAndStopMotors) {
  OpenOnPty();
  Edit("EditMotorsRawData")->setText("L0050");
  Click("BSendRawMotors");
  EXPECT_EQ(Receive(5), "L0050");
  Check("CB_AutoSend")->setChecked(true);
  EXPECT_EQ(Receive(15), "L0050L0050L0050");
  Click("BtStopMotors");
  EXPECT_FALSE(Check("CB_AutoSend")->isChecked());
  WaitUntil(
      [&] {
        got_ += pty_.ReadMaster();
        return got_.find("S0000") != std::string::npos;
      },
      3000);
  ASSERT_GE(got_.size(), 5u);
  EXPECT_EQ(got_.substr(got_.size() - 5), "S0000");
}

TEST_F(MotorPortTest, MissingDeviceIsReportedAndTheIndicatorStaysRed) {
  WindowProbe w = Open();
  Edit("EditSerialMotorsName")->setText("/dev/pellox-no-such-device");
  Click("BOpenSerialMotors");
  EXPECT_EQ(ShapeColor("ShapeSerialMotorsState"), kRed);
  ASSERT_NE(w.Errors().OpenBox(), nullptr);
  EXPECT_EQ(w.Errors().OpenBox()->text(), "Could not open device /dev/pellox-no-such-device");
}

TEST_F(MotorPortTest, UnpluggedBoardIsReportedAndTheWindowGoesOn) {
  WindowProbe w = OpenOnPty();
  pty_.CloseMaster();
  EXPECT_TRUE(WaitUntil([&] { return ShapeColor("ShapeSerialMotorsState") == kRed; }, 5000));
  EXPECT_FALSE(w.Errors().LastMessage().isEmpty());
  // The window still works: a new board on a new line.
  PtyPair second;
  Edit("EditSerialMotorsName")->setText(QString::fromStdString(second.SlavePath()));
  Click("BOpenSerialMotors");
  EXPECT_EQ(ShapeColor("ShapeSerialMotorsState"), kGreen);
  ASSERT_TRUE(second.WriteMaster("l0000r0000l0001r0002"));
  EXPECT_TRUE(WaitUntil([&] { return Edit("Edit_TotOdoRight")->text() == "2"; }, 3000));
}

TEST_F(MotorPortTest, RealRobotCycleAnswersEveryPairedReportWithOneWheelPair) {
  WindowProbe w = OpenOnPty();
  Get<QComboBox>("CB_ControlMode")->setCurrentIndex(0);
  Edit("Ed_VlinManual")->setText("10");
  Edit("Ed_OmegaManual")->setText("0");
  Edit("Ed_VlinManual1")->setText("0");
  Edit("Ed_OmegaManual1")->setText("0");
  Click("Butt_StartMotion");
  ASSERT_TRUE(w.State().Do_Control);
  // The board reports at 20 Hz: l then r. The first pair only sets the references.
  ASSERT_TRUE(pty_.WriteMaster("l0000r0000"));
  int enc = 0;
  for (int cycle = 1; cycle <= 20; ++cycle) {
    enc += 3;
    char frames[16];
    std::snprintf(frames, sizeof frames, "l%04Xr%04X", (65536 - enc) & 0xFFFF, enc);
    ASSERT_TRUE(pty_.WriteMaster(frames));
    const std::string reply = Receive(10);
    ASSERT_EQ(reply.size(), 10u) << "cycle " << cycle;
    EXPECT_EQ(reply[0], 'L');
    EXPECT_EQ(reply[5], 'R');
  }
  EXPECT_NEAR(w.State().Time, 1.0, 1e-9);
  // Nothing more than one pair per report.
  got_ += pty_.ReadMaster();
  EXPECT_EQ(got_, "");
  Click("Butt_StartMotion");
  EXPECT_EQ(Receive(5), "S0000");
  EXPECT_FALSE(w.State().Do_Control);
}

TEST_F(MotorPortTest, TheWheelPairLeavesBeforeAnyDisplayAndAFailingCycleStillShowsItsWork) {
  WindowProbe w = OpenOnPty();
  Get<QComboBox>("CB_ControlMode")->setCurrentIndex(0);
  Edit("Ed_VlinManual")->setText("10");
  Edit("Ed_OmegaManual")->setText("0");
  Click("Butt_StartMotion");
  ASSERT_TRUE(w.State().Do_Control);
  ASSERT_TRUE(pty_.WriteMaster("l0000r0000"));

  // When the report's first display changes (the left encoder's count, decoded before the
  // cycle even starts), its wheel pair is already on the line: read it there and then,
  // without the event loop running.
  std::string on_line;
  bool seen = false;
  auto* x = Edit("Edit_X");
  const QString x_before = x->text();
  auto* left = Edit("Edit_VelLeft");
  QObject::connect(left, &QLineEdit::textChanged, left, [&] {
    if (seen) return;
    seen = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (on_line.size() < 10 && std::chrono::steady_clock::now() < deadline) {
      pollfd p{pty_.MasterFd(), POLLIN, 0};
      if (poll(&p, 1, 50) > 0) on_line += pty_.ReadMaster();
    }
  });
  ASSERT_TRUE(pty_.WriteMaster("lFFF6r000A"));
  ASSERT_TRUE(WaitUntil([&] { return seen; }, 3000));
  EXPECT_EQ(on_line.size(), 10u) << on_line;
  EXPECT_EQ(on_line.substr(0, 1), "L");
  EXPECT_EQ(on_line.substr(5, 1), "R");
  EXPECT_NE(x->text(), x_before);
  EXPECT_EQ(Get<QLabel>("Lb_time")->text(), "0.05");

  // A cycle that fails half-way (a manual speed that is no number) sends the stop frame
  // instead of a wheel pair, is reported, and still shows what it did before the failure:
  // the time went on.
  Edit("Ed_VlinManual")->setText("abc");
  ASSERT_TRUE(pty_.WriteMaster("lFFECr0014"));
  EXPECT_TRUE(WaitUntil([&] { return Get<QLabel>("Lb_time")->text() == "0.1"; }, 3000));
  EXPECT_EQ(w.Errors().LastMessage(), "\"abc\" is an invalid float");
  EXPECT_EQ(Receive(5), "S0000");
  Edit("Ed_VlinManual")->setText("10");
  ASSERT_TRUE(pty_.WriteMaster("lFFE2r001E"));
  EXPECT_EQ(Receive(10).substr(5, 1), "R");
  EXPECT_TRUE(WaitUntil([&] { return Get<QLabel>("Lb_time")->text() == "0.15"; }, 3000));
}

// A typed destination too far for a finite distance: the report is answered with the stop
// frame instead of a wheel pair, motion goes off and the operator is told which quantity.
TEST_F(MotorPortTest, OutOfRangeNumberStopsTheRobotAndSwitchesMotionOff) {
  WindowProbe w = OpenOnPty();
  Get<QComboBox>("CB_ControlMode")->setCurrentIndex(1);
  Edit("Ed_XDest")->setText("1e308");
  Edit("Ed_YDest")->setText("1e308");
  Click("Butt_StartMotion");
  ASSERT_TRUE(w.State().Do_Control);
  ASSERT_TRUE(pty_.WriteMaster("l0000r0000l0000r0000"));
  EXPECT_EQ(Receive(5), "S0000");
  EXPECT_TRUE(WaitUntil([&] { return !w.State().Do_Control; }, 3000));
  EXPECT_EQ(ShapeColor("ShapeOnMotion"), kRed);
  EXPECT_TRUE(Edit("Ed_XDest")->isEnabled());  // the boxes are free again
  EXPECT_TRUE(w.Errors().LastMessage().startsWith("Distance to the destination out of range"))
      << w.Errors().LastMessage().toStdString();
  // Further reports drive nothing.
  ASSERT_TRUE(pty_.WriteMaster("l0000r0003"));
  WaitUntil([&] { return Edit("Edit_TotOdoRight")->text() == "3"; }, 3000);
  got_ += pty_.ReadMaster();
  EXPECT_EQ(got_.find('L'), std::string::npos) << got_;
}

TEST_F(MotorPortTest, ClosingTheWindowDuringRealMotionStopsTheRobotFirst) {
  WindowProbe w = OpenOnPty();
  Click("Butt_StartMotion");
  ASSERT_TRUE(w.State().Do_Control);
  ASSERT_TRUE(pty_.WriteMaster("l0000r0000l0000r0000"));
  EXPECT_EQ(Receive(10)[0], 'L');  // one cycle ran
  CloseWindow();
  EXPECT_EQ(Receive(5), "S0000");
  EXPECT_TRUE(FileText("config.ini").contains("COM_portm_state=1"));
}

// Real-robot motion on the pty board, the manual profile driving forward.
class MotorSafetyTest : public MotorPortTest {
 protected:
  WindowProbe StartRealMotion(const char* silence_ms = "300") {
    WindowProbe w = OpenOnPty();
    Get<QComboBox>("CB_ControlMode")->setCurrentIndex(0);
    Edit("Ed_VlinManual")->setText("10");
    Edit("Ed_OmegaManual")->setText("0");
    Edit("Edit_time")->setText("100");
    Edit("Ed_MotorSilence")->setText(silence_ms);
    Click("Butt_StartMotion");
    EXPECT_TRUE(w.State().Do_Control);
    // The board reports; every pair after the first is answered with a wheel pair.
    EXPECT_TRUE(pty_.WriteMaster("l0000r0000l0000r0000"));
    EXPECT_EQ(Receive(10).substr(0, 1), "L");
    return w;
  }
};

TEST_F(MotorSafetyTest, SilentBoardStopsTheRobot) {
  WindowProbe w = StartRealMotion();
  // The board says nothing more: within the limit (and some slack) motion goes off by itself.
  ASSERT_TRUE(WaitUntil([&] { return !w.State().Do_Control; }, 3000));
  EXPECT_EQ(ShapeColor("ShapeOnMotion"), kRed);
  EXPECT_EQ(Receive(5), "S0000");
  const QString m = w.Errors().LastMessage();
  ASSERT_TRUE(m.startsWith("Motor board silent for ")) << m.toStdString();
  ASSERT_TRUE(m.endsWith(" ms: motion stopped")) << m.toStdString();
  EXPECT_GE(m.section(' ', 4, 4).toInt(), 300);
  EXPECT_TRUE(Edit("Ed_VMAX")->isEnabled());
  // Later reports start no cycle: nothing is sent back.
  ASSERT_TRUE(pty_.WriteMaster("l0000r0000l0001r0001"));
  EXPECT_TRUE(WaitUntil([&] { return Edit("Edit_TotOdoRight")->text() == "1"; }, 3000));
  EXPECT_EQ(pty_.ReadMaster(), "");
}

TEST_F(MotorSafetyTest, ReportsInTimeKeepTheRobotGoing) {
  WindowProbe w = StartRealMotion("300");
  // Twenty reports 50 ms apart (paced by the program's answers and a deadline wait).
  int enc = 0;
  for (int i = 0; i < 20; ++i) {
    enc += 2;
    char frames[16];
    std::snprintf(frames, sizeof frames, "l%04Xr%04X", (65536 - enc) & 0xFFFF, enc);
    ASSERT_TRUE(pty_.WriteMaster(frames));
    ASSERT_EQ(Receive(10).size(), 10u);
    WaitUntil([] { return false; }, 50);
  }
  EXPECT_TRUE(w.State().Do_Control);
  EXPECT_TRUE(w.Session().Silence().AnyArmed());
}

TEST_F(MotorSafetyTest, UnpluggedBoardTakesMotionWithItAndANewPortDoesNotResume) {
  WindowProbe w = StartRealMotion("60000");  // only the unplugging can stop it here
  pty_.CloseMaster();
  ASSERT_TRUE(WaitUntil([&] { return !w.State().Do_Control; }, 5000));
  EXPECT_EQ(ShapeColor("ShapeOnMotion"), kRed);
  EXPECT_FALSE(w.Session().Silence().AnyArmed());
  const auto& entries = w.Errors().Window().Entries();
  const bool said = std::any_of(entries.begin(), entries.end(), [&](const auto& e) {
    return e.message == QString("Motor port %1 closed: motion stopped")
                            .arg(QString::fromStdString(pty_.SlavePath()));
  });
  EXPECT_TRUE(said);
  // A board on a new line reports: no wheel frame goes out by itself.
  PtyPair second;
  Edit("EditSerialMotorsName")->setText(QString::fromStdString(second.SlavePath()));
  Click("BOpenSerialMotors");
  ASSERT_TRUE(second.WriteMaster("l0000r0000l0001r0001"));
  EXPECT_TRUE(WaitUntil([&] { return Edit("Edit_TotOdoRight")->text() == "1"; }, 3000));
  EXPECT_EQ(second.ReadMaster(), "");
}

TEST_F(MotorSafetyTest, StoppingMotionUnticksAutoSend) {
  for (bool simulation : {false, true}) {
    SCOPED_TRACE(simulation ? "simulation" : "real robot");
    if (!win_) OpenOnPty();
    Edit("EditMotorsRawData")->setText("L1064");
    Check("CB_Simulation")->setChecked(simulation);
    Click("Butt_StartMotion");
    Check("CB_AutoSend")->setChecked(true);
    EXPECT_EQ(Receive(5), "L1064");
    Click("Butt_StartMotion");
    EXPECT_FALSE(Check("CB_AutoSend")->isChecked());
    // What follows the stop: the stop frame on the robot, and no raw frame in either mode.
    WaitUntil([&] { return false; }, 350);
    got_ += pty_.ReadMaster();
    if (!simulation) {
      ASSERT_GE(got_.size(), 5u);
      EXPECT_EQ(got_.substr(got_.size() - 5), "S0000");
    } else {
      EXPECT_EQ(got_.find("L1064"), std::string::npos) << got_;
    }
    got_.clear();
  }
}

TEST_F(MotorSafetyTest, PortMessagesNameTheDeviceThatIsOpen) {
  WindowProbe w = OpenOnPty();
  // Typed since, not opened: the messages still name the open line.
  Edit("EditSerialMotorsName")->setText("/dev/typed-later");
  Click("BOpenSerialMotors");  // on an open port: the connection stays as it is
  EXPECT_EQ(w.SerialMotors().OpenDevice(), QString::fromStdString(pty_.SlavePath()));
  pty_.CloseMaster();
  ASSERT_TRUE(WaitUntil([&] { return ShapeColor("ShapeSerialMotorsState") == kRed; }, 5000));
  ASSERT_TRUE(WaitUntil([&] { return w.Errors().LastMessage().startsWith("Device "); }, 3000));
  EXPECT_TRUE(w.Errors().LastMessage().startsWith(
      QString("Device %1 was disconnected").arg(QString::fromStdString(pty_.SlavePath()))))
      << w.Errors().LastMessage().toStdString();
}

}  // namespace
}  // namespace pellox::test
