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
  struct Case {
    const char* name;
    std::string args;
    const char* message;
  };
  const Case cases[] = {
      {"a folder as --pini", "--pini " + Path("folder"), "not a regular file"},
      {"text as --pini", "--pini " + Path("notes.txt"), "not a grid file"},
      {"a device as --pini", "--pini /dev/zero", "not a regular file"},
      {"a damaged grid", "--pini " + Path("bad.xml"), "damaged"},
      {"a missing --pini", "--pini " + Path("none.xml"), "no such file"},
      {"a folder as --config", "--config " + Path("folder"), "not a regular file"},
      {"a device as --config", "--config /dev/zero", "not a regular file"},
      {"a config over 1 MB", "--config " + Path("big.ini"), "more than a settings file"},
      {"a missing --config", "--config " + Path("none.ini"), "no such file"},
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
