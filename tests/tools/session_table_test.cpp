// One table of starts and stops, each run three ways: through the window (offscreen, real
// widgets, a pseudo-terminal for the board), through the session as pellox-sim drives it, and
// through pellox-replay of the window's recording. All three must agree: whether motion
// started, why it last stopped, what the operator was told and the trajectory file's bytes.
#include <QComboBox>
#include <QDirIterator>
#include <regex>

#include "app/error_reporter.h"
#include "motors/frames.h"
#include "session/memory_front_end.h"
#include "session/session.h"
#include "sim/noise.h"
#include "tests/app/window/window_fixture.h"
#include "tests/support/qt_gtest_main.h"
#include "tools/replay/replayer.h"
#include "tools/sim/batch.h"

PELLOX_QT_GTEST_MAIN(QApplication)

namespace pellox::test {
namespace {

enum class Action {
  kRunToStop,    // go-to-pose until "Stop", then the operator stops
  kRefused,      // the start is refused
  kStopsItself,  // the session stops motion in its first cycles
  kThreeCycles,  // three cycles (failing ones), then the operator stops
  kBoardSilent,  // the board never reports
  kPortLost,     // the board is unplugged
  kClose,        // the window closes with the robot in motion
};

struct Case {
  const char* name;
  bool simulation;
  int control_mode;
  std::vector<std::pair<const char*, const char*>> texts;
  Action action;
  bool starts;           // motion went on
  StopReason last_stop;  // why motion last went off
  const char* message;   // the first thing the operator was told ("" for nothing)
};

const Case kCases[] = {
    {"good start", true, 1, {}, Action::kRunToStop, true, StopReason::kOperator, ""},
    {"box without a number",
     true,
     1,
     {{"Ed_GAIN_FWD", "abc"}},
     Action::kRefused,
     false,
     StopReason::kNone,
     "\"abc\" is an invalid float"},
    {"negative limit",
     true,
     1,
     {{"Ed_DVMAX", "-1"}},
     Action::kRefused,
     false,
     StopReason::kNone,
     "Max. Lin. Acel. (t/c/c) (Ed_DVMAX) is -#: a limit must be zero or more"},
    {"number out of range mid-run",
     true,
     1,
     {{"Ed_XDest", "1e308"}},
     Action::kStopsItself,
     true,
     StopReason::kOutOfRange,
     "Distance to the destination out of range (Floating point overflow): motion stopped"},
    {"failing cycle",
     true,
     0,
     {{"Ed_VlinManual", "x"}},
     Action::kThreeCycles,
     true,
     StopReason::kOperator,
     "\"x\" is an invalid float"},
    {"board silence",
     false,
     1,
     {},
     Action::kBoardSilent,
     true,
     StopReason::kBoardSilent,
     "Motor board silent for # ms: motion stopped"},
    {"port lost",
     false,
     1,
     {},
     Action::kPortLost,
     true,
     StopReason::kPortLost,
     "Motor port # #: motion stopped"},
    {"close", false, 1, {}, Action::kClose, true, StopReason::kClose, ""},
};

struct Outcome {
  bool started = false;
  StopReason last_stop = StopReason::kNone;
  std::vector<std::string> messages;
  std::string trajectory;
  bool stop_frame = false;  // the robot got "S0000" after the start
};

// Numbers and the device's name vary between runs of the table; the words must not.
std::string Shape(const std::string& message) {
  std::string s = std::regex_replace(message, std::regex("[0-9]+"), "#");
  return std::regex_replace(s, std::regex("port [^ ]+ (failed|closed)"), "port # #");
}

class SessionTable : public WindowTest, public ::testing::WithParamInterface<Case> {
 protected:
  Outcome RunWindow(const Case& c, QString* recording) {
    Outcome out;
    WindowProbe w = Open();
    // What the session told the operator; an unplugged port also says so itself ("Device ...
    // was disconnected"), which is the port's own news, not a decision of the session.
    QObject::connect(&w.Errors(), &ErrorReporter::Reported, [&out](const QString& m) {
      if (!m.startsWith(QLatin1String("Device "))) out.messages.push_back(m.toStdString());
    });
    for (const auto& [box, text] : c.texts) Edit(box)->setText(QString::fromUtf8(text));
    Get<QComboBox>("CB_ControlMode")->setCurrentIndex(c.control_mode);
    Check("CB_Simulation")->setChecked(c.simulation);
    Check("Cb_LogToFile")->setChecked(true);
    Check("CB_Record")->setChecked(true);
    if (!c.simulation) {
      Edit("EditSerialMotorsName")->setText(QString::fromStdString(board_.SlavePath()));
      Click("BOpenSerialMotors");
    }
    Click("Butt_StartMotion");
    out.started = w.Session().MotionOn() || c.action == Action::kStopsItself;
    const auto motion_off = [&] { return !w.Session().MotionOn(); };
    switch (c.action) {
      case Action::kRunToStop:
        EXPECT_TRUE(
            WaitUntil([&] { return w.State().Time > 0 && w.State().State == STOP; }, 60000));
        Click("Butt_StartMotion");
        break;
      case Action::kThreeCycles:
        EXPECT_TRUE(WaitUntil([&] { return w.Session().Cycles() >= 3; }, 10000));
        Click("Butt_StartMotion");
        break;
      case Action::kPortLost:
        board_.CloseMaster();
        EXPECT_TRUE(WaitUntil(motion_off, 10000));
        break;
      case Action::kStopsItself:
      case Action::kBoardSilent:
        EXPECT_TRUE(WaitUntil(motion_off, 10000));
        break;
      case Action::kRefused:
      case Action::kClose:
        break;
    }
    if (c.action == Action::kClose) {
      CloseWindow();
      out.last_stop = StopReason::kClose;
    } else {
      out.last_stop = w.Session().Motion().last_stop;
      Check("CB_Record")->setChecked(false);
      Check("Cb_LogToFile")->setChecked(false);
    }
    if (!c.simulation && c.action != Action::kPortLost)
      out.stop_frame = board_.ReadMaster().find(kStopFrame) != std::string::npos;
    out.trajectory = FileText("textfile.txt").toStdString();
    QDirIterator it(dir_.path(), {"recording-*.mcap"}, QDir::Files);
    *recording = it.hasNext() ? it.next() : QString();
    return out;
  }

  // The session as pellox-sim drives it: the batch's own run in simulation; on the robot the
  // session's commands with what the window's ports and watchdog said.
  Outcome RunSession(const Case& c, const Outcome& window) {
    RunSettings settings = RunSettings::FirstRun();
    for (const auto& [box, text] : c.texts) settings.texts[box] = text;
    settings.control_mode = c.control_mode;
    Outcome out;
    if (c.simulation) {
      RunOptions o;
      o.settings = settings;
      o.keep_trajectory = true;
      if (c.action == Action::kThreeCycles) o.max_time = 0.3;
      const RunResult r = RunOnce(o, NoiseGenerator::kDefaultSeed);
      out.started = r.cycles > 0;
      out.last_stop = r.motion_stopped ? StopReason::kOutOfRange
                                       : (out.started ? StopReason::kOperator : StopReason::kNone);
      if (r.errors > 0) out.messages.push_back(r.last_error);
      out.trajectory = r.trajectory;
      return out;
    }
    MemoryFrontEnd front(settings);
    Session s(front.Console(), front);
    std::string motors;
    front.Console().on_motors = [&](const std::string& b) { motors += b; };
    front.Console().on_trajectory = [&](const std::string& l) { out.trajectory += l; };
    s.StartUp();
    front.SetLogToFile(true);
    out.started = s.StartMotion(false);
    const std::string said = window.messages.empty() ? std::string() : window.messages[0];
    std::smatch m;
    if (c.action == Action::kBoardSilent &&
        std::regex_search(said, m, std::regex("for ([0-9]+) ms")))
      s.BoardSilent(std::stoi(m[1]));
    if (c.action == Action::kPortLost &&
        std::regex_search(said, m, std::regex("port ([^ ]+) (failed|closed)")))
      s.MotorPortLost(m[1], m[2]);
    if (c.action == Action::kClose) s.Close();
    out.last_stop = s.Motion().last_stop;
    for (const auto& r : front.reports) out.messages.push_back(r.message);
    out.stop_frame = motors.find(kStopFrame) != std::string::npos;
    return out;
  }

  Outcome RunReplay(const QString& recording) {
    Outcome out;
    Replayer r;
    std::string error;
    EXPECT_TRUE(r.Open(recording.toStdString(), &error)) << error;
    r.on_trajectory = [&](const std::string& l) { out.trajectory += l; };
    bool started = false;
    r.on_message = [&](uint64_t, const std::string&) {
      started = started || r.Session().MotionOn();
    };
    r.Run();
    EXPECT_EQ(r.Damage(), "");
    out.started = started || r.Session().MotionOn() || r.Session().Cycles() > 0;
    out.last_stop = r.Session().Motion().last_stop;
    for (const auto& rep : r.Front().reports) out.messages.push_back(rep.message);
    return out;
  }

  PtyPair board_;
};

TEST_P(SessionTable, WindowBatchAndReplayAgree) {
  const Case& c = GetParam();
  QString recording;
  const Outcome window = RunWindow(c, &recording);
  ASSERT_FALSE(recording.isEmpty());

  EXPECT_EQ(window.started, c.starts);
  EXPECT_EQ(ReasonName(window.last_stop), std::string(ReasonName(c.last_stop)));
  if (*c.message) {
    ASSERT_FALSE(window.messages.empty());
    EXPECT_EQ(Shape(window.messages[0]), c.message);
  } else {
    EXPECT_TRUE(window.messages.empty()) << window.messages[0];
  }
  if (!c.simulation) {
    EXPECT_EQ(window.stop_frame, c.action != Action::kPortLost);
  }

  const Outcome batch = RunSession(c, window);
  EXPECT_EQ(batch.started, window.started);
  EXPECT_EQ(ReasonName(batch.last_stop), std::string(ReasonName(window.last_stop)));
  ASSERT_EQ(batch.messages.empty(), window.messages.empty());
  if (!window.messages.empty()) {
    EXPECT_EQ(batch.messages.back(), window.messages.back());
  }
  EXPECT_EQ(batch.trajectory, window.trajectory);
  if (!c.simulation && c.action != Action::kPortLost) {
    EXPECT_EQ(batch.stop_frame, window.stop_frame);
  }

  const Outcome replay = RunReplay(recording);
  EXPECT_EQ(replay.started, window.started);
  EXPECT_EQ(ReasonName(replay.last_stop), std::string(ReasonName(window.last_stop)));
  EXPECT_EQ(replay.messages, window.messages);
  EXPECT_EQ(replay.trajectory, window.trajectory);
}

INSTANTIATE_TEST_SUITE_P(StartsAndStops, SessionTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

}  // namespace
}  // namespace pellox::test
