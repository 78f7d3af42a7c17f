// The strict reader of operator events: every event the recorder writes reads back with its
// fields; anything else (unknown names and fields, missing or mistyped fields, settings and
// states that would not restore) is refused with a reason; a changed byte anywhere in a
// recorded event never crashes, and a changed byte in a name is always refused.
#include "record/events.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "control/robot_core.h"
#include "record/recorder.h"
#include "record/settings_json.h"
#include "session/memory_front_end.h"
#include "session/session.h"

namespace pellox {
namespace {

using events::Kind;

// A session without a window, as the tools run it.
struct Headless {
  // The front end must be declared before the session: members are built in declaration order, and
  // the session's constructor takes both the console and the front end itself. Destruction runs
  // the other way round, so the session goes first.
  explicit Headless(const RunSettings& s) : front(s), session(front.Console(), front) {}
  void StartUp() { session.StartUp(); }
  TState& State() { return session.State(); }
  MotorLink& Motors() { return session.Motors(); }
  RobotCore& Core() { return session.Core(); }
  MemoryFrontEnd front;
  Session session;
};

// The settings are kept beside the text so that a test can compare what it decodes with what went
// in.
struct Recorded {
  RunSettings settings;
  std::string start;  // the record_start event of a started-up session
};

// The event is taken from a session that has really started up, so its state, odometry and noise
// are what a recording would hold. Only the motion flag varies; the two flags after it stay true
// and read back as simulation and log_to_file, which the first case of the next test checks.
Recorded StartEvent(bool motion) {
  Recorded r;
  r.settings = RunSettings::FirstRun();
  r.settings.control_mode = 1;
  r.settings.texts["Ed_VMAX"] = "0.25";
  Headless session(r.settings);
  session.StartUp();
  r.start = RecordStartEvent(r.settings, StateJson(session.State()),
                             OdometryJson(session.Motors().OdometryState()),
                             session.Core().simulation().noise().State(), motion, true, true);
  return r;
}

TEST(Events, EveryEventTheRecorderWritesReadsBack) {
  const Recorded rec = StartEvent(true);
  const RunSettings& s = rec.settings;
  // Each case lists every flag, also those its event does not carry: these must read as false.
  // That is why the loop decodes into a new Event each time, so that nothing is left over from the
  // case before.
  struct Case {
    std::string text;
    Kind kind;
    bool has_settings, simulation, on, motion, log_to_file;
  };
  const Case cases[] = {
      {rec.start, Kind::kRecordStart, true, true, false, true, true},
      {StartMotionEvent(true, s), Kind::kStartMotion, true, true, false, false, false},
      {StartMotionEvent(false, s), Kind::kStartMotion, true, false, false, false, false},
      {StopMotionEvent(true), Kind::kStopMotion, false, true, false, false, false},
      {SettingsEvent("reset", s), Kind::kReset, true, false, false, false, false},
      {SettingsEvent("lidar_params", s), Kind::kLidarParams, true, false, false, false, false},
      {SettingsEvent("switches", s), Kind::kSwitches, true, false, false, false, false},
      {FlagEvent("log_to_file", true), Kind::kLogToFile, false, false, true, false, false},
      {FlagEvent("log_to_file", false), Kind::kLogToFile, false, false, false, false, false},
      {PlainEvent("open_motors"), Kind::kOpenMotors, false, false, false, false, false},
      {PlainEvent("reset_odo"), Kind::kResetOdo, false, false, false, false, false},
      {PlainEvent("record_stop"), Kind::kRecordStop, false, false, false, false, false},
      {PlainEvent("find_position"), Kind::kFindPosition, false, false, false, false, false},
      {LocalizationEvent("lost", "no beacon"), Kind::kLocalization, false, false, false, false,
       false},
  };
  for (const Case& c : cases) {
    events::Event e;
    std::string error;
    // A failed decode ends the test here, since the checks below read fields that would then mean
    // nothing.
    ASSERT_TRUE(events::Decode(c.text, &e, &error)) << c.text << ": " << error;
    EXPECT_EQ(e.kind, c.kind) << c.text;
    json::Value v;
    ASSERT_TRUE(json::Parse(c.text, &v));
    // Name must be the inverse of the decoder's lookup. The expected name is read from the text by
    // the plain JSON parser, so a kind and name mixed up in the same way in both directions would
    // still show.
    EXPECT_EQ(events::Name(e.kind), v.value("event", "?")) << c.text;
    EXPECT_EQ(e.has_settings, c.has_settings) << c.text;
    EXPECT_EQ(e.simulation, c.simulation) << c.text;
    EXPECT_EQ(e.on, c.on) << c.text;
    EXPECT_EQ(e.motion, c.motion) << c.text;
    EXPECT_EQ(e.log_to_file, c.log_to_file) << c.text;
    if (c.has_settings) {
      // Settings are compared in their JSON form, which covers whatever SettingsToJson writes
      // without a list of fields here.
      EXPECT_EQ(SettingsToJson(e.settings), SettingsToJson(s)) << c.text;
    }
  }
  // The localization's status and cause come back as they were written.
  {
    events::Event loc;
    ASSERT_TRUE(events::Decode(LocalizationEvent("found again", "at x 1 m"), &loc, nullptr));
    EXPECT_EQ(loc.status, "found again");
    EXPECT_EQ(loc.cause, "at x 1 m");
    std::string why;
    // A status alone is not enough: the cause is required too.
    EXPECT_FALSE(events::Decode(R"({"event":"localization","status":"lost"})", &loc, &why));
  }
  // The start event restores into a fresh session as it was recorded.
  events::Event e;
  ASSERT_TRUE(events::Decode(rec.start, &e, nullptr));
  // The target is started from the first-run settings, not the recorded ones, because the restore
  // has to work on a session that was set up differently.
  Headless fresh(RunSettings::FirstRun());
  fresh.StartUp();
  std::string error;
  ASSERT_TRUE(RestoreRecordStart(e.record_start, &fresh.State(), &fresh.Motors(),
                                 &fresh.Core().simulation().noise(), &error))
      << error;
}

TEST(Events, WhatTheRecorderNeverWritesIsRefusedWithAReason) {
  const Recorded rec = StartEvent(false);
  const std::string settings = json::Dump(SettingsToJson(rec.settings));
  // Damages a good start event by replacing the first match of a pattern. The patterns are compact
  // JSON without spaces, as the recorder writes it. Should the layout change, the pattern is not
  // found and the test fails here instead of passing an undamaged event on as if it were damaged.
  const auto with_state = [&](const std::string& from, const std::string& to) {
    std::string t = rec.start;
    const size_t at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? t : t.replace(at, from.size(), to);
  };
  struct Case {
    const char* name;
    std::string text;
    const char* reason;  // part of the error
  };
  // Each text is complete apart from the damage it is named for, so the settings cases carry an
  // otherwise valid grid of three rows of three; otherwise another check could refuse them first.
  // In the number cases the recorded digits follow the inserted ones: a recorded State of 0
  // becomes 70, and an OdoLeft of 0 becomes 0.50.
  const Case cases[] = {
      {"not JSON", "{\"event\": \"reset\"", "not JSON"},
      {"not an object", "[1, 2]", "not a JSON object"},
      {"no name", "{\"on\": true}", "without a name"},
      {"a name that is not a string", "{\"event\": 3}", "without a name"},
      {"an unknown event", "{\"event\": \"start_motiom\", \"simulation\": true}", "unknown event"},
      {"an unknown field", "{\"event\": \"reset_odo\", \"x\": 1}", "unknown field"},
      {"a field twice", "{\"event\": \"log_to_file\", \"on\": true, \"on\": false}", "twice"},
      {"no flag", "{\"event\": \"log_to_file\"}", "no on"},
      {"a flag that is a number", "{\"event\": \"log_to_file\", \"on\": 1}", "not true or false"},
      {"stop without simulation", "{\"event\": \"stop_motion\"}", "no simulation"},
      {"start without settings", "{\"event\": \"start_motion\", \"simulation\": true}",
       "no settings"},
      {"settings not an object", "{\"event\": \"reset\", \"settings\": []}", "not an object"},
      {"settings without pini",
       "{\"event\": \"reset\", \"settings\": {\"texts\": {}, \"switches\": {}, "
       "\"control_mode\": 1}}",
       "lack"},
      {"an unknown box",
       "{\"event\": \"reset\", \"settings\": {\"texts\": {\"Ed_Nothing\": \"1\"}, \"switches\": "
       "{}, \"control_mode\": 1, \"pini\": [[\"\", \"\", \"\"], [\"\", \"\", \"\"], [\"\", \"\", "
       "\"\"]]}}",
       "unknown box"},
      {"a box text that is a number",
       "{\"event\": \"reset\", \"settings\": {\"texts\": {\"Ed_VMAX\": 1}, \"switches\": {}, "
       "\"control_mode\": 1, \"pini\": [[\"\", \"\", \"\"], [\"\", \"\", \"\"], [\"\", \"\", "
       "\"\"]]}}",
       "not a string"},
      {"an unknown switch",
       "{\"event\": \"reset\", \"settings\": {\"texts\": {}, \"switches\": {\"CB_Nothing\": true}, "
       "\"control_mode\": 1, \"pini\": [[\"\", \"\", \"\"], [\"\", \"\", \"\"], [\"\", \"\", "
       "\"\"]]}}",
       "unknown switch"},
      {"a control mode of 1.5",
       "{\"event\": \"reset\", \"settings\": {\"texts\": {}, \"switches\": {}, "
       "\"control_mode\": 1.5, \"pini\": [[\"\", \"\", \"\"], [\"\", \"\", \"\"], [\"\", \"\", "
       "\"\"]]}}",
       "control_mode"},
      {"a grid of 2 rows",
       "{\"event\": \"reset\", \"settings\": {\"texts\": {}, \"switches\": {}, "
       "\"control_mode\": 1, \"pini\": [[\"\", \"\", \"\"], [\"\", \"\", \"\"]]}}",
       "pini"},
      {"a start without a state", with_state("\"state\":{", "\"stat\": {"), "unknown field"},
      {"a state field of another name", with_state("\"CovP\"", "\"CovX\""), "unknown field"},
      {"a matrix of another shape", with_state("\"CovP\":{\"rows\":3", "\"CovP\": {\"rows\": 2"),
       "is not 3x3"},
      {"a matrix value that is text",
       with_state("\"Xr\":{\"rows\":3,\"cols\":1,\"v\":[",
                  "\"Xr\": {\"rows\": 3, \"cols\": 1, \"v\": [\"a\", "),
       "values"},
      {"a matrix value that is null",
       with_state("\"Xr\":{\"rows\":3,\"cols\":1,\"v\":[",
                  "\"Xr\": {\"rows\": 3, \"cols\": 1, \"v\": [null, "),
       "values"},
      {"a go-to-pose state out of range", with_state("\"State\":", "\"State\": 7"), "State"},
      {"a count that is not whole", with_state("\"OdoLeft\":", "\"OdoLeft\": 0.5"), "OdoLeft"},
      {"odometry beyond 32 bits", with_state("\"ActOdoLeft\":", "\"ActOdoLeft\": 9999999999"),
       "ActOdoLeft"},
      {"a beacon row of one number", with_state("\"BeaconPos\":[[", "\"BeaconPos\": [[1], ["),
       "BeaconPos"},
      {"a noise state that is not one", with_state("\"noise\":\"", "\"noise\": \"z"), "noise"},
      {"a start flag that is text", with_state("\"motion\":false", "\"motion\": \"no\""), "motion"},
  };
  for (const Case& c : cases) {
    events::Event e;
    std::string error;
    EXPECT_FALSE(events::Decode(c.text, &e, &error)) << c.name;
    // The reason is matched as a fragment, so the wording of a message may change around it, but a
    // refusal for some other cause still fails.
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": \"" << error << "\"";
  }
  EXPECT_FALSE(settings.empty());
}

// Damaged input put back changes nothing and throws nothing: the checks come first.
TEST(Events, RestoringADamagedStartChangesNothing) {
  const Recorded rec = StartEvent(false);
  Headless session(RunSettings::FirstRun());
  session.StartUp();
  // Gives the session a value of its own, so that a restore which copied part of the record before
  // refusing it would show in the comparisons below.
  session.State().Xr.SetV(0, 0, 1.25);
  const json::Value before = StateJson(session.State());
  const json::Value odometry = OdometryJson(session.Motors().OdometryState());
  // These damages must still parse as JSON, because the restore is called directly on the parsed
  // value without the decoder in front of it. Hence the extra fields x and y: they take up the
  // recorded number that follows the inserted text, as in "OdoLeft": true, "x": 0.
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"\"CovP\":{\"rows\":3", "\"CovP\": {\"rows\": 4"},
           {"\"OdoLeft\":", "\"OdoLeft\": true, \"x\": "},
           {"\"ActOdoLeft\":", "\"ActOdoLeft\": 0.25, \"y\": "},
           {"\"noise\":\"", "\"noise\": \"q"}}) {
    std::string text = rec.start;
    // Each pattern has to occur in the event: replace throws out_of_range when find returns npos.
    text.replace(text.find(from), from.size(), to);
    json::Value v;
    ASSERT_TRUE(json::Parse(text, &v)) << from;
    std::string error;
    EXPECT_FALSE(RestoreRecordStart(v, &session.State(), &session.Motors(),
                                    &session.Core().simulation().noise(), &error))
        << from;
    EXPECT_FALSE(error.empty()) << from;
    EXPECT_EQ(StateJson(session.State()), before) << from;
    EXPECT_EQ(OdometryJson(session.Motors().OdometryState()), odometry) << from;
    // Position 1 means that the name starts right after the pattern's opening quote. This picks
    // OdoLeft and CovP but not ActOdoLeft, where Odo is found at 4. For those two RestoreState is
    // also tried by itself, since it must check before it writes even when RestoreRecordStart is
    // not there to do so.
    if (from.find("Odo") == 1 || from.find("CovP") == 1) {  // damage in the state itself
      EXPECT_FALSE(RestoreState(*json::Find(v, "state"), &session.State(), &error)) << from;
      EXPECT_EQ(StateJson(session.State()), before) << from;
    }
  }
}

// Every byte of every recorded event changed in turn: the decoder never crashes, what it
// takes restores without fault, and a change inside a field name or the event name is
// always refused.
TEST(Events, EveryOneByteDamageIsReadSafelyAndNamesAreNeverMisread) {
  const Recorded rec = StartEvent(true);
  const std::string texts[] = {rec.start,
                               StartMotionEvent(true, rec.settings),
                               StopMotionEvent(false),
                               FlagEvent("log_to_file", true),
                               SettingsEvent("switches", rec.settings),
                               PlainEvent("reset_odo")};
  Headless session(RunSettings::FirstRun());
  session.StartUp();
  long accepted = 0, refused = 0;
  for (const std::string& text : texts) {
    // Where the names are: the text of every quoted string followed by ':' (a key), and the
    // event's name.
    std::vector<bool> in_name(text.size(), false);
    // Takes quotes in pairs, opening and closing, and goes on after each closing one. It does not
    // know escapes, so an escaped quote in a recorded string would shift all later pairs and mark
    // the wrong bytes.
    for (size_t q = text.find('"'); q != std::string::npos;) {
      const size_t end = text.find('"', q + 1);
      if (end == std::string::npos) break;
      const bool key = end + 1 < text.size() && text[end + 1] == ':';
      // The pattern "event": is 8 characters long and must end just before the opening quote. In
      // {"event":"reset_odo"} the value opens at 9, so the comparison starts at 1 and bytes 10 to
      // 18 are marked as the name.
      const bool event_name = q >= 8 && text.compare(q - 8, 8, "\"event\":") == 0;
      if (key || event_name)
        for (size_t i = q + 1; i < end; ++i) in_name[i] = true;
      q = text.find('"', end + 1);
    }
    for (size_t i = 0; i < text.size(); ++i) {
      // The set can turn a number into another valid one, end a string early with a quote, or put
      // in 0xFF, a byte that never occurs in valid UTF-8.
      for (const char c : {'0', '9', 'a', 'Z', '_', '"', ' ', '-', '.', '\xff'}) {
        // An unchanged text would be accepted, and inside a name that would count as a misread.
        if (text[i] == c) continue;
        std::string damaged = text;
        damaged[i] = c;
        events::Event e;
        std::string error;
        const bool ok = events::Decode(damaged, &e, &error);
        if (!ok) {
          ++refused;
          EXPECT_FALSE(error.empty());
          continue;
        }
        ++accepted;
        // Acceptance by itself is no error, since a changed digit in a value can give another
        // valid value. Only in a name must every change be refused, because there it would pass
        // for a different field or event.
        EXPECT_FALSE(in_name[i]) << "a damaged name was read: "
                                 << damaged.substr(i > 20 ? i - 20 : 0, 50);
        // Only the start event carries state to put back. Whatever the decoder accepts must also
        // restore, so its checks may not be looser than those of the restore. The session is
        // shared by all rounds, so each restore starts from the state the last accepted one left
        // behind.
        if (e.kind == Kind::kRecordStart) {
          EXPECT_TRUE(RestoreRecordStart(e.record_start, &session.State(), &session.Motors(),
                                         &session.Core().simulation().noise(), &error))
              << error;
        }
      }
    }
  }
  // Guards against a decoder that has become lenient, which the checks on names alone would not
  // notice.
  EXPECT_GT(refused, accepted);  // most damage shows
}

}  // namespace
}  // namespace pellox
