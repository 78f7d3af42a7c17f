// The batch simulator runs the window's very core: the same settings and seed give the same
// trajectory file, byte for byte, from the window (offscreen) and from pellox-sim.
#include <QProcess>

#include "tests/app/window/window_fixture.h"
#include "tests/support/qt_gtest_main.h"

PELLOX_QT_GTEST_MAIN(QApplication)

namespace pellox::test {
namespace {

class SimSameness : public WindowTest {
 protected:
  // Runs a go-to-pose in simulation with "Log To File" until the machine is in "Stop"
  // after at least one cycle, then stops motion; returns textfile.txt.
  QByteArray RunWindowToStop() {
    WindowProbe w = Open();
    Check("CB_Simulation")->setChecked(true);
    Check("Cb_LogToFile")->setChecked(true);
    Get<QComboBox>("CB_ControlMode")->setCurrentIndex(1);
    Click("Butt_StartMotion");
    EXPECT_TRUE(WaitUntil([&] { return w.State().Time > 0 && w.State().State == STOP; }, 120000));
    Click("Butt_StartMotion");
    Check("Cb_LogToFile")->setChecked(false);
    EXPECT_EQ(w.Errors().OpenBox(), nullptr);
    QFile f(Path("textfile.txt"));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
  }

  // pellox-sim with `args`; returns its trajectory file.
  QByteArray RunSim(QStringList args) {
    const QString out = Path("sim_trajectory.txt");
    args << "--trajectory" << out;
    QProcess p;
    p.start(QStringLiteral(PELLOX_SIM), args);
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString()
                               << p.readAllStandardOutput().toStdString();
    QFile f(out);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
  }
};

TEST_F(SimSameness, FirstRunGoToPoseGivesTheWindowsTrajectoryFile) {
  const QByteArray window = RunWindowToStop();
  ASSERT_GT(window.count('\n'), 2);
  const QByteArray sim = RunSim({"--seed", "5489", "--mode", "goto"});
  EXPECT_EQ(sim.toStdString(), window.toStdString());
}

TEST_F(SimSameness, StoredSettingsFilesGiveTheWindowsTrajectoryFile) {
  // GIVEN settings changed in the window and stored at close (config.ini, Pini.ini)
  Open();
  Edit("Ed_GAIN_FWD")->setText("0.8");
  Edit("Ed_VEL_LIN_NOM")->setText("4");
  Edit("Ed_XDest")->setText("0.6");
  Edit("Ed_YDest")->setText("-0.7");
  Edit("Ed_ThetaDest")->setText("-45");
  Edit("Edit_Thetaini")->setText("20");
  Get<QComboBox>("CB_ControlMode")->setCurrentIndex(1);
  CloseWindow();
  // WHEN the window starts again from them and runs, and pellox-sim reads the same files
  const QByteArray window = RunWindowToStop();
  ASSERT_GT(window.count('\n'), 2);
  const QByteArray sim =
      RunSim({"--config", Path("config.ini"), "--pini", Path("Pini.ini"), "--seed", "5489"});
  // THEN both wrote the same file
  EXPECT_EQ(sim.toStdString(), window.toStdString());
}

}  // namespace
}  // namespace pellox::test
