// The window as the operator meets it: start-up, pages, first run, settings across a
// restart, the trajectory file, motion start and errors that repeat.
#include <QMessageBox>
#include <QStatusBar>

#include "common/geometry.h"
#include "control/robot_core.h"
#include "tests/app/window/window_fixture.h"
#include "tests/support/qt_gtest_main.h"

PELLOX_QT_GTEST_MAIN(QApplication)

namespace pellox::test {
namespace {

TEST_F(WindowTest, FirstRunShowsSevenPagesAndAWorkingEstimator) {
  TFMain& w = Open();
  EXPECT_EQ(w.windowTitle(), "Pellox");
  auto* pages = Get<QTabWidget>("PageControl");
  const char* names[] = {"TabChart",  "TabDebug",  "TabConfig", "TabMotors",
                         "TabSheet1", "TabSheet2", "TabSheet3"};
  const char* captions[] = {"LidarScan",     "DebugScan", "Config",    "Motors",
                            "Kalman Filter", "Lidar",     "Trajectory"};
  ASSERT_EQ(pages->count(), 7);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(pages->widget(i)->objectName(), names[i]);
    EXPECT_EQ(pages->tabText(i), captions[i]);
  }
  EXPECT_EQ(pages->currentWidget()->objectName(), "TabSheet3");
  EXPECT_EQ(ShapeColor("ShapeSerialState"), kRed);
  EXPECT_EQ(ShapeColor("ShapeSerialMotorsState"), kRed);
  EXPECT_EQ(ShapeColor("ShapeOnMotion"), kRed);
  EXPECT_EQ(Edit("Ed_state")->text(), "Stop");
  // No config.ini: the parameter boxes hold numbers, the grid file's absence is logged, and
  // the start-up reset went through (the covariance grid is shown).
  EXPECT_NE(Edit("Ed_VMAX")->text(), "Ed_VMAX");
  EXPECT_NE(w.LogText().find("Grid file doesn't exist\r\n"), std::string::npos);
  EXPECT_TRUE(WaitUntil(
      [&] {
        return Get<QPlainTextEdit>("MemoDebug")->toPlainText().contains("Grid file doesn't exist");
      },
      3000));
  auto* covp = Get<QTableWidget>("StringGrid_covP");
  ASSERT_NE(covp->item(2, 2), nullptr);
  EXPECT_TRUE(covp->item(2, 2)->text().contains('E'));
  EXPECT_EQ(w.Errors().OpenBox(), nullptr) << w.Errors().LastMessage().toStdString();
  EXPECT_GT(w.State().VMAX, 0);
}

TEST_F(WindowTest, SettingsComeBackExactlyAfterARestart) {
  Open();
  struct Case {
    const char* box;
    QString text;
  } texts[] = {
      {"EditSerialMotorsName", "  /dev/ttyUSB1"},
      {"EditMotorsRawData", "L0050, \"R0000\" = x; #y"},
      {"Beacon2_X", "1.5"},
      {"Ed_XDest", "2"},
      {"Edit_OffsetAng", QString::fromUtf8("Ângulo º ")},
      {"EditSerialName", "/dev/tty[1]\\x"},
  };
  for (const auto& c : texts) Edit(c.box)->setText(c.text);
  Check("CBHexView")->setChecked(true);
  Check("CBShowXY")->setChecked(false);
  Get<QComboBox>("CB_ControlMode")->setCurrentIndex(1);
  Get<QTabWidget>("PageControl")->setCurrentIndex(2);
  Edit("Ed_VALID_BEACON")->setText("0.7");
  auto* pini = Get<QTableWidget>("StringGrid_Pini");
  pini->setItem(1, 1, new QTableWidgetItem("0.25"));
  CloseWindow();
  EXPECT_TRUE(FileText("config.ini").contains("COM_portm_state=0"));

  Open();
  for (const auto& c : texts) EXPECT_EQ(Edit(c.box)->text(), c.text) << c.box;
  EXPECT_TRUE(Check("CBHexView")->isChecked());
  EXPECT_FALSE(Check("CBShowXY")->isChecked());
  EXPECT_EQ(Get<QComboBox>("CB_ControlMode")->currentIndex(), 1);
  EXPECT_EQ(Get<QTabWidget>("PageControl")->currentWidget()->objectName(), "TabConfig");
  EXPECT_EQ(Edit("Ed_VALID_BEACON")->text(), "0.7");
  EXPECT_EQ(Get<QTableWidget>("StringGrid_Pini")->item(1, 1)->text(), "0.25");
  EXPECT_EQ(win_->LogText().find("Grid file"), std::string::npos);
}

TEST_F(WindowTest, StoredTextsRuleOverFirstRunNumbers) {
  QFile f(Path("config.ini"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("[Main]\nCB_ControlMode_ItemIndex=1\nEd_VMAX_Text=Ed_VMAX\nEditSpeedOfSound_Text=343\n");
  f.close();
  TFMain& w = Open();
  EXPECT_EQ(Get<QComboBox>("CB_ControlMode")->currentIndex(), 1);
  EXPECT_EQ(Edit("Ed_VMAX")->text(), "Ed_VMAX");
  // A box the file does not mention, whose design-time text is no number, gets its first-run
  // number; one whose design-time text is a number keeps it.
  EXPECT_EQ(Edit("Ed_MAX_ETF")->text(), "15");
  EXPECT_EQ(Edit("Ed_TicksToMeters")->text(), "0.04105");
  // The stored text without a number stopped the settings at start-up and said so.
  ASSERT_NE(w.Errors().OpenBox(), nullptr);
  const auto& entries = w.Errors().Window().Entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries[0].message, "\"Ed_VMAX\" is an invalid float");
  EXPECT_EQ(entries[0].origin, "Ed_VMAX (page Config)");
  // The rest of the start-up still ran: the estimator was reset.
  EXPECT_FALSE(Edit("Edit_X")->text().isEmpty());
  CloseWindow();
  EXPECT_TRUE(FileText("config.ini").contains("EditSpeedOfSound_Text=343"));
}

// "Motion compensation" on the LidarScan page: ticked on a first run, unticked when a stored
// config.ini does not mention it (a stored set-up behaves as before), kept across a restart,
// and read by the core through the switch.
TEST_F(WindowTest, MotionCompensationFirstRunTickedStoredSetUpAsStored) {
  struct Case {
    const char* config;  // nullptr: no config.ini
    bool ticked;
  } cases[] = {{nullptr, true},
               {"[Main]\nEd_VMAX_Text=40\n", false},
               {"[Main]\nCB_MotionComp_Checked=True\n", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config ? c.config : "first run");
    QFile::remove(Path("config.ini"));
    if (c.config) {
      QFile f(Path("config.ini"));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(c.config);
    }
    TFMain& w = Open();
    QCheckBox* box = Check("CB_MotionComp");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Motion compensation");
    EXPECT_TRUE(Get<QWidget>("TabChart")->isAncestorOf(box)) << "on the LidarScan page";
    EXPECT_EQ(box->isChecked(), c.ticked);
    EXPECT_EQ(w.Checked(Switch::CB_MotionComp), c.ticked);
    // The operator's choice is stored and comes back.
    box->setChecked(!c.ticked);
    CloseWindow();
    EXPECT_TRUE(
        FileText("config.ini")
            .contains(c.ticked ? "CB_MotionComp_Checked=False" : "CB_MotionComp_Checked=True"));
    Open();
    EXPECT_EQ(Check("CB_MotionComp")->isChecked(), !c.ticked);
    CloseWindow();
  }
}

TEST_F(WindowTest, TenSimulatedCyclesWriteElevenTrajectoryLines) {
  TFMain& w = Open();
  Check("CB_Simulation")->setChecked(true);
  Check("Cb_LogToFile")->setChecked(true);
  Click("Butt_StartMotion");
  EXPECT_EQ(ShapeColor("ShapeOnMotion"), kGreen);
  EXPECT_FALSE(Check("CB_Simulation")->isEnabled());
  EXPECT_FALSE(Edit("Ed_VMAX")->isEnabled());
  ASSERT_TRUE(WaitUntil([&] { return w.State().Time > 0.5 - 1e-9; }, 5000));
  Click("Butt_StartMotion");
  EXPECT_EQ(ShapeColor("ShapeOnMotion"), kRed);
  EXPECT_TRUE(Edit("Ed_VMAX")->isEnabled());
  Check("Cb_LogToFile")->setChecked(false);
  const QStringList lines = FileText("textfile.txt").split("\r\n", Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 11) << FileText("textfile.txt").toStdString();
  EXPECT_TRUE(lines[0].startsWith("     0,")) << lines[0].toStdString();
  EXPECT_TRUE(lines[10].startsWith("   0.5,")) << lines[10].toStdString();
  EXPECT_EQ(Get<QLabel>("Lb_time")->text(), "0.5");
  // Ticking the box again starts an empty file.
  Check("Cb_LogToFile")->setChecked(true);
  Check("Cb_LogToFile")->setChecked(false);
  EXPECT_EQ(FileText("textfile.txt"), "");
}

TEST_F(WindowTest, FirstRunGoToPoseInSimulationReachesTheDestination) {
  // GIVEN a first run, simulation and the go-to-pose mode with the state shown
  TFMain& w = Open();
  Check("CB_Simulation")->setChecked(true);
  Check("CBShowTrajData")->setChecked(true);
  Get<QComboBox>("CB_ControlMode")->setCurrentIndex(1);
  std::vector<int> states{w.State().State};
  std::optional<CycleRecord> stopped;
  int corrections = 0;
  QObject::connect(&w, &TFMain::CycleDone, [&](const CycleRecord& r) {
    corrections += r.NB;
    if (states.back() != r.State) states.push_back(r.State);
    if (!stopped && states.size() > 1 && r.State == STOP) stopped = r;
  });
  // WHEN motion starts
  Click("Butt_StartMotion");
  // THEN the machine passes through the approach and, localized on the beacons, ends standing
  // at the destination by the simulated truth
  ASSERT_TRUE(WaitUntil([&] { return stopped.has_value(); }, 30000));
  Click("Butt_StartMotion");
  EXPECT_EQ(states.front(), STOP);
  EXPECT_EQ(states[1], ROTATION);
  EXPECT_NE(std::find(states.begin(), states.end(), GO_FORWARD), states.end());
  EXPECT_NE(std::find(states.begin(), states.end(), DEACCEL_FINAL_ROT), states.end());
  EXPECT_GT(corrections, 0);
  const TState& st = w.State();
  const CycleRecord& r = *stopped;
  EXPECT_LT(Dist(st.XDest - r.XSimul[0], st.YDest - r.XSimul[1]), 0.2);
  EXPECT_LT(std::abs(NormalizeAngle(st.ThetaDest * kDegToRad - r.XSimul[2])), 20 * kDegToRad);
  EXPECT_EQ(w.Errors().OpenBox(), nullptr);
}

TEST_F(WindowTest, TrajectoryFileThatCannotBeCreatedIsReportedOnStandardOutput) {
  TFMain& w = Open();
  ASSERT_TRUE(QDir(dir_.path()).mkdir("textfile.txt"));  // a folder where the file would go
  ::testing::internal::CaptureStdout();
  Check("Cb_LogToFile")->setChecked(true);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("File handling error occurred. Details: ", 0), 0u) << out;
  EXPECT_TRUE(Check("Cb_LogToFile")->isChecked());
  // Cycles with nowhere to write go on quietly.
  Check("CB_Simulation")->setChecked(true);
  Click("Butt_StartMotion");
  ASSERT_TRUE(WaitUntil([&] { return w.State().Time > 0.2; }, 5000));
  Click("Butt_StartMotion");
  Check("Cb_LogToFile")->setChecked(false);
  EXPECT_EQ(w.Errors().OpenBox(), nullptr);
}

TEST_F(WindowTest, ABadBoxStopsTheStartAndShowsWhichBox) {
  // A box without a number, and limits that would drive the robot by themselves.
  struct Case {
    const char* box;
    const char* text;
    const char* page;
    QString message;
  } cases[] = {
      {"Ed_VMAX", "fast", "TabConfig", "\"fast\" is an invalid float"},
      {"Ed_VMAX", "-1", "TabConfig",
       "Max. Wheel. Vel. (t/c) (Ed_VMAX) is -1: a limit must be zero or more"},
      {"Ed_VMAX", "-1e308", "TabConfig",
       "Max. Wheel. Vel. (t/c) (Ed_VMAX) is -1E308: a limit must be zero or more"},
      {"Ed_DVMAX", "-1", "TabConfig",
       "Max. Lin. Acel. (t/c/c) (Ed_DVMAX) is -1: a limit must be zero or more"},
      {"Ed_DWMAX", "-0.5", "TabConfig",
       "Max. Ang. Acel. (r/c/c) (Ed_DWMAX) is -0.5: a limit must be zero or more"},
      {"Ed_MotorSilence", "0", "TabMotors",
       "Silence stop (ms) (Ed_MotorSilence) is 0: it must be from 1 to 60000"},
  };
  TFMain& w = Open();
  for (bool simulation : {false, true}) {
    Check("CB_Simulation")->setChecked(simulation);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.box) + " " + c.text + (simulation ? " simulation" : ""));
      const QString good = Edit(c.box)->text();
      Edit(c.box)->setText(c.text);
      Get<QTabWidget>("PageControl")->setCurrentIndex(0);
      Click("Butt_StartMotion");
      EXPECT_EQ(ShapeColor("ShapeOnMotion"), kRed);
      EXPECT_FALSE(w.State().Do_Control);
      EXPECT_FALSE(w.Watchdog().Armed());
      EXPECT_TRUE(Check("CB_Simulation")->isEnabled());
      EXPECT_TRUE(Edit(c.box)->isEnabled());
      EXPECT_EQ(Get<QTabWidget>("PageControl")->currentWidget()->objectName(), c.page);
      EXPECT_EQ(Edit(c.box)->selectedText(), c.text);
      EXPECT_EQ(w.Errors().LastMessage(), c.message);
      ASSERT_NE(w.Errors().OpenBox(), nullptr);
      for (const auto& e : w.Errors().Window().Entries()) {
        if (e.message == c.message) {
          EXPECT_TRUE(e.origin.startsWith(c.box)) << e.origin.toStdString();
        }
      }
      Edit(c.box)->setText(good);
    }
  }
  // The refused start left nothing behind: with good boxes motion starts.
  Click("Butt_StartMotion");
  EXPECT_EQ(ShapeColor("ShapeOnMotion"), kGreen);
  Click("Butt_StartMotion");
}

TEST_F(WindowTest, AnErrorEveryCycleIsListedOnceAndCounted) {
  TFMain& w = Open();
  Check("CB_Simulation")->setChecked(true);
  Get<QComboBox>("CB_ControlMode")->setCurrentIndex(0);
  Edit("Ed_VlinManual")->setText("abc");
  Click("Butt_StartMotion");
  ASSERT_TRUE(WaitUntil([&] { return w.Errors().RepeatCount() >= 3; }, 5000));
  Click("Butt_StartMotion");
  EXPECT_EQ(w.findChildren<QMessageBox*>().size(), 0);
  EXPECT_EQ(w.Errors().LastMessage(), "\"abc\" is an invalid float");
  const auto& entries = w.Errors().Window().Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_GE(entries[0].count, 3);
  EXPECT_EQ(entries[0].origin, "Ed_VlinManual (page Trajectory)");
  EXPECT_EQ(w.Errors().Window().RaiseCount(), 1);
}

}  // namespace
}  // namespace pellox::test
