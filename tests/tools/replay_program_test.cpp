// pellox-replay as a user runs it, on recordings made here by the recorder from a session
// simulated run: an --output that is the recording itself is refused before anything is
// written, damaged events with check sums of 0 never crash it, and memory stays bounded for
// recordings that claim huge records, through a file or a pipe.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "control/robot_core.h"
#include "record/events.h"
#include "record/mcap.h"
#include "record/recorder.h"
#include "session/memory_front_end.h"
#include "session/session.h"
#include "tests/tools/run_program.h"

namespace pellox {
namespace {

namespace fs = std::filesystem;

using test::Put;
using test::Ran;
using test::Slurp;

class ReplayProgram : public test::ProgramTest {
 protected:
  ReplayProgram() : ProgramTest("pellox_replay_prog_") {}
  static std::string Replay() { return PELLOX_REPLAY; }

  // A recording of a simulated go-to-pose run from a session without a window: the start event with
  // the state in force, a start of motion, `ticks` control cycles, a log-to-file switch and
  // a stop; `extra`, when given, as an event after the start of motion. Returns the path.
  std::string MakeRecording(const std::string& name, int ticks = 150,
                            const std::string& extra = {}) const {
    RunSettings s = RunSettings::FirstRun();
    s.control_mode = 1;
    MemoryFrontEnd front(s);
    Session session(front.Console(), front);
    session.StartUp();
    uint64_t now_us = 1'700'000'000'000'000ull;
    Recorder rec([&] { return now_us; });
    std::string error;
    const std::string path = Path(name);
    EXPECT_TRUE(
        rec.Start(path,
                  RecordStartEvent(s, StateJson(session.State()),
                                   OdometryJson(session.Motors().OdometryState()),
                                   session.Core().simulation().noise().State(), false, true, true),
                  &error))
        << error;
    rec.Event(StartMotionEvent(true, s));
    if (!extra.empty()) rec.Event(extra);
    for (int i = 0; i < ticks; ++i) {
      now_us += 40000;
      rec.ControlTick();
      if (i == ticks / 2) rec.Event(FlagEvent("log_to_file", true));
    }
    rec.Event(StopMotionEvent(true));
    EXPECT_TRUE(rec.Stop());
    return path;
  }
};

TEST_F(ReplayProgram, ARecordingReplaysWholeWithTrajectoryLines) {
  const std::string rec = MakeRecording("rec.mcap");
  const Ran r = Run(Replay() + " " + rec + " --output " + Path("t.txt"));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_GT(Slurp(Path("t.txt")).size(), 100u);
  // With its check sums cleared ("not checked") it is the same recording.
  std::string bytes = Slurp(rec);
  mcap::ClearCheckSums(bytes);
  Put(Path("zero.mcap"), bytes);
  const Ran z = Run(Replay() + " " + Path("zero.mcap") + " --output " + Path("z.txt"));
  EXPECT_EQ(z.code, 0) << z.err;
  EXPECT_EQ(Slurp(Path("z.txt")), Slurp(Path("t.txt")));
}

TEST_F(ReplayProgram, OutputThatIsTheRecordingIsRefusedBeforeAnythingIsWritten) {
  const std::string rec = MakeRecording("rec.mcap");
  const std::string original = Slurp(rec);
  fs::create_directories(dir_ / "sub");
  fs::create_symlink(rec, Path("link.mcap"));
  fs::create_hard_link(rec, Path("hard.mcap"));
  struct Case {
    const char* name;
    std::string input, output;
  };
  const Case cases[] = {
      {"the same path", rec, rec},
      {"another path to it", rec, Path("sub/../rec.mcap")},
      {"a symlink to it as output", rec, Path("link.mcap")},
      {"the symlink as input", Path("link.mcap"), rec},
      {"a hard link to it", rec, Path("hard.mcap")},
  };
  for (const Case& c : cases) {
    const Ran r = Run(Replay() + " " + c.input + " --output " + c.output);
    EXPECT_EQ(r.code, 2) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find("is the recording"), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(Slurp(rec), original) << c.name << ": the recording was changed";
  }
}

// A bad command line names the option or the argument, exits 2 and writes nothing; --help
// is on standard output.
TEST_F(ReplayProgram, BadOptionsNameTheOptionAndWriteNothing) {
  const std::string rec = MakeRecording("rec.mcap", 10);
  struct Case {
    std::string args;
    const char* message;
  };
  const Case cases[] = {
      {"--bogus " + rec, "unknown option --bogus"},
      {rec + " --output", "--output needs a value"},
      {"--output --quiet " + rec, "--output needs a value, not \"--quiet\""},
      {"--output '' " + rec, "--output needs a value"},
      {"--quiet=1 " + rec, "--quiet takes no value"},
      {rec + " " + rec, "one recording at a time"},
      {"--quiet", "no recording given"},
      {dir_.string(), "is a folder, not a recording"},
  };
  for (const Case& c : cases) {
    const Ran r = Run(Replay() + " " + c.args);
    EXPECT_EQ(r.code, 2) << c.args << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
    EXPECT_NE(r.err.find("Try 'pellox-replay --help'."), std::string::npos) << c.args;
    EXPECT_EQ(r.out, "") << c.args;
  }
  const Ran help = Run(Replay() + " --bogus --help");
  EXPECT_EQ(help.code, 0) << help.err;
  EXPECT_EQ(help.out.rfind("Usage: pellox-replay [options] FILE\n", 0), 0u) << help.out;
  for (const char* option : {"--output FILE", "--quiet", "--version", "Exit status: 0"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

// Each event of a recording with check sums of 0, one byte of it changed: pellox-replay never
// crashes (it used to abort restoring a damaged state), and the strict decoder refuses it.
TEST_F(ReplayProgram, DamagedEventsWithClearedCheckSumsNeverCrashAndAreRefused) {
  const std::string rec = MakeRecording("rec.mcap", 60);
  std::string bytes = Slurp(rec);
  mcap::ClearCheckSums(bytes);
  struct Case {
    const char* name;
    const char* find;     // text in the event to change
    const char* replace;  // written over the text from there, as many bytes as it holds
  };
  const Case cases[] = {
      {"start event: a matrix's rows", "\"rows\":3,\"cols\":3", "\"rows\":9,\"cols\":3"},
      {"start event: a matrix's values key", "\"v\":[", "\"w\":["},
      {"start event: the state's name", "\"state\":{\"", "\"stbte\":{\""},
      {"start event: go-to-pose state out of range", "\"State\":", "\"State\":9"},
      {"start event: a flag", "\"motion\":false", "\"motion\":falsy"},
      {"start event: the noise state", "\"noise\":\"", "\"noise\":\"x"},
      {"log_to_file: the event name", "\"log_to_file\",\"on\"", "\"log_to_file\",\"oo\""},
      {"log_to_file: the flag's name", "\"on\":true", "\"no\":true"},
      {"start_motion: the event name", "\"start_motion\"", "\"start_motiom\""},
      {"start_motion: the settings key", "\"start_motion\",\"simulation\":true,\"settings\"",
       "\"start_motion\",\"simulation\":true,\"settingz\""},
      {"settings: a box name", "\"Ed_MAX_ETF\"", "\"Ed_MAX_ETG\""},
      {"settings: a mode the mode box does not have", "\"control_mode\":1", "\"control_mode\":7"},
      {"start event: the noise state emptied", "\"noise\":\"", "\"noise\":\"\",\"x\":\""},
  };
  for (const Case& c : cases) {
    std::string damaged = bytes;
    const size_t at = damaged.find(c.find);
    ASSERT_NE(at, std::string::npos) << c.name;
    const std::string to = c.replace;
    // Same length keeps the records' lengths right: only the event's text is damaged.
    damaged.replace(at, to.size(), to);
    Put(Path("damaged.mcap"), damaged);
    const Ran r = Run(Replay() + " " + Path("damaged.mcap") + " --output " + Path("d.txt"));
    EXPECT_LT(r.code, 128) << c.name << ": crashed: " << r.err;
    EXPECT_NE(r.code, -1) << c.name << ": " << r.err;

    // The event as it now stands in the file is refused by the strict decoder.
    mcap::Reader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(Path("damaged.mcap"), &error)) << error;
    mcap::Message m;
    bool refused = false;
    std::string reasons;
    while (reader.Next(m)) {
      if (reader.Channels().at(m.channel_id).topic != kTopicEvents) continue;
      events::Event e;
      std::string why;
      if (!events::Decode(m.data, &e, &why)) {
        refused = true;
        reasons += why;
      }
    }
    EXPECT_TRUE(refused) << c.name;
    EXPECT_FALSE(reasons.empty()) << c.name;
  }
}

// The events with check sums of 0 that used to replay: each is refused, replay stops there
// with exit 1 and says why.
TEST_F(ReplayProgram, EventsThatWouldNotRestoreTheRunStopTheReplay) {
  const std::string rec = MakeRecording("rec.mcap", 20);
  std::string bytes = Slurp(rec);
  mcap::ClearCheckSums(bytes);
  const std::string noise = "\"noise\":\"";
  const size_t noise_end = bytes.find('"', bytes.find(noise) + noise.size());
  struct Case {
    const char* name;
    std::string find;
    std::string replace;  // same length
    const char* message;
  };
  const Case cases[] = {
      {"a control mode of 7", "\"control_mode\":1", "\"control_mode\":7",
       "control_mode is not -1, 0 (manual) or 1"},
      // The last number of the generator's state followed by junk.
      {"a junk-tailed noise state", bytes.substr(noise_end - 3, 4), "zz\" ",
       "noise is not a state of the noise generator"},
  };
  for (const Case& c : cases) {
    std::string damaged = bytes;
    const size_t at = damaged.find(c.find);
    ASSERT_NE(at, std::string::npos) << c.name;
    ASSERT_EQ(c.find.size(), c.replace.size()) << c.name;
    damaged.replace(at, c.replace.size(), c.replace);
    Put(Path("damaged.mcap"), damaged);
    const Ran r = Run(Replay() + " " + Path("damaged.mcap"));
    EXPECT_EQ(r.code, 1) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find("0 cycles"), std::string::npos) << c.name << ": " << r.err;
  }
  // A recording that begins with another event than record_start: nothing it holds is
  // replayed onto a state it never had.
  RunSettings s = RunSettings::FirstRun();
  uint64_t now_us = 1'700'000'000'000'000ull;
  Recorder recorder([&] { return now_us; });
  std::string error;
  ASSERT_TRUE(recorder.Start(Path("nostart.mcap"), StartMotionEvent(true, s), &error)) << error;
  for (int i = 0; i < 5; ++i) {
    now_us += 40000;
    recorder.ControlTick();
  }
  ASSERT_TRUE(recorder.Stop());
  const Ran r = Run(Replay() + " " + Path("nostart.mcap"));
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("a recording that does not begin with record_start (but start_motion)"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("0 cycles"), std::string::npos) << r.err;
}

// A recording's damage found by its structure: a channel id defined again as another topic,
// a byte of the summary changed (its check sum is in the footer).
TEST_F(ReplayProgram, AChannelDefinedTwiceAndADamagedSummaryAreDamage) {
  const std::string rec = MakeRecording("rec.mcap", 20);
  const std::string bytes = Slurp(rec);
  // The summary repeats the channels after the data end: a byte of a topic there.
  std::string summary = bytes;
  const size_t last_topic = summary.rfind("/motors/rx");
  ASSERT_NE(last_topic, std::string::npos);
  summary[last_topic + 1] = 'n';
  Put(Path("summary.mcap"), summary);
  Ran r = Run(Replay() + " " + Path("summary.mcap"));
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("the summary's check sum is wrong"), std::string::npos) << r.err;
  // The second channel record given the first one's id, check sums cleared: the same id
  // would then name two topics. (A channel record: id, schema id, topic length, topic.)
  std::string twice = bytes;
  mcap::ClearCheckSums(twice);
  const size_t first = twice.find("/lidar/rx");
  const size_t second = twice.find("/lidar/tx");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  twice.replace(second - 8, 2, twice.substr(first - 8, 2));
  Put(Path("twice.mcap"), twice);
  r = Run(Replay() + " " + Path("twice.mcap"));
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("is defined again as another one"), std::string::npos) << r.err;
}

// A recording says its format version at its start: a newer major version is refused before
// anything is replayed, a newer minor version and a recording without a version (made
// before versions were written) replay as ever.
TEST_F(ReplayProgram, ANewerMajorFormatVersionIsRefusedOlderRecordingsReplay) {
  const std::string rec = MakeRecording("rec.mcap", 20);
  std::string bytes = Slurp(rec);
  const std::string version = std::string("version\x03\0\0\0", 11);  // key, value's length
  const std::string written = std::string("\x07\0\0\0", 4) + version + "1.0";
  ASSERT_NE(bytes.find(written), std::string::npos) << "no format version written";
  mcap::ClearCheckSums(bytes);
  const Ran whole = Run(Replay() + " " + rec);
  ASSERT_EQ(whole.code, 0) << whole.err;
  struct Case {
    const char* name;
    std::string find, replace;  // same length
    int code;
    const char* message;
  };
  const Case cases[] = {
      {"a newer major version", version + "1.0", version + "2.0", 2,
       "is a recording of format 2.0, newer than this program reads (1.x)"},
      {"a newer minor version", version + "1.0", version + "1.9", 0, ""},
      {"no version (an older recording)", "pellox.format", "pellox.formax", 0, ""},
      {"a version that is none", version + "1.0", version + "x.0", 2,
       "format version \"x.0\" is not MAJOR.MINOR"},
  };
  for (const Case& c : cases) {
    std::string changed = bytes;
    const size_t at = changed.find(c.find);
    ASSERT_NE(at, std::string::npos) << c.name;
    changed.replace(at, c.replace.size(), c.replace);
    Put(Path("v.mcap"), changed);
    const Ran r = Run(Replay() + " " + Path("v.mcap"));
    EXPECT_EQ(r.code, c.code) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    if (c.code == 0) {
      EXPECT_EQ(r.out, whole.out) << c.name;
    } else {
      EXPECT_EQ(r.out, "") << c.name;
    }
  }
}

// What pellox-replay prints of a recording never reaches the terminal raw: control codes are
// shown as \xNN and a long text is cut. A failed write names the output and the reason.
TEST_F(ReplayProgram, RecordedTextsArePrintedSafelyAndFailedWritesAreNamed) {
  const std::string rec = MakeRecording("rec.mcap", 20);
  std::string bytes = Slurp(rec);
  mcap::ClearCheckSums(bytes);
  // An unknown event whose name (JSON escapes, so that the event still reads) would retitle
  // the terminal and clear the screen.
  const std::string find = "\"event\":\"start_motion\",\"simulation\":true";
  const std::string evil = "\"event\":\"\\u001b]0;xyyyyy\\u0007\\u001b[2J\"";
  ASSERT_EQ(find.size(), evil.size());
  const size_t at = bytes.find(find);
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, evil.size(), evil);
  Put(Path("evil.mcap"), bytes);
  const Ran r = Run(Replay() + " " + Path("evil.mcap"));
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\x07'), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\\x1B]0;xyyyyy\\x07\\x1B[2J"), std::string::npos) << r.err;
  // An event of 3 MB that is no JSON: the reason quotes what the JSON reader read, cut.
  const std::string long_text =
      MakeRecording("long.mcap", 5, "{\"event\":\"" + std::string(3'000'000, 'x'));
  const Ran l = Run(Replay() + " " + long_text);
  EXPECT_EQ(l.code, 1) << l.err.substr(0, 300);
  EXPECT_NE(l.err.find("an event that is not JSON"), std::string::npos) << l.err.substr(0, 300);
  EXPECT_LT(l.err.size(), 1000u) << l.err.substr(0, 300);

  struct Case {
    const char* name;
    std::string command;
    const char* message;
  };
  const Case cases[] = {
      {"a full standard output", "(" + Replay() + " " + rec + " >/dev/full)",
       "cannot write the trajectory to standard output: No space left"},
      {"a full device", Replay() + " " + rec + " --output /dev/full",
       "cannot write the trajectory to /dev/full: No space left"},
      {"past the file size limit",
       "ulimit -f 1; " + Replay() + " " + rec + " --output " + Path("t.txt"), "File too large"},
  };
  for (const Case& c : cases) {
    const Ran w = Run(c.command);
    EXPECT_EQ(w.code, 2) << c.name << ": " << w.err;
    EXPECT_NE(w.err.find(c.message), std::string::npos) << c.name << ": " << w.err;
  }
  EXPECT_FALSE(fs::exists(Path("t.txt"))) << "left half written";
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// A record claiming 4 GiB, through a pipe and as a file: refused as damage, without
// reserving the memory it claims.
TEST_F(ReplayProgram, HugeRecordClaimsAreDamageThroughAFileAndAPipe) {
  std::string bytes = Slurp(MakeRecording("rec.mcap", 5));
  // The first record after the magic and the header: its length made 4 GiB.
  const size_t header_len = static_cast<unsigned char>(bytes[9]);
  const size_t second = 8 + 9 + header_len;
  std::string huge = bytes.substr(0, second + 1);
  for (int i = 0; i < 8; ++i) huge += static_cast<char>(i == 4 ? 1 : 0);  // 2^32
  huge += std::string(100, 'x');
  Put(Path("huge.mcap"), huge);
  for (const std::string& how : {Replay() + " " + Path("huge.mcap"),
                                 "cat " + Path("huge.mcap") + " | " + Replay() + " /dev/stdin"}) {
    // 1 GB of address space at most; a sanitizer build reserves terabytes of shadow memory
    // at start, so there the limit is left out (the damage is still found and named).
    const Ran r = Run(std::string(kSanitized ? "" : "ulimit -v 1000000; ") + how);
    EXPECT_EQ(r.code, 1) << how << ": " << r.err;
    EXPECT_NE(r.err.find("a record claims 4294967296 bytes"), std::string::npos)
        << how << ": " << r.err;
  }
  // Through a pipe the file's size is unknown: the limit alone refuses it.
  const Ran piped = Run("cat " + Path("huge.mcap") + " | " + Replay() + " /dev/stdin");
  EXPECT_NE(piped.err.find("more than the 16777216"), std::string::npos) << piped.err;
  // A file longer than the limit, claiming more than the limit: refused by the limit.
  std::string longer = bytes.substr(0, second + 1);
  for (int i = 0; i < 8; ++i)
    longer += static_cast<char>(((mcap::kMaxRecordBytes + 1) >> (8 * i)) & 0xFF);
  longer += std::string(mcap::kMaxRecordBytes + 100, 'y');
  Put(Path("long.mcap"), longer);
  const Ran l = Run(Replay() + " " + Path("long.mcap"));
  EXPECT_EQ(l.code, 1) << l.err;
  EXPECT_NE(l.err.find("more than the 16777216"), std::string::npos) << l.err;
  // A whole recording through a pipe replays as from the file.
  const Ran f = Run(Replay() + " " + Path("rec.mcap"));
  const Ran p = Run("cat " + Path("rec.mcap") + " | " + Replay() + " /dev/stdin");
  EXPECT_EQ(p.code, 0) << p.err;
  EXPECT_EQ(p.out, f.out);
}

}  // namespace
}  // namespace pellox
