// The scanner port end to end: the test plays the scanner on a pseudo-terminal.
#include <QStatusBar>
#include <cmath>

#include "app/chart/scan_chart.h"
#include "lidar/lidar_link.h"
#include "tests/app/window/window_fixture.h"
#include "tests/lidar/lidar_stream.h"

namespace pellox::test {
namespace {

// One scanner packet: header, type, N, start and end angle words (1/64 degree, bit 0 set),
// check code, N sample words (distance in quarter millimetres).
std::string Packet(double start_deg, double end_deg, const std::vector<double>& dist_mm) {
  auto word = [](std::string& s, unsigned w) {
    s += static_cast<char>(w & 0xFF);
    s += static_cast<char>((w >> 8) & 0xFF);
  };
  std::string p = "\xAA\x55";
  p += '\x00';
  p += static_cast<char>(dist_mm.size());
  word(p, (static_cast<unsigned>(std::lround(start_deg * 64)) << 1) | 1);
  word(p, (static_cast<unsigned>(std::lround(end_deg * 64)) << 1) | 1);
  word(p, 0x55AA);
  for (double d : dist_mm) word(p, static_cast<unsigned>(std::lround(d * 4)));
  return p;
}

// One revolution: 10 packets of 36 samples, the last one crossing zero; every sample at
// `dist_mm`.
std::string Revolution(double dist_mm) {
  std::string r;
  for (int k = 0; k < 10; ++k) {
    const double start = k * 36.0;
    const double end = std::fmod(start + 35.0, 360.0) + (k == 9 ? 1.0 : 0.0);
    r += Packet(start, k == 9 ? 0.5 : end, std::vector<double>(36, dist_mm));
  }
  return r;
}

class LidarPortTest : public WindowTest {
 protected:
  void OpenWithScannerOnPty() {
    // Auto Open with the scanner's device stored from an earlier run.
    QFile f(Path("config.ini"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(("[Main]\nCB_AutoOpen_Checked=True\nEditSerialName_Text=" + pty_.SlavePath() +
             "\nEditSerialMotorsName_Text=" + board_.SlavePath() + "\nEdit_OffsetAng_Text=0\n")
                .c_str());
    f.close();
    Open();
    EXPECT_EQ(ShapeColor("ShapeSerialState"), kGreen);
    EXPECT_EQ(ShapeColor("ShapeSerialMotorsState"), kGreen);
  }
  // Reads from the scanner's side until `n` bytes have come (or the deadline passed).
  std::string ReadScanner(size_t n, int timeout_ms = 5000) {
    std::string got;
    WaitUntil(
        [&] {
          got += pty_.ReadMaster();
          return got.size() >= n;
        },
        timeout_ms);
    return got;
  }
  PtyPair pty_, board_;
};

// GIVEN the robot at the origin, beacon 1 1.3 m ahead of the scanner (which sits 0.15 m
// behind the reference point) and the other two far off,
// WHEN a revolution of samples all at 1280 mm is processed and "Beacons" is ticked,
// THEN the chart holds each beacon where its samples appear, the gate, and the samples of
// beacon 1's cluster, drawn in beacon 1's colour; only in the XY view.
TEST_F(LidarPortTest, BeaconOverlayShowsTheClusterOfTheLastProcessing) {
  QFile f(Path("config.ini"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(("[Main]\nCB_AutoOpen_Checked=True\nEditSerialName_Text=" + pty_.SlavePath() +
           "\nEditSerialMotorsName_Text=" + board_.SlavePath() +
           "\nEdit_OffsetAng_Text=0\nEd_MAX_DIST_Text=5\nEd_VALID_BEACON_Text=0.2\n"
           "Beacon1_X_Text=1.15\nBeacon1_Y_Text=0\nBeacon2_X_Text=5\nBeacon2_Y_Text=5\n"
           "Beacon3_X_Text=-5\nBeacon3_Y_Text=5\n")
              .c_str());
  f.close();
  WindowProbe w = Open();
  const TState& st = w.State();
  ASSERT_EQ(st.Xr.GetV(0, 0), 0);
  ASSERT_EQ(st.Xr.GetV(1, 0), 0);
  ASSERT_EQ(st.Xr.GetV(2, 0), 0);
  ASSERT_EQ(st.BeaconPos[1].X, 1.15);
  Check("CBShowScan")->setChecked(true);
  Check("CBShowXY")->setChecked(true);
  Get<QPushButton>("ToggleBox1")->toggle();  // loads the scan parameters
  ASSERT_EQ(st.MAX_DIST, 5);

  std::string rev;
  for (int k = 0; k < 10; ++k)
    rev += lidartest::PacketDeg(k * 36.0, k == 9 ? 0.5 : k * 36.0 + 35, 36, 1280 * 4);
  ASSERT_TRUE(pty_.WriteMaster(rev));
  ASSERT_TRUE(WaitUntil([&] { return st.ScanCount == 360 && st.ProcScanDone; }, 5000));
  const int n = st.BeaconCluster[1].N;
  ASSERT_GE(n, 10);  // about ±8.8° of the ring lie within 0.2 m of the beacon
  ASSERT_EQ(st.BeaconCluster[2].N, 0);

  auto* chart = Get<ScanChart>("Chart");
  auto* box = Check("CBShowBeacons");
  EXPECT_EQ(box->text(), "Beacons");
  EXPECT_FALSE(box->isChecked());
  EXPECT_FALSE(chart->BeaconOverlayShown());
  box->setChecked(true);
  ASSERT_TRUE(chart->BeaconOverlayShown());

  const BeaconOverlay& o = chart->BeaconOverlayData();
  EXPECT_DOUBLE_EQ(o.radius, 200);
  // Beacon 1 straight ahead at 1.3 m reads as a 1280 mm sample at angle 0; the far ones lie
  // along their line of sight from the scanner, 20 mm short of their range.
  EXPECT_NEAR(o.expected[1].x, 1280, 1e-9);
  EXPECT_NEAR(o.expected[1].y, 0, 1e-9);
  for (int j : {2, 3}) {
    const double dx = st.BeaconPos[j].X + 0.15, dy = st.BeaconPos[j].Y;
    const double k = (std::hypot(dx, dy) - 0.02) / std::hypot(dx, dy) * 1000;
    EXPECT_NEAR(o.expected[j].x, dx * k, 1e-6) << j;
    EXPECT_NEAR(o.expected[j].y, dy * k, 1e-6) << j;
    EXPECT_TRUE(o.assigned[j].empty()) << j;
  }
  ASSERT_EQ(o.assigned[1].size(), static_cast<size_t>(n));
  for (const ChartPoint& p : o.assigned[1])
    EXPECT_LT(std::hypot(p.x - 1280, p.y), 200) << p.x << " " << p.y;

  // One assigned sample, away from the cross and the circle, shows in beacon 1's colour in
  // the picture drawn on the chart's own thread.
  Get<QTabWidget>("PageControl")->setCurrentWidget(Get<QWidget>("TabChart"));
  ASSERT_TRUE(chart->isVisible());
  ASSERT_TRUE(WaitUntil([&] { return chart->FrameCurrent(); }, 5000));
  const ChartPoint p = o.assigned[1][static_cast<size_t>(n) / 4];
  const QImage img = chart->grab().toImage();
  const QPointF at = chart->MapToWidget(p.x, p.y) * img.devicePixelRatio();
  EXPECT_EQ(img.pixelColor(at.toPoint()), ScanChart::BeaconColor(1));

  // XY view only; the box is kept in config.ini.
  Check("CBShowXY")->setChecked(false);
  EXPECT_FALSE(chart->BeaconOverlayShown());
  Check("CBShowXY")->setChecked(true);
  EXPECT_TRUE(chart->BeaconOverlayShown());
  CloseWindow();
  EXPECT_TRUE(FileText("config.ini").contains("CBShowBeacons_Checked=True"));
}

TEST_F(LidarPortTest, StartCommandGoesOutAfterStartUpAndRevolutionsAreDrawn) {
  OpenWithScannerOnPty();
  WindowProbe w = *win_;
  EXPECT_EQ(pty_.ReadMaster(), "");  // not at once: about a second later
  EXPECT_EQ(ReadScanner(2), "\xA5\x60");

  auto* chart = Get<ScanChart>("Chart");
  Check("CBShowScan")->setChecked(true);
  Check("CBShowXY")->setChecked(true);
  Edit("Ed_MAX_DIST")->setText("5");
  Get<QPushButton>("ToggleBox1")->toggle();
  for (int rev = 1; rev <= 3; ++rev) {
    ASSERT_TRUE(pty_.WriteMaster(Revolution(1000 + rev)));
    ASSERT_TRUE(WaitUntil(
        [&] {
          return w.State().ScanCount == 360 && w.Lidar().DataCount == 0 &&
                 chart->PointCount() == 360 && std::abs(w.State().Scan[0].D - (1000 + rev)) < 1e-9;
        },
        5000))
        << "revolution " << rev;
  }
  EXPECT_FALSE(Get<QLabel>("Label_MS")->text().isEmpty());
  EXPECT_TRUE(WaitUntil([&] { return w.State().ProcScanDone; }, 3000));
  // "Stop" sends the stop command.
  Click("BStop");
  EXPECT_EQ(ReadScanner(2), "\xA5\x65");
}

// While the real robot drives, the board's next report must not wait behind a repaint: a
// text written by a scanner revolution between two cycles goes on screen just after the
// next cycle, not when the revolution ends.
TEST_F(LidarPortTest, BetweenCyclesOfTheRealRobotARevolutionsTextWaitsForTheNextCycle) {
  OpenWithScannerOnPty();
  WindowProbe w = *win_;
  EXPECT_EQ(ReadScanner(2), "\xA5\x60");
  Get<QComboBox>("CB_ControlMode")->setCurrentIndex(0);
  Edit("Ed_VlinManual")->setText("10");
  Edit("Ed_OmegaManual")->setText("0");
  Edit("Edit_time")->setText("100");
  Edit("Ed_MotorSilence")->setText("60000");
  Click("Butt_StartMotion");
  ASSERT_TRUE(w.State().Do_Control);
  const auto read_pair = [&] {
    std::string got;
    WaitUntil(
        [&] {
          got += board_.ReadMaster();
          return got.size() >= 10;
        },
        5000);
    return got;
  };
  ASSERT_TRUE(board_.WriteMaster("l0000r0000l0000r0000"));
  ASSERT_EQ(read_pair().substr(0, 1), "L");

  auto* ms = Get<QLabel>("Label_MS");
  ms->setText("waiting");
  // The revolution's bytes as the port delivers them, handled here and now.
  w.Lidar().SerialRxData(Revolution(1000));
  ASSERT_EQ(w.State().ScanCount, 360);
  EXPECT_EQ(ms->text(), "waiting");
  ASSERT_TRUE(board_.WriteMaster("l0000r0000"));
  EXPECT_EQ(read_pair().substr(5, 1), "R");
  EXPECT_TRUE(WaitUntil([&] { return ms->text() != "waiting"; }, 3000));

  // Motion off: texts go on screen at once again.
  Click("Butt_StartMotion");
  ms->setText("waiting");
  w.Lidar().SerialRxData(Revolution(1000));
  EXPECT_NE(ms->text(), "waiting");
}

TEST_F(LidarPortTest, RawDebugHexViewAndABurstWhileProcessingIsPending) {
  OpenWithScannerOnPty();
  WindowProbe w = *win_;
  Check("CBRawDebug")->setChecked(true);
  Check("CBHexView")->setChecked(true);
  ASSERT_TRUE(pty_.WriteMaster("\xA5\x5A"));
  auto* memo = Get<QPlainTextEdit>("MemoDebug");
  EXPECT_TRUE(WaitUntil([&] { return memo->toPlainText().endsWith("A5 5A "); }, 3000));
  Check("CBRawDebug")->setChecked(false);
  // Five revolutions in one burst: revolutions that complete while a processing is pending
  // are drawn but not handed over, and no byte is lost on the way.
  std::string burst;
  for (int rev = 1; rev <= 5; ++rev) burst += Revolution(500 + rev);
  ASSERT_TRUE(pty_.WriteMaster(burst));
  EXPECT_TRUE(WaitUntil(
      [&] {
        return std::abs(w.State().Scan[359].D - 505) < 1e-9 && w.Lidar().DataCount == 0 &&
               w.State().ProcScanDone;
      },
      5000));
  EXPECT_EQ(w.State().ScanCount, 360);
  EXPECT_EQ(w.Lidar().DataState, TDataState::kEmpty);
}

TEST_F(LidarPortTest, ReturnSendsTheRawTextAndTheToggleLoadsTheScanParameters) {
  OpenWithScannerOnPty();
  WindowProbe w = *win_;
  EXPECT_EQ(ReadScanner(2), "\xA5\x60");  // the start command of the start-up
  QTest::keyClick(Edit("EditSendRaw"), Qt::Key_Return);
  EXPECT_EQ(ReadScanner(5), "R0000");
  // A bad text stops the loading there: the offset before it is new, the rest keep theirs.
  Edit("Edit_OffsetAng")->setText("12.5");
  Edit("Ed_MAX_DIST")->setText("abc");
  Edit("Ed_MIN_DIST")->setText("0.5");
  Get<QPushButton>("ToggleBox1")->toggle();
  EXPECT_EQ(w.State().OffsetAng, 12.5);
  EXPECT_EQ(w.State().MAX_DIST, 0.95);
  EXPECT_EQ(w.State().MIN_DIST, 0.04);
  EXPECT_EQ(w.Errors().LastMessage(), "\"abc\" is an invalid float");
  Edit("Ed_MAX_DIST")->setText("2");
  Get<QPushButton>("ToggleBox1")->toggle();  // up again: loads too
  EXPECT_EQ(w.State().MAX_DIST, 2);
  EXPECT_EQ(w.State().MIN_DIST, 0.5);
}

}  // namespace
}  // namespace pellox::test
