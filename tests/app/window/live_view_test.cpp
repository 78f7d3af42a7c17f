// "Live view" on the real window: the published client of the viewer's protocol (node,
// @foxglove/ws-protocol over ws, skipped with the reason when missing) receives the simulated
// run and validates every message; a port in use or a port text that is no port unticks the
// box with a clear message and changes nothing else.
#include <QProcess>
#include <QStatusBar>
#include <QTcpServer>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "record/json.h"
#include "tests/app/window/window_fixture.h"
#include "tests/support/published_reader.h"
#include "tests/support/qt_gtest_main.h"

namespace pellox::test {
namespace {

// node with the published client's packages, or "" and why not.
std::string Node(std::string* why) {
  return NodeWith(PELLOX_LIVE_CHECK_DIR,
                  {"@foxglove/ws-protocol", "ws", "ajv", "@foxglove/schemas"}, why);
}

// A port free a moment ago.
quint16 FreePort() {
  QTcpServer probe;
  EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
  return probe.serverPort();
}

QString StatusText(WindowProbe w) {
  QString all;
  for (QLabel* l : w.Window().statusBar()->findChildren<QLabel*>())
    if (l->isVisible()) all += l->text() + "\n";
  return all;
}

TEST_F(WindowTest, LiveViewServesTheSimulatedRunToThePublishedClient) {
  std::string why;
  const std::string node = Node(&why);
  if (node.empty()) GTEST_SKIP() << why;
  WindowProbe w = Open();
  const quint16 port = FreePort();
  Edit("Ed_LivePort")->setText(QString::number(port));
  Check("CB_LiveView")->setChecked(true);
  ASSERT_TRUE(Check("CB_LiveView")->isChecked());
  ASSERT_TRUE(WaitUntil(
      [&] { return StatusText(w).contains(QStringLiteral("Live view: 0 clients on 127.0.0.1")); },
      5000))
      << StatusText(w).toStdString();
  Check("CB_Simulation")->setChecked(true);
  Get<QComboBox>("CB_ControlMode")->setCurrentIndex(1);
  Click("Butt_StartMotion");
  const int seconds = qEnvironmentVariableIntValue("PELLOX_LIVE_SECONDS");
  QProcess client;
  client.start(QString::fromStdString(node),
               {QString::fromLatin1(PELLOX_LIVE_CHECK_DIR) + "/client.js",
                QStringLiteral("ws://localhost:%1").arg(port), "--seconds",
                QString::number(seconds > 0 ? seconds : 3)});
  ASSERT_TRUE(WaitUntil([&] { return StatusText(w).contains("1 client on"); }, 10000))
      << StatusText(w).toStdString();
  ASSERT_TRUE(WaitUntil([&] { return client.state() == QProcess::NotRunning; },
                        (seconds > 0 ? seconds : 3) * 1000 + 20000));
  Click("Butt_StartMotion");
  json::Value out;
  std::string error;
  const std::string text = client.readAllStandardOutput().toStdString();
  ASSERT_TRUE(json::Parse(text, &out, &error))
      << error << ": " << text << client.readAllStandardError().toStdString();
  // Simulation: the estimate, the simulated truth, the scene and the frames (no scanner).
  for (const char* topic : {"/view/pose/estimate", "/view/pose/truth", "/view/scene", "/tf"}) {
    SCOPED_TRACE(topic);
    const json::Value& ch = out["channels"][topic];
    EXPECT_EQ(ch["published"], true);
    EXPECT_GT(ch["messages"].get<long>(), 5);
    EXPECT_EQ(ch["invalid"], 0) << ch["first_error"];
  }
  EXPECT_EQ(out["channels"]["/view/scan"]["published"], true);
  // The poses' time from their cycle to the client, for the notes (not a test of speed).
  std::printf("live view latency (ms): %s\n", json::Dump(out["latency_ms"]).c_str());
  // Kept for the next start.
  CloseWindow();
  const QString ini = FileText("config.ini");
  EXPECT_TRUE(ini.contains("CB_LiveView_Checked=True")) << ini.toStdString();
  EXPECT_TRUE(ini.contains(QStringLiteral("Ed_LivePort_Text=%1").arg(port))) << ini.toStdString();
}

TEST_F(WindowTest, APortInUseOrNoPortUnticksLiveViewWithAClearMessage) {
  WindowProbe w = Open();
  QTcpServer taken;
  ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
  struct Case {
    QString port, address, message;
  };
  const std::vector<Case> cases = {
      {QString::number(taken.serverPort()), "127.0.0.1", "in use"},
      {"abc", "127.0.0.1", "no whole number from 1 to 65535"},
      {"70000", "127.0.0.1", "no whole number from 1 to 65535"},
      {"8765", "robot.local", "is no IP address"},
  };
  const QString xini = Edit("Edit_Xini")->text();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port.toStdString() + " " + c.address.toStdString());
    Edit("Ed_LivePort")->setText(c.port);
    Edit("Ed_LiveAddress")->setText(c.address);
    Check("CB_LiveView")->setChecked(true);
    EXPECT_FALSE(Check("CB_LiveView")->isChecked());
    EXPECT_TRUE(w.Errors().LastMessage().contains(c.message))
        << w.Errors().LastMessage().toStdString();
    EXPECT_FALSE(StatusText(w).contains("Live view:"));
  }
  EXPECT_EQ(Edit("Edit_Xini")->text(), xini);
  EXPECT_FALSE(w.Session().MotionOn());
}

}  // namespace
}  // namespace pellox::test

PELLOX_QT_GTEST_MAIN(QApplication)
