// pellox-replay as a user runs it: a recording served live to the published client of the
// viewer's protocol (node, @foxglove/ws-protocol over ws, every message validated with ajv
// against @foxglove/schemas), beside a second client and one that never reads; and the
// what-if replay's table, JSON, trajectory and refusals.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "record/json.h"
#include "tests/support/published_reader.h"
#include "tests/support/qt_gtest_main.h"
#include "tests/support/wait_until.h"
#include "tests/tools/run_program.h"

namespace pellox {
namespace {

class LiveReplayTest : public test::ProgramTest {
 protected:
  LiveReplayTest() : ProgramTest("pellox_live_replay_") {}

  // An emulated run of `seconds` of mission time recorded to `name`.
  std::string Record(const std::string& name, const std::string& robot = "emulated",
                     double seconds = 6, const std::string& extra = {}) {
    const std::string rec = Path(name);
    const test::Ran r = Run(std::string(PELLOX_SIM) + " --robot " + robot + " --max-time " +
                            std::to_string(seconds) + " --no-progress --record " + rec + extra);
    EXPECT_EQ(r.code, 0) << r.err;
    return rec;
  }

  static json::Value Json(const std::string& text) {
    json::Value v;
    std::string error;
    EXPECT_TRUE(json::Parse(text, &v, &error)) << error << ": " << text;
    return v;
  }
};

// node, when it is installed with the client's packages; otherwise "" and `why`.
// node with the published client's packages, or "" and why not.
std::string Node(std::string* why) {
  return test::NodeWith(PELLOX_LIVE_CHECK_DIR,
                        {"@foxglove/ws-protocol", "ws", "ajv", "@foxglove/schemas"}, why);
}

TEST_F(LiveReplayTest, ThePublishedClientGetsEveryChannelValidBesideASecondAndAStalledClient) {
  std::string why;
  const std::string node = Node(&why);
  if (node.empty()) GTEST_SKIP() << why;
  // Six seconds of the emulated robot turning in place, played in three.
  const std::string rec = Path("run.mcap");
  const test::Ran made = Run(std::string(PELLOX_SIM) +
                             " --robot emulated --mode manual --set Ed_VlinManual=0"
                             " --set Ed_OmegaManual=0.15 --max-time 6 --no-progress --record " +
                             rec);
  ASSERT_EQ(made.code, 0) << made.err;

  QProcess replay;
  replay.start(QString::fromLatin1(PELLOX_REPLAY),
               {QString::fromStdString(rec), "--live", "--port", "0", "--rate", "2"});
  QString err;
  QObject::connect(&replay, &QProcess::readyReadStandardError,
                   [&] { err += QString::fromUtf8(replay.readAllStandardError()); });
  const QRegularExpression serving(QStringLiteral("serving (ws://127\\.0\\.0\\.1:\\d+)"));
  ASSERT_TRUE(test::WaitUntil([&] { return serving.match(err).hasMatch(); }, 10000))
      << err.toStdString();
  const QString url = serving.match(err).captured(1);

  const QString client = QString::fromLatin1(PELLOX_LIVE_CHECK_DIR) + "/client.js";
  QProcess first, second, stalled;
  first.start(QString::fromStdString(node), {client, url, "--seconds", "60"});
  second.start(QString::fromStdString(node), {client, url, "--seconds", "60"});
  stalled.start(QString::fromStdString(node), {client, url, "--seconds", "60", "--stall"});
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        return replay.state() == QProcess::NotRunning && first.state() == QProcess::NotRunning &&
               second.state() == QProcess::NotRunning;
      },
      90000))
      << err.toStdString();
  stalled.kill();
  stalled.waitForFinished(5000);
  EXPECT_EQ(replay.exitCode(), 0) << err.toStdString();
  const QRegularExpression served(QStringLiteral("(\\d+) messages served"));
  ASSERT_TRUE(served.match(err).hasMatch()) << err.toStdString();
  const long sent = served.match(err).captured(1).toLong();
  EXPECT_GT(sent, 100);

  long most = 0;  // the client that subscribed to every channel first started the play
  for (QProcess* p : {&first, &second}) {
    const json::Value out = Json(p->readAllStandardOutput().toStdString());
    SCOPED_TRACE(json::Dump(out));
    EXPECT_EQ(out["server"], "Pellox");
    EXPECT_TRUE(out["capabilities"].empty());
    for (const char* topic :
         {"/view/pose/estimate", "/view/pose/truth", "/view/scan", "/view/scene", "/tf"}) {
      SCOPED_TRACE(topic);
      const json::Value& ch = out["channels"][topic];
      EXPECT_EQ(ch["published"], true);
      EXPECT_GT(ch["messages"].get<long>(), 0);
      EXPECT_EQ(ch["invalid"], 0) << ch["first_error"];
    }
    EXPECT_EQ(out["closed"]["code"], 1001);  // the server went away at the end
    long total = 0;
    for (const auto& [topic, ch] : out["channels"].items()) total += ch["messages"].get<long>();
    most = std::max(most, total);
  }
  // The play began when a client had subscribed to everything: it got every message served.
  EXPECT_EQ(most, sent);
}

TEST_F(LiveReplayTest, WhatIfWithoutChangesGivesTheRecordedTrajectoryBytesAndEqualColumns) {
  const std::string rec = Record("run.mcap");
  const test::Ran plain =
      Run(std::string(PELLOX_REPLAY) + " " + rec + " --quiet --output " + Path("plain.txt"));
  ASSERT_EQ(plain.code, 0) << plain.err;
  const test::Ran same =
      Run(std::string(PELLOX_REPLAY) + " " + rec + " --json --output " + Path("same.txt"));
  ASSERT_EQ(same.code, 0) << same.err;
  const std::string lines = test::Slurp(Path("plain.txt"));
  EXPECT_GT(lines.size(), 1000u);
  EXPECT_EQ(test::Slurp(Path("same.txt")), lines);
  const json::Value v = Json(same.out);
  EXPECT_EQ(v["recorded"], v["rerun"]);
  EXPECT_EQ(v["truth"], true);
  EXPECT_GT(v["recorded"]["corrections_accepted"].get<long>(), 10);
  EXPECT_GT(v["recorded"]["position_error_rms_m"].get<double>(), 0);
  EXPECT_EQ(v["commands"]["differing"], 0);
  EXPECT_EQ(v["commands"]["cycles"], v["recorded"]["cycles"]);
}

TEST_F(LiveReplayTest, WhatIfWithOtherNoiseChangesTheFitAndSaysHowTheCommandsDiffer) {
  // A run whose R is the typed one alone ("Gate by uncertainty" adds a cluster's noise to it).
  const std::string rec = Record("run.mcap", "emulated", 6, " --set CB_GateByCov=0");
  // Beacons trusted a hundred times less: the innovations are small against S.
  const test::Ran r =
      Run(std::string(PELLOX_REPLAY) + " " + rec +
          " --set Edit_Rd=0.01 --set Edit_Rang=0.01 --json --output " + Path("new.txt"));
  ASSERT_EQ(r.code, 0) << r.err;
  const json::Value v = Json(r.out);
  EXPECT_EQ(v["settings"]["Edit_Rd"], "0.01");
  EXPECT_EQ(v["rerun"]["cycles"], v["recorded"]["cycles"]);  // the recorded motion
  EXPECT_LT(v["rerun"]["nis_mean"].get<double>(), v["recorded"]["nis_mean"].get<double>() / 10);
  EXPECT_GT(v["rerun"]["nis_within_chi2_95"].get<double>(), 0.99);
  EXPECT_GT(v["commands"]["differing"].get<long>(), 0);
  EXPECT_GT(v["commands"]["max_abs_ticks_per_cycle"].get<double>(), 0);
  const test::Ran plain = Run(std::string(PELLOX_REPLAY) + " " + rec + " --quiet");
  EXPECT_NE(test::Slurp(Path("new.txt")), plain.out);
  // The table names both runs.
  const test::Ran table = Run(std::string(PELLOX_REPLAY) + " " + rec + " --set Edit_Rd=0.01");
  ASSERT_EQ(table.code, 0) << table.err;
  for (const char* row : {"recorded", "re-run", "corrections accepted", "corrections rejected",
                          "NIS mean", "chi-square 95 %", "position error RMS", "wheel commands"})
    EXPECT_NE(table.out.find(row), std::string::npos) << row << "\n" << table.out;
}

TEST_F(LiveReplayTest, RefusesASimulationRecordingAndBadCombinations) {
  const std::string sim = Record("sim.mcap", "simulated", 3);
  const std::string emu = Record("emu.mcap", "emulated", 2);
  struct Case {
    std::string args, message;
  };
  const std::vector<Case> cases = {
      {sim + " --set Edit_Rd=0.01", "pellox-sim --set"},
      {emu + " --set Nonsense=1", "unknown setting \"Nonsense\""},
      {emu + " --set Edit_Rd", "--set takes NAME=VALUE"},
      {emu + " --live --set Edit_Rd=1", "do not go with it"},
      {emu + " --port 9000", "go with --live"},
      {emu + " --live --rate 0", "--rate"},
      {emu + " --live --port 70000", "--port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const test::Ran r =
        Run(std::string(PELLOX_REPLAY) + " " + c.args + " --output " + Path("out.txt"));
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace pellox

PELLOX_QT_GTEST_MAIN(QCoreApplication)
