// pellox-sim as a user runs it: files it reads get the window's limits, every output is
// checked before the first run and is never an input, a failed write stops the batch with
// the file named, and the reason each failed run failed is shown.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "record/json.h"
#include "tests/support/published_reader.h"
#include "tests/tools/run_program.h"

namespace pellox {
namespace {

namespace fs = std::filesystem;
using test::Put;
using test::Ran;
using test::Slurp;

class SimProgram : public test::ProgramTest {
 protected:
  SimProgram() : ProgramTest("pellox_sim_prog_") {}
  void TearDown() override {
    for (const std::string& at : mounted_) std::system(("umount " + at + " 2>/dev/null").c_str());
    ProgramTest::TearDown();
  }
  Ran Sim(const std::string& args) const {
    return Run(std::string(PELLOX_SIM) + " --no-progress " + args);
  }
  // A small file system of `options` at DIR/name (a full disk, a read-only one); "" when
  // this machine does not let the test mount one.
  std::string Mount(const std::string& name, const std::string& options) {
    const std::string at = Path(name);
    fs::create_directories(at);
    if (std::system(("mount -t tmpfs -o " + options + " tmpfs " + at + " 2>/dev/null").c_str()) !=
        0)
      return "";
    mounted_.push_back(at);
    return at;
  }

  std::vector<std::string> mounted_;
};

TEST_F(SimProgram, FilesThatAreNotSettingsFilesAreRefusedBeforeAnyRun) {
  fs::create_directories(Path("folder"));
  Put(Path("notes.txt"), "hello, these are not cells\n");
  Put(Path("big.ini"), "[Main]\nBig=" + std::string(1024 * 1024 + 10, 'x') + "\n");
  Put(Path("bad.xml"), "<CONFIG><grid><content><cells><cell1 column=\"0\" row=\"0\" text=\"1\"");
  Put(Path("junk.ini"), std::string("[Main]\n\xff\xfe\x01junk\x80\n", 16));
  Put(Path("grid.ini"), "<CONFIG><grid>\n</grid></CONFIG>\n");
  Put(Path("twice.ini"), "[Main]\nEd_VMAX_Text=5\nEd_VMAX_Text=6\n");
  Put(Path("mode.ini"), "[Main]\nCB_ControlMode_ItemIndex=7\n");
  Put(Path("maybe.ini"), "[Main]\nCB_MotionComp_Checked=maybe\n");
  Put(Path("wheel.ini"), "[Main]\nEd_WheelDistance_Text=0\n");
  struct Case {
    const char* name;
    std::string args;
    const char* message;
  };
  const Case cases[] = {
      {"a folder as --pini", "--pini " + Path("folder"), "not a regular file"},
      {"text as --pini", "--pini " + Path("notes.txt"), "is damaged at line 1, column 1"},
      {"a device as --pini", "--pini /dev/zero", "not a regular file"},
      {"a damaged grid", "--pini " + Path("bad.xml"), "damaged"},
      {"a missing --pini", "--pini " + Path("none.xml"), "no such file"},
      {"a folder as --config", "--config " + Path("folder"), "not a regular file"},
      {"a device as --config", "--config /dev/zero", "not a regular file"},
      {"a config over 1 MB", "--config " + Path("big.ini"), "more than a settings file"},
      {"a missing --config", "--config " + Path("none.ini"), "no such file"},
      // Files the window would start with only after a warning: the line or key is named.
      {"binary junk as --config", "--config " + Path("junk.ini"), "line 2 is not UTF-8 text"},
      {"a grid file as --config", "--config " + Path("grid.ini"), "line 1 has no \"=\""},
      {"a key given twice", "--config " + Path("twice.ini"), "\"Ed_VMAX_Text\" appears again"},
      {"a mode the mode box does not have", "--config " + Path("mode.ini"),
       "CB_ControlMode_ItemIndex is \"7\", not an item of Control mode"},
      {"a check box neither ticked nor not", "--config " + Path("maybe.ini"),
       "CB_MotionComp_Checked is \"maybe\", not True or False"},
      {"a wheel distance of 0 for the emulated robot",
       "--robot emulated --config " + Path("wheel.ini"),
       "Ed_WheelDistance (of the emulated robot): must be above 0, not \"0\""},
  };
  for (const Case& c : cases) {
    // A batch long enough that a check made after it would be plain to see.
    const Ran r = Sim("--runs 1000 --csv " + Path("csv") + " " + c.args);
    EXPECT_EQ(r.code, 2) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    EXPECT_FALSE(fs::exists(Path("csv/run_5489.csv"))) << c.name << ": a run was made";
  }
  // A grid file as the window writes it (declaration, document type, CONFIG root) is taken.
  Put(Path("Pini.ini"),
      "<?xml version=\"1.0\"?>\n<!DOCTYPE CONFIG>\n<CONFIG><grid>"
      "<content><cells><cell1 column=\"0\" row=\"0\" text=\"0.02\"/></cells></content></grid>"
      "</CONFIG>\n");
  const Ran ok = Sim("--runs 1 --max-time 1 --pini " + Path("Pini.ini"));
  EXPECT_NE(ok.code, 2) << ok.err;
  EXPECT_NE(ok.out.find("runs 1"), std::string::npos) << ok.out;
}

TEST_F(SimProgram, OutputsAreCheckedBeforeTheFirstRunAndNeverOverwriteAnInput) {
  Put(Path("config.ini"), "[Main]\nEd_VMAX_Text=0.2\n");
  const std::string config = Slurp(Path("config.ini"));
  fs::create_symlink(Path("config.ini"), Path("link.ini"));
  fs::create_directories(Path("in"));
  Put(Path("in/run_5490.csv"), "[Main]\n");
  struct Case {
    const char* name;
    std::string args;
    const char* message;
  };
  const Case cases[] = {
      {"a trajectory in a missing folder", "--trajectory /nonexistent/t.txt", "/nonexistent/t.txt"},
      {"a trajectory that is a folder", "--trajectory " + Path("in"), "is a folder"},
      {"a CSV folder under a file", "--csv " + Path("config.ini") + "/sub", "cannot create"},
      {"the trajectory is the config",
       "--config " + Path("config.ini") + " --trajectory " + Path("config.ini"), "is the input"},
      {"the trajectory is the config by a link",
       "--config " + Path("link.ini") + " --trajectory " + Path("config.ini"), "is the input"},
      {"a CSV file would be the config",
       "--config " + Path("in/run_5490.csv") + " --csv " + Path("in") + " --trajectory " +
           Path("t.txt"),
       "would overwrite the input"},
      {"a recording in a missing folder", "--record /nonexistent/r.mcap", "/nonexistent/r.mcap"},
      {"a recording that is a folder", "--record " + Path("in"), "is a folder"},
      {"the recording is the config by a link",
       "--config " + Path("config.ini") + " --record " + Path("link.ini"), "is the input"},
      {"the recording is the trajectory",
       "--record " + Path("t.mcap") + " --trajectory " + Path("t.mcap"), "the same file"},
  };
  for (const Case& c : cases) {
    const Ran r = Sim("--runs 1000 " + c.args);
    EXPECT_EQ(r.code, 2) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.name << ": the batch ran";
  }
  EXPECT_EQ(Slurp(Path("config.ini")), config);
  EXPECT_EQ(Slurp(Path("in/run_5490.csv")), "[Main]\n");
}

TEST_F(SimProgram, AFailedWriteStopsTheBatchNamesTheFileAndExits2) {
  // A full device as the trajectory: the write fails at the end and says so.
  const Ran full = Sim("--runs 2 --trajectory /dev/full");
  EXPECT_EQ(full.code, 2) << full.err;
  EXPECT_NE(full.err.find("cannot write /dev/full"), std::string::npos) << full.err;
  // The same for a recording; the device stays what it is.
  const Ran rec = Sim("--record /dev/full");
  EXPECT_EQ(rec.code, 2) << rec.err;
  EXPECT_NE(rec.err.find("cannot write /dev/full"), std::string::npos) << rec.err;
  EXPECT_TRUE(fs::is_character_file("/dev/full"));

  const std::string small = Mount("small", "size=64k");
  const std::string ro = Mount("ro", "ro,size=64k");
  if (small.empty() || ro.empty()) GTEST_SKIP() << "this machine does not let the test mount";
  // A full disk: the first CSV that does not fit stops the batch, named, exit 2.
  const Ran r = Sim("--runs 200 --csv " + small);
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_NE(r.err.find("cannot write " + small + "/run_"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("No space left"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("cannot write", r.err.find("cannot write") + 1), std::string::npos)
      << "one message, not one per run: " << r.err;
  // The batch stopped there: no run after the one that failed wrote anything, and the file
  // that could not be written whole is not left behind.
  const size_t named = r.err.find("/run_");
  ASSERT_NE(named, std::string::npos);
  const long failed_seed = std::stol(r.err.substr(named + 5));
  EXPECT_GT(failed_seed, 5489);
  EXPECT_FALSE(fs::exists(small + "/run_" + std::to_string(failed_seed) + ".csv"));
  EXPECT_FALSE(fs::exists(small + "/run_" + std::to_string(failed_seed + 1) + ".csv"));
  EXPECT_TRUE(fs::exists(small + "/run_" + std::to_string(failed_seed - 1) + ".csv"));
  // A recording that does not fit: exit 2, named, and not left half written.
  const Ran big = Sim("--robot emulated --dest 1.5,1,90 --record " + small + "/r.mcap");
  EXPECT_EQ(big.code, 2) << big.err;
  EXPECT_NE(big.err.find("cannot write " + small + "/r.mcap"), std::string::npos) << big.err;
  EXPECT_FALSE(fs::exists(small + "/r.mcap"));
  // A read-only folder: found out before the first run.
  const Ran r2 = Sim("--runs 1000 --csv " + ro);
  EXPECT_EQ(r2.code, 2) << r2.err;
  EXPECT_NE(r2.err.find(ro), std::string::npos) << r2.err;
  EXPECT_NE(r2.err.find("Read-only"), std::string::npos) << r2.err;
  EXPECT_EQ(r2.out, "");
}

// A recording of the first run in both robot modes replays with pellox-replay into the same
// trajectory lines as --trajectory writes, and its viewer channels validate against the
// published schemas.
TEST_F(SimProgram, ARecordingOfTheFirstRunReplaysIntoTheSameTrajectory) {
  for (const char* robot : {"simulated", "emulated"}) {
    SCOPED_TRACE(robot);
    const std::string rec = Path(std::string(robot) + ".mcap");
    const std::string traj = Path(std::string(robot) + ".txt");
    const Ran r = Sim(std::string("--robot ") + robot + " --runs 2 --dest 1.5,1,90 --record " +
                      rec + " --trajectory " + traj);
    ASSERT_EQ(r.code, 0) << r.err;
    const Ran replay =
        test::RunShell(std::string(PELLOX_REPLAY) + " " + rec + " --output " + Path("replayed.txt"),
                       Path("replay"));
    ASSERT_EQ(replay.code, 0) << replay.err;
    const std::string lines = Slurp(traj);
    EXPECT_GT(std::count(lines.begin(), lines.end(), '\n'), 10);
    EXPECT_EQ(Slurp(Path("replayed.txt")), lines);

    std::string out, why;
    if (!test::RunMcapCheckScript(PELLOX_MCAP_CHECK_DIR, "validate.js", "@foxglove/schemas", rec,
                                  &out, &why)) {
      std::printf("not validated with the published schemas: %s\n", why.c_str());
      continue;
    }
    ASSERT_FALSE(out.empty()) << why;
    json::Value v;
    std::string error;
    ASSERT_TRUE(json::Parse(out, &v, &error)) << error << ": " << out;
    EXPECT_TRUE(v.at("schema_errors").empty()) << out;
    const json::Value* channels = json::Find(v, "channels");
    ASSERT_NE(channels, nullptr);
    EXPECT_EQ(channels->size(), 5u) << out;
    for (const auto& [topic, ch] : channels->items()) {
      EXPECT_EQ(ch.value("invalid", -1), 0) << topic << ": " << ch.value("first_error", "");
      // Every channel holds something, the scan only where a scanner turns.
      if (topic != "/view/scan" || std::string(robot) == "emulated") {
        EXPECT_GT(ch.value("messages", 0), 0) << topic;
      }
    }
  }
}

// Two outputs that would be one file, also when neither exists yet, are refused before the
// first run, and nothing is left behind: no folder made, no file created.
TEST_F(SimProgram, OutputsThatWouldBeOneFileAreRefusedAndNothingIsLeftBehind) {
  struct Case {
    const char* name;
    std::string args;
    const char* message;
  };
  const std::string d = Path("D");
  const Case cases[] = {
      {"the recording and the trajectory by two names",
       "--record " + Path("x.mcap") + " --trajectory " + dir_.string() + "/./x.mcap",
       "the same file"},
      {"the trajectory is a CSV file", "--csv " + d + " --trajectory " + d + "/run_5489.csv",
       "is a file that --csv writes"},
      {"the recording is a CSV file of a later run",
       "--runs 3 --csv " + d + " --record " + d + "/run_5491.csv", "is a file that --csv writes"},
      {"the trajectory is the CSV folder", "--trajectory " + d + " --csv " + d,
       "is the --csv folder"},
      {"a CSV folder in a folder that is missing", "--csv " + Path("no/such/dir"),
       "there is no folder"},
  };
  for (const Case& c : cases) {
    const Ran r = Sim(c.args);
    EXPECT_EQ(r.code, 2) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.name << ": the batch ran";
    for (const char* left : {"x.mcap", "D", "no"})
      EXPECT_FALSE(fs::exists(Path(left))) << c.name << ": " << left << " left behind";
  }
  // A CSV folder is made, its parent is not.
  EXPECT_EQ(Sim("--max-time 0.1 --csv " + d).code, 1);
  EXPECT_TRUE(fs::exists(d + "/run_5489.csv"));
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Every failed write, to a file, a full device, standard output or past a file size limit,
// exits 2 naming the output and the reason, and takes away the file it could not finish.
// Nothing is held in memory that the output should hold: an endless manual run writes its
// trajectory as it goes (and stops at the first failed write), a batch of ten million runs
// starts in a small address space.
TEST_F(SimProgram, EveryFailedWriteExits2NamingTheOutputAndLeavesNoHalfFile) {
  // 600 MB of address space; a sanitizer build reserves terabytes of shadow memory at start.
  const std::string small_memory = kSanitized ? "" : "ulimit -v 600000; ";
  const std::string sim = std::string("timeout 120 ") + PELLOX_SIM + " --no-progress ";
  struct Case {
    const char* name;
    std::string command;
    std::string message;
    const char* left;  // a file that must not be there after it ("" for none)
  };
  const Case cases[] = {
      {"the JSON summary to a full standard output", "(" + sim + "--json >/dev/full)",
       "cannot write the summary to standard output: No space left", ""},
      {"the table to a full standard output", "(" + sim + ">/dev/full)",
       "standard output: No space left", ""},
      {"a trajectory past the file size limit",
       "ulimit -f 4; " + sim + "--mode manual --max-time 300 --trajectory " + Path("t.txt"),
       "cannot write " + Path("t.txt") + ": File too large", "t.txt"},
      {"a recording past the file size limit",
       "ulimit -f 20; " + sim + "--robot emulated --record " + Path("r.mcap"),
       "cannot write " + Path("r.mcap") + ": File too large", "r.mcap"},
      {"an endless manual run into a full device",
       sim + "--mode manual --max-time 1e300 --trajectory /dev/full",
       "cannot write /dev/full: No space left", ""},
      {"ten million runs, the first into a full device",
       small_memory + sim + "--runs 10000000 --trajectory /dev/full",
       "cannot write /dev/full: No space left", ""},
  };
  for (const Case& c : cases) {
    const Ran r = Run(c.command);
    EXPECT_EQ(r.code, 2) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    if (*c.left) {
      EXPECT_FALSE(fs::exists(Path(c.left))) << c.name << ": left half written";
    }
  }
}

// A measure no run has is shown as no value, never as 0; the core's errors of every run are
// in the JSON as in the table.
TEST_F(SimProgram, MeasuresNoRunHasShowNoValueAndEveryRunsErrorsAreInTheJson) {
  const Ran table = Sim("--runs 3 --max-time 0.2");
  EXPECT_EQ(table.code, 1) << table.err;
  EXPECT_NE(table.out.find("| time to Stop (s)             |          - |          - |"),
            std::string::npos)
      << table.out;
  const Ran j = Sim("--runs 3 --max-time 0.2 --json");
  json::Value summary;
  std::string error;
  ASSERT_TRUE(json::Parse(j.out, &summary, &error)) << error << ": " << j.out;
  EXPECT_TRUE(summary.at("time_to_stop_s").is_null()) << j.out;
  EXPECT_TRUE(summary.at("final_distance_error_m").is_object()) << j.out;
  EXPECT_TRUE(summary.at("runs_with_errors").empty()) << j.out;
  // A beacon standing on the start pose fails the first correction (the core reports it);
  // the runs reach "Stop" all the same, and their errors are in the JSON too.
  const Ran errors = Sim("--runs 2 --set Beacon1_X=0 --set Beacon1_Y=0 --json");
  EXPECT_EQ(errors.code, 0) << errors.err;
  ASSERT_TRUE(json::Parse(errors.out, &summary, &error)) << error << ": " << errors.out;
  EXPECT_EQ(summary.at("stopped"), 2) << errors.out;
  const json::Value& runs = summary.at("runs_with_errors");
  ASSERT_EQ(runs.size(), 2u) << errors.out;
  EXPECT_EQ(runs[0].at("seed"), 5489);
  EXPECT_EQ(runs[0].at("errors"), 1);
  EXPECT_EQ(runs[0].at("error"), "Invalid floating point operation");
}

TEST_F(SimProgram, FailedRunsShowTheirSeedAndReasonInTheTableAndTheJson) {
  // Runs with too little time to reach "Stop": 25 failures, more than the per-run table shows.
  const Ran table = Sim("--runs 25 --max-time 0.2");
  EXPECT_EQ(table.code, 1) << table.err;
  EXPECT_NE(table.out.find("failed runs (25):"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("  seed 5489: did not reach Stop in 0.2 s"), std::string::npos)
      << table.out;
  EXPECT_NE(table.out.find("... and 5 more"), std::string::npos) << table.out;
  const Ran json = Sim("--runs 25 --max-time 0.2 --json");
  EXPECT_EQ(json.code, 1) << json.err;
  json::Value summary;
  std::string error;
  ASSERT_TRUE(json::Parse(json.out, &summary, &error)) << error << ": " << json.out;
  const json::Value& runs = summary.at("failed_runs");
  ASSERT_EQ(runs.size(), 25u) << json.out;
  for (int k = 0; k < 25; ++k) {
    EXPECT_EQ(runs[k].at("seed"), 5489 + k);
    EXPECT_EQ(runs[k].at("errors"), 0);
    EXPECT_EQ(runs[k].at("error").get<std::string>().rfind("did not reach Stop in 0.2 s", 0), 0u)
        << runs[k];
  }
  EXPECT_EQ(summary.at("failed_seeds").size(), 25u);
}

// Every option's value is read whole and checked before the first run: the message names the
// option and the value, and the exit status is 2.
TEST_F(SimProgram, BadOptionsAreRefusedNamingTheOptionAndTheValue) {
  struct Case {
    const char* args;
    const char* message;
  };
  const Case cases[] = {
      {"--dest 1,2,3,", "--dest: expected 3 numbers X,Y,THETA separated by commas, not \"1,2,3,\""},
      {"--dest 1,2", "--dest: expected 3 numbers"},
      {"--init 1,,3", "--init: expected 3 numbers"},
      {"--set CB_ControlMode=7", "CB_ControlMode takes 0 (manual) or 1 (go-to-pose), not \"7\""},
      {"--set CB_ControlMode=0.5", "CB_ControlMode takes 0 (manual) or 1"},
      {"--set Ed_GAIN_FWD", "--set takes NAME=VALUE"},
      {"--seed 4294967295 --runs 2", "past 4294967295"},
      {"--seed 4294967296",
       "--seed: must be a whole number from 0 to 4294967295, not \"4294967296\""},
      {"--seed -1", "--seed: must be a whole number from 0 to 4294967295"},
      {"--runs 5x", "--runs: \"5x\" is not a number"},
      {"--runs 2.5", "--runs: \"2.5\" is not a whole number"},
      {"--runs 0", "--runs: must be a whole number from 1 to 10000000, not \"0\""},
      {"--jobs ''", "--jobs needs a value"},
      {"--max-time 1e9", "--max-time at most 1000000 with it"},  // with --csv
      {"--max-time 0", "--max-time: must be above 0"},
      {"--max-time nan", "--max-time: \"nan\" is not a number"},
      {"--max-time inf", "--max-time: \"inf\" is not a number"},
      {"--max-time 0x10", "--max-time: \"0x10\" is not a number"},
      {"--robot --no-progress", "--robot needs a value"},
      {"--robot", "--robot needs a value"},
      // Given twice, the first time before another option: that option is not lost silently.
      {"--record --json --record /dev/null", "--record needs a value, not \"--json\""},
      {"--robot fast", "--robot takes simulated or emulated, not \"fast\""},
      {"--csv ''", "--csv needs a value"},
      {"--json=1", "--json takes no value"},
      {"--bogus", "unknown option --bogus"},
      {"--bogus=1", "unknown option --bogus"},
      {"stray", "unexpected argument \"stray\""},
      {"--slip 0.9", "--slip is for --robot emulated"},
      {"--robot emulated --slip 2", "--slip: must be from 0.5 to 1.5, not \"2\""},
      {"--wheel-error 2", "--wheel-error is for --robot emulated"},
      {"--push 1,0,0,0", "--push is for --robot emulated"},
      {"--robot emulated --world ideal --stray 0.1",
       "--stray is for the realistic world, not --world ideal"},
      {"--robot emulated --encoder-noise 0.1", "--encoder-noise is for --world ideal"},
      {"--robot emulated --push 1,2", "--push: expected 4 numbers T,DX,DY,DEG"},
      {"--robot emulated --usb-flush 2000,62", "--usb-flush: must be from 0 to 1000"},
      // After "--" nothing is an option, and a number is the whole value.
      {"-- --runs 2", "unexpected argument \"--runs\""},
      {"--runs ' 3'", "--runs: \" 3\" is not a number"},
      {"--max-time '5 '", "--max-time: \"5 \" is not a number"},
      // Every box the core reads takes a number; the emulated robot's geometry its limits.
      {"--set Ed_GAIN_FWD=junk", "--set: Ed_GAIN_FWD takes a number, not \"junk\""},
      {"--set Ed_GAIN_FWD=", "--set: Ed_GAIN_FWD takes a number, not \"\""},
      {"--set Ed_GAIN_FWD=nan", "--set: Ed_GAIN_FWD takes a number, not \"nan\""},
      {"--set Ed_GAIN_FWD=1e400", "--set: Ed_GAIN_FWD takes a number, not \"1e400\""},
      {"--robot emulated --set Ed_WheelDistance=0",
       "Ed_WheelDistance (of the emulated robot): must be above 0, not \"0\""},
      {"--robot emulated --set Ed_TicksToMeters=-1",
       "Ed_TicksToMeters (of the emulated robot): must be above 0, not \"-1\""},
  };
  for (const Case& c : cases) {
    // The case's options last: "--robot" is then the very last argument.
    const Ran r = Sim("--csv " + Path("csv") + " " + c.args);
    EXPECT_EQ(r.code, 2) << c.args << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
    EXPECT_NE(r.err.find("Try 'pellox-sim --help'."), std::string::npos) << c.args;
    EXPECT_EQ(r.out, "") << c.args << ": the batch ran";
    EXPECT_FALSE(fs::exists(Path("csv/run_5489.csv"))) << c.args << ": a run was made";
  }
}

TEST_F(SimProgram, NumbersInAnyFormAndTheLastSeedsAreTaken) {
  struct Case {
    const char* args;
    int code;
    const char* out;
  };
  const Case cases[] = {
      // Exponent form where a number is asked, whole counts included.
      {"--max-time 2.5e-1 --runs 2e0", 1, "runs 2, reached Stop 0"},
      // A long limit without --csv: the run ends when it reaches Stop.
      {"--max-time 1e9", 0, "runs 1, reached Stop 1"},
      // The last two seeds there are: run k uses S+k exactly, without wrapping to 0.
      {"--seed 4294967294 --runs 2 --max-time 0.1", 1, "seeds 4294967294..4294967295"},
      // Manual mode runs its time: each run "succeeds".
      {"--set CB_ControlMode=0 --max-time 0.1", 0, "runs 1, reached Stop 0"},
      // The option's value after "=", and a later --set over an earlier --dest.
      {"--dest=1.5,1,90 --set Ed_XDest=2 --max-time 0.1 --json", 1, "\"runs\":1"},
  };
  for (const Case& c : cases) {
    const Ran r = Sim(c.args);
    EXPECT_EQ(r.code, c.code) << c.args << ": " << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << c.args << ": " << r.out;
  }
}

TEST_F(SimProgram, HelpListsEveryOptionOnStandardOutput) {
  for (const char* help : {"--help", "-h", "--runs 0 --help"}) {
    const Ran r = Sim(help);
    EXPECT_EQ(r.code, 0) << help << ": " << r.err;
    EXPECT_EQ(r.err, "") << help;
    EXPECT_EQ(r.out.rfind("Usage: pellox-sim [options]\n", 0), 0u) << r.out;
    for (const char* option : {"--robot KIND",
                               "--slip F",
                               "--encoder-noise T",
                               "--range-noise MM",
                               "--world KIND",
                               "--wheel-error PCT",
                               "--base-error PCT",
                               "--placement M,DEG",
                               "--slip-sd PCT",
                               "--encoder-jitter MS",
                               "--rev-hz-range LO,HI",
                               "--rev-drift PCT",
                               "--spin-up S",
                               "--stray P",
                               "--usb-flush MS,BYTES",
                               "--push T,DX,DY,DEG",
                               "--config FILE",
                               "--pini FILE",
                               "--set NAME=VALUE",
                               "--dest X,Y,THETA",
                               "--init X,Y,THETA",
                               "--mode goto|manual",
                               "--max-time SECONDS",
                               "--runs N",
                               "--seed S",
                               "--jobs J",
                               "--per-run",
                               "--csv DIR",
                               "--trajectory FILE",
                               "--record FILE",
                               "--json",
                               "--no-progress",
                               "--version",
                               "Exit status: 0"})
      EXPECT_NE(r.out.find(option), std::string::npos) << help << ": " << option;
  }
  const Ran v = Sim("--version");
  EXPECT_EQ(v.code, 0);
  EXPECT_EQ(v.out.rfind("pellox-sim ", 0), 0u) << v.out;
}

}  // namespace
}  // namespace pellox
