// The session's silence watch on its tick clock: a board that reports in time keeps the real
// robot going, one that falls silent stops it once with the reason and the message, motion
// that stops disarms it, another rule is one more row; and a replay of a recorded run stops
// where and as the run did.
#include "session/silence_watch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "record/recorder.h"
#include "session/memory_front_end.h"
#include "session/session.h"
#include "tools/replay/replayer.h"

namespace pellox {
namespace {

// One thing that happens at a tick (ms).
struct Step {
  enum Kind { kReport, kScannerBytes, kPoll, kPollWaiting, kOperatorStop } kind;
  uint64_t at_ms;
};

// A paired encoder report with the wheels at rest.
constexpr const char* kReport = "l0000r0000";

// Real-robot motion with a 300 ms limit on the tick clock: the board's first pair arms
// odometry at 0, motion starts at 0, then the steps.
class SilenceRun {
 public:
  explicit SilenceRun(std::vector<SilenceRule> rules = SessionSilenceRules())
      : front_(RunSettings::FirstRun()), session_(front_.Console(), front_, std::move(rules)) {
    front_.Console().KeepDisplays(false);
    session_.StartUp();
    At(0);
    session_.MotorsRx(kReport);
    EXPECT_TRUE(session_.StartMotion(/*simulation=*/false));
  }

  void Run(const std::vector<Step>& steps) {
    for (const Step& s : steps) {
      At(s.at_ms);
      switch (s.kind) {
        case Step::kReport:
          session_.MotorsRx(kReport);
          break;
        case Step::kScannerBytes:
          session_.LidarRx(std::string_view("\x00\x01", 2));
          break;
        case Step::kPoll:
          session_.CheckSilence({});
          break;
        case Step::kPollWaiting:
          session_.CheckSilence({/*motors=*/true, /*lidar=*/true});
          break;
        case Step::kOperatorStop:
          session_.StopMotion(StopReason::kOperator);
          break;
      }
    }
  }

  std::vector<std::string> Reports() const {
    std::vector<std::string> r;
    for (const auto& rep : front_.reports) r.push_back(rep.message);
    return r;
  }
  Session& session() { return session_; }
  MemoryFrontEnd& front() { return front_; }

 private:
  void At(uint64_t ms) { front_.Console().SetTickMs(ms); }

  MemoryFrontEnd front_;
  Session session_;
};

TEST(SilenceWatch, MotorBoardRule) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    bool motion_on;
    StopReason last_stop;
    std::vector<std::string> reports;
  };
  const Case cases[] = {
      {"reports in time",
       {{Step::kReport, 100},
        {Step::kPoll, 350},
        {Step::kReport, 390},
        {Step::kPoll, 650},
        {Step::kReport, 680},
        {Step::kPoll, 900}},
       true,
       StopReason::kNone,
       {}},
      {"silent past the limit, polled twice",
       {{Step::kReport, 100}, {Step::kPoll, 399}, {Step::kPoll, 412}, {Step::kPoll, 900}},
       false,
       StopReason::kBoardSilent,
       {"Motor board silent for 312 ms: motion stopped"}},
      {"waiting bytes go first, up to twice the limit",
       {{Step::kReport, 100},
        {Step::kPollWaiting, 450},
        {Step::kPollWaiting, 699},
        {Step::kPollWaiting, 700}},
       false,
       StopReason::kBoardSilent,
       {"Motor board silent for 600 ms: motion stopped"}},
      {"the bytes that waited were a report",
       {{Step::kReport, 100}, {Step::kPollWaiting, 450}, {Step::kReport, 455}, {Step::kPoll, 700}},
       true,
       StopReason::kNone,
       {}},
      {"a message handled checks past twice the limit only",
       {{Step::kScannerBytes, 500}, {Step::kScannerBytes, 599}, {Step::kScannerBytes, 601}},
       false,
       StopReason::kBoardSilent,
       {"Motor board silent for 601 ms: motion stopped"}},
      {"disarmed when motion stops",
       {{Step::kReport, 100},
        {Step::kOperatorStop, 200},
        {Step::kPoll, 2000},
        {Step::kScannerBytes, 5000}},
       false,
       StopReason::kOperator,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SilenceRun run;
    std::string sent;
    run.front().Console().on_motors = [&sent](const std::string& b) { sent += b; };
    run.Run(c.steps);
    EXPECT_EQ(run.session().MotionOn(), c.motion_on);
    EXPECT_EQ(ReasonName(run.session().Motion().last_stop), std::string(ReasonName(c.last_stop)));
    EXPECT_EQ(run.Reports(), c.reports);
    if (c.last_stop == StopReason::kBoardSilent) {
      EXPECT_NE(sent.find("S0000"), std::string::npos);
    }
    EXPECT_EQ(run.session().Silence().AnyArmed(), c.motion_on);
    EXPECT_EQ(run.session().NextSilencePollMs() >= 0, c.motion_on);
  }
}

TEST(SilenceWatch, SimulationIsNotWatched) {
  MemoryFrontEnd front(RunSettings::FirstRun());
  Session s(front.Console(), front);
  s.StartUp();
  ASSERT_TRUE(s.StartMotion(/*simulation=*/true));
  front.Console().SetTickMs(60000);
  EXPECT_EQ(s.CheckSilence({}), -1);
  EXPECT_TRUE(s.MotionOn());
}

// A rule for another link is one more row: the scanner, fed by its packets, tells the
// operator and leaves motion on; the board's rule goes on by itself.
TEST(SilenceWatch, ASecondRowFiresOnItsOwn) {
  std::vector<SilenceRule> rules = SessionSilenceRules();
  rules.push_back({"Scanner", SilencePort::kLidar, SilenceFeed::kScannerPacket,
                   [](const MotionState& m) { return m.on && !m.simulation; },
                   [](const MotionState&) { return 200; }, StopReason::kNone});
  SilenceRun run(rules);
  run.Run({{Step::kReport, 100},
           {Step::kReport, 200},
           {Step::kPoll, 250},
           {Step::kReport, 300},
           {Step::kPoll, 500},
           {Step::kPoll, 650}});
  EXPECT_EQ(run.Reports(), (std::vector<std::string>{
                               "Scanner silent for 250 ms",
                               "Motor board silent for 350 ms: motion stopped",
                           }));
  EXPECT_EQ(run.session().Motion().last_stop, StopReason::kBoardSilent);
}

// A run recorded on its tick clock, replayed: the replay stops once, with the recorded
// message, whatever pace it runs at; where the live poll let waiting bytes go first, the
// replay does not stop either.
TEST(SilenceWatch, ReplayStopsOnceAndAsRecorded) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("pellox-silence-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "run.mcap").string();
  std::vector<std::string> live;
  {
    SilenceRun run;
    uint64_t now_us = 0;
    Recorder recorder([&now_us] { return now_us; });
    run.session().SetRecorder(&recorder);
    std::string error;
    ASSERT_TRUE(recorder.Start(path, run.session().RecordStart(false), &error)) << error;
    run.Run({{Step::kReport, 100},
             {Step::kScannerBytes, 440},  // silent 340 ms, while a message is handled
             {Step::kPollWaiting, 450},   // bytes waited: no stop
             {Step::kReport, 455},        // they were a report
             {Step::kScannerBytes, 700},
             {Step::kPoll, 760},  // silent 305 ms: stopped here
             {Step::kScannerBytes, 1500},
             {Step::kReport, 1600}});
    ASSERT_TRUE(recorder.Stop());
    run.session().SetRecorder(nullptr);
    live = run.Reports();
  }
  ASSERT_EQ(live, std::vector<std::string>{"Motor board silent for 305 ms: motion stopped"});

  Replayer replay;
  std::string error;
  ASSERT_TRUE(replay.Open(path, &error)) << error;
  replay.Run();
  EXPECT_EQ(replay.Damage(), "");
  std::vector<std::string> replayed;
  for (const auto& r : replay.Front().reports) replayed.push_back(r.message);
  EXPECT_EQ(replayed, live);
  EXPECT_EQ(replay.Session().Motion().last_stop, StopReason::kBoardSilent);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace pellox
