// What the operator sees beside the pages: the error window, the rolling log's scrolling,
// and the map of the run with its settings kept in config.ini.
#include <QComboBox>
#include <QImage>
#include <QScrollBar>
#include <QTableWidget>

#include "app/error_window.h"
#include "app/map/map_window.h"
#include "tests/app/window/window_fixture.h"

namespace pellox::test {
namespace {

// GIVEN the error window, WHEN A, B, A after the operator closed it, and A again come,
// THEN each distinct message is listed once with its count, and the window comes to the front
// for A, for B and for A after closing, but not for the repeat while it is open.
TEST(ErrorWindowTest, ListsEachMessageOnceAndComesForwardOnlyForWhatIsNew) {
  QWidget owner;
  ErrorWindow win(&owner);
  struct Step {
    const char* message;
    bool close_first;
    int raises;  // after the step
    std::vector<std::pair<const char*, int>> listed;
  } steps[] = {
      {"A", false, 1, {{"A", 1}}},
      {"B", false, 2, {{"A", 1}, {"B", 1}}},
      {"A", true, 3, {{"A", 2}, {"B", 1}}},
      {"A", false, 3, {{"A", 3}, {"B", 1}}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.message);
    if (s.close_first) {
      win.close();
      ASSERT_FALSE(win.isVisible());
    }
    win.Add(s.message, "somewhere");
    EXPECT_TRUE(win.isVisible());
    EXPECT_EQ(win.RaiseCount(), s.raises);
    ASSERT_EQ(win.Entries().size(), s.listed.size());
    ASSERT_EQ(win.Table()->rowCount(), static_cast<int>(s.listed.size()));
    for (size_t i = 0; i < s.listed.size(); ++i) {
      EXPECT_EQ(win.Entries()[i].message, s.listed[i].first);
      EXPECT_EQ(win.Entries()[i].count, s.listed[i].second);
      EXPECT_EQ(win.Table()->item(static_cast<int>(i), 1)->text(),
                QString::number(s.listed[i].second));
      EXPECT_EQ(win.Table()->item(static_cast<int>(i), 3)->text(), "somewhere");
      EXPECT_FALSE(win.Table()->item(static_cast<int>(i), 2)->text().isEmpty());
    }
  }
  EXPECT_EQ(win.text(), "A");
  QTest::mouseClick(win.findChild<QPushButton*>("ErrorClear"), Qt::LeftButton);
  EXPECT_EQ(win.Table()->rowCount(), 0);
}

TEST_F(WindowTest, ASecondDifferentErrorIsNotLost) {
  WindowProbe w = Open();
  Edit("EditSerialMotorsName")->setText("/dev/pellox-none-1");
  Click("BOpenSerialMotors");
  Edit("EditSerialName")->setText("/dev/pellox-none-2");
  Click("BOpenSerial");
  const auto& entries = w.Errors().Window().Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].message, "Could not open device /dev/pellox-none-1");
  EXPECT_EQ(entries[1].message, "Could not open device /dev/pellox-none-2");
  EXPECT_EQ(w.Errors().OpenBox()->text(), entries[1].message);
}

TEST_F(WindowTest, AHugeCellTextGivesAShortMessageThatSaysWhereItCameFrom) {
  // A Pini.ini whose cell (1, 2) holds half a megabyte of text (a larger file is refused
  // whole), the eight others numbers.
  {
    QFile f(Path("Pini.ini"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    QByteArray cells;
    int n = 0;
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < 3; ++r) {
        const QByteArray text = c == 1 && r == 2 ? QByteArray(500'000, 'x') : "0.1";
        cells +=
            QString("<cell%1 column=\"%2\" row=\"%3\" text=\"").arg(++n).arg(c).arg(r).toUtf8() +
            text + "\"/>";
      }
    f.write(
        "<?xml version=\"1.0\"?>\n<CONFIG><grid version=\"3\"><saveoptions content=\"True\"/>"
        "<content><cells cellcount=\"9\">" +
        cells + "</cells></content></grid></CONFIG>\n");
  }
  WindowProbe w = Open();
  const auto& entries = w.Errors().Window().Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message, "\"" + QString(40, 'x') + QChar(0x2026) + "\" is an invalid float");
  EXPECT_EQ(entries[0].origin, "StringGrid_Pini cell (1, 2), from Pini.ini");
}

TEST_F(WindowTest, ASettingsFileThatCannotBeWrittenAtCloseIsReported) {
  WindowProbe w = Open();
  // A folder where config.ini would go: neither the port entry nor the properties can be
  // written.
  ASSERT_TRUE(QDir(dir_.path()).mkdir("config.ini"));
  w.Window().close();
  const auto& entries = w.Errors().Window().Entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries[0].origin, "config.ini");
  win_.reset();
}

TEST_F(WindowTest, RollingLogStaysWhereTheOperatorScrolledIt) {
  WindowProbe w = Open();
  auto* memo = Get<QPlainTextEdit>("MemoDebug");
  Get<QTabWidget>("PageControl")->setCurrentWidget(Get<QWidget>("TabDebug"));
  QScrollBar* bar = memo->verticalScrollBar();
  int n = 0;
  auto add_lines = [&](int count) {
    for (int i = 0; i < count; ++i) w.Console().Log("line " + std::to_string(++n) + "\r\n");
    const QString last = QString("line %1").arg(n);
    return WaitUntil([&] { return memo->toPlainText().endsWith(last); }, 3000);
  };
  ASSERT_TRUE(add_lines(39));
  ASSERT_GT(bar->maximum(), 0) << "the memo must be taller than its view";
  // No empty line after the last one.
  EXPECT_FALSE(memo->toPlainText().endsWith('\n'));
  EXPECT_EQ(memo->document()->blockCount(), 40);
  // At the bottom it follows new lines.
  EXPECT_EQ(bar->value(), bar->maximum());
  ASSERT_TRUE(add_lines(3));
  EXPECT_EQ(bar->value(), bar->maximum());
  // Scrolled up, it stays there while lines arrive.
  bar->setValue(2);
  ASSERT_TRUE(add_lines(5));
  EXPECT_EQ(bar->value(), 2);
  // Back at the bottom, it follows again.
  bar->setValue(bar->maximum());
  ASSERT_TRUE(add_lines(2));
  EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(WindowTest, MapFollowsTheSimulatedRunAndKeepsItsPlace) {
  WindowProbe w = Open();
  Click("Butt_Map");
  MapWindow* map = w.Map();
  ASSERT_TRUE(map->isVisible());
  Check("CB_Simulation")->setChecked(true);
  Get<QComboBox>("CB_ControlMode")->setCurrentIndex(1);
  Click("Butt_StartMotion");
  ASSERT_TRUE(WaitUntil([&] { return map->View().Model().Estimated().Size() > 10; }, 10000));
  Click("Butt_StartMotion");
  const MapModel& m = map->View().Model();
  EXPECT_GE(m.Simulated().Size(), 1u);
  EXPECT_TRUE(m.HasDestination());
  EXPECT_DOUBLE_EQ(m.Destination()[0], w.State().XDest);
  EXPECT_DOUBLE_EQ(m.Beacons()[2].X, w.State().BeaconPos[2].X);
  EXPECT_DOUBLE_EQ(m.Last().Xr[0], w.State().Xr.GetV(0, 0));
  // Saved as PNG, the picture has the view's size.
  ASSERT_TRUE(map->View().SavePng(Path("map.png")));
  EXPECT_EQ(QImage(Path("map.png")).size(), map->View().size());
  // "Clear path" empties both paths.
  QTest::mouseClick(map->findChild<QPushButton*>("MapClearPath"), Qt::LeftButton);
  EXPECT_EQ(m.Estimated().Size(), 0u);
  EXPECT_EQ(m.Simulated().Size(), 0u);
  // The view and the window's place come back after a restart, under keys of their own.
  map->View().SetView(MapViewState{1.25, -0.5, 87.5});
  map->setGeometry(40, 50, 500, 400);
  Edit("Ed_MotorSilence")->setText("450");
  CloseWindow();
  const QString ini = FileText("config.ini");
  EXPECT_TRUE(ini.contains("Map_View=1.25,-0.5,87.5")) << ini.toStdString();
  EXPECT_TRUE(ini.contains("Map_Geometry=")) << ini.toStdString();
  EXPECT_TRUE(ini.contains("Ed_MotorSilence_Text=450")) << ini.toStdString();
  WindowProbe again = Open();
  const MapViewState v = again.Map()->View().View();
  EXPECT_DOUBLE_EQ(v.cx, 1.25);
  EXPECT_DOUBLE_EQ(v.cy, -0.5);
  EXPECT_DOUBLE_EQ(v.scale, 87.5);
  EXPECT_EQ(again.Map()->size(), QSize(500, 400));
  EXPECT_EQ(Edit("Ed_MotorSilence")->text(), "450");
}

}  // namespace
}  // namespace pellox::test
