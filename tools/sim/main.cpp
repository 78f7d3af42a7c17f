// pellox-sim: the window's control cycle, estimator, go-to-pose, shaping and simulation run
// without a window, once or many times with consecutive seeds, with error statistics.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/geometry.h"
#include "settings/ini_text.h"
#include "common/numtext.h"
#include "record/json.h"
#include "sim/noise.h"
#include "tools/cli/cli_options.h"
#include "tools/devices/options.h"
#include "tools/sim/batch.h"

namespace {

using namespace pellox;

constexpr const char* kDescription =
    R"(Runs the robot through the same session as the window (control cycle, estimator,
go-to-pose, velocity shaping, simulation), without a window, and reports how well the
estimate followed the truth and how close the robot truly came to the destination.)";

constexpr const char* kFooter =
    R"(Files read (--config, --pini) must be regular files of at most 1 MB, --pini a grid file
(XML); outputs are checked before the first run and are never one of those files.

Exit status: 0 when every run reached "Stop" (or ran its time in manual mode), 1 when
some did not, 2 on bad options, unreadable files or an output that cannot be written.)";

// The largest mission time of a run with --csv, s: ten million cycles of 100 ms, which --csv
// holds in memory until the run ends (--trajectory writes its lines as they come).
constexpr double kMaxCsvTime = 1e6;  // s: ten million cycles

struct Options {
  RunOptions run;
  int runs = 1;
  uint32_t seed = NoiseGenerator::kDefaultSeed;
  int jobs = 1;
  bool per_run = false;  // a line per run: asked for, or at most 20 runs
  std::string csv_dir;
  std::string trajectory;
  std::string record;
  std::vector<std::string> inputs;  // --config, --pini: never written
  bool json = false;
  bool progress = true;
};

// How many failed runs the table lists with their errors (--json lists them all).
constexpr size_t kFailedListed = 20;

// The outputs this run made before its first run (the CSV folder, the recording and the
// trajectory file): a batch that ends in failure takes away what it left empty or half
// written.
struct MadeOutputs {
  std::string csv_dir;             // made by this run (empty: none, or it was there)
  std::vector<std::string> files;  // created by this run, not yet written whole
};
MadeOutputs g_made;

void RemoveMadeOutputs() {
  std::error_code ec;
  for (const std::string& f : g_made.files)
    if (std::filesystem::is_regular_file(f, ec)) std::filesystem::remove(f, ec);
  // The folder only when nothing is in it: files written whole stay.
  if (!g_made.csv_dir.empty() && std::filesystem::is_empty(g_made.csv_dir, ec))
    std::filesystem::remove(g_made.csv_dir, ec);
  g_made = {};
}

// Ends the program with exit status 2, the message on standard error and the outputs made
// so far taken away.
[[noreturn]] void Exit2(const std::string& message) {
  RemoveMadeOutputs();
  std::fprintf(stderr, "pellox-sim: %s\n", message.c_str());
  std::exit(2);
}

[[noreturn]] void Fail(const std::string& message) {
  Exit2(message + "\nTry 'pellox-sim --help'.");
}

// The settings of every run: the window's first-run set, or `config` and `pini` read with the
// window's limits, then the control mode of --mode and the box texts in command-line order.
// Exits 2 naming the file or the option on anything it cannot take.
RunSettings SettingsFrom(const std::string& config, const std::string& pini,
                         const std::string& mode,
                         const std::vector<std::pair<std::string, std::string>>& sets) {
  RunSettings settings;
  std::string error;
  // Both files with the window's limits first (a regular file of at most 1 MB each); then
  // read as the window reads them.
  ini::IniText config_ini;
  if (!config.empty()) {
    std::string text;
    if (ini::ReadSettingsFile(config, &text, &error) == ini::ReadStatus::kMissing)
      Fail("no such file: " + config);
    if (!config_ini.Load(config, &error)) Fail("--config: " + error);
  }
  if (!pini.empty()) {
    std::string xml;
    const ini::ReadStatus read = ini::ReadSettingsFile(pini, &xml, &error);
    if (read == ini::ReadStatus::kMissing) Fail("no such file: " + pini);
    if (read == ini::ReadStatus::kFailed) Fail("--pini: " + error);
  }
  if (!RunSettings::FromFiles(config, pini, &settings, &error)) Exit2(error);
  const bool mode_in_config = config_ini.Value("Main", "CB_ControlMode_ItemIndex").has_value();
  if (!mode_in_config) settings.control_mode = 1;
  if (!mode.empty()) settings.control_mode = mode == "goto" ? 1 : 0;
  for (const auto& [k, v] : sets) {
    // Every box the core reads holds a number: a text that is none would fail every run.
    double number = 0;
    if (settings.texts.count(k) && !TryStrToFloat(v, number))
      Fail("--set: " + k + " takes a number, not \"" + v + "\"");
    if (!settings.Set(k, v, &error)) Fail("--set: " + error);
  }
  return settings;
}

// The emulated robot is made from the settings' beacons, geometry and initial pose: a box
// that pellox-devices' options would refuse (a wheel distance of 0) is refused here too,
// before any run.
void CheckEmulatedWorld(const RunSettings& settings) {
  devices::WorldConfig w = devices::DefaultWorld();
  try {
    devices::ForEachWorldBox(w, [&settings](const char* box, double&, double) {
      double v = 0;
      const std::string& text = settings.Text(box);
      if (TryStrToFloat(text, v))
        devices::CheckWorldBox(std::string(box) + " (of the emulated robot)", box, v, text);
    });
  } catch (const std::exception& e) {
    Fail(e.what());
  }
}

// The settings' sources as the command line gives them, read once it is read whole.
struct SettingsArgs {
  std::string config, pini, mode;
  // Box texts in command-line order (--set, --dest, --init): a later one wins.
  std::vector<std::pair<std::string, std::string>> sets;
};

// Adds options under one heading of the help.
struct OptionGroup {
  CLI::App& app;
  std::string name;
  void Value(const std::string& option, const std::string& value_name, const std::string& help,
             std::function<void(const std::string&)> take, bool in_order = false) const {
    cli::Value(app, option, value_name, help, std::move(take), in_order)->group(name);
  }
};

// Readers of an option's text into `target`: a number from `lo` to `hi`, a whole number.
std::function<void(const std::string&)> NumberInto(const std::string& name, double& target,
                                                   double lo, double hi, bool above_lo = false) {
  return [name, &target, lo, hi, above_lo](const std::string& v) {
    target = cli::Number(name, v, lo, hi, above_lo);
  };
}
template <typename T>
std::function<void(const std::string&)> WholeInto(const std::string& name, T& target, int64_t lo,
                                                  int64_t hi) {
  return [name, &target, lo, hi](const std::string& v) {
    target = static_cast<T>(cli::Whole(name, v, lo, hi));
  };
}
// "X,Y,THETA" into the three boxes, each text as given.
std::function<void(const std::string&)> PoseInto(
    std::vector<std::pair<std::string, std::string>>& sets, const std::string& name,
    std::array<const char*, 3> boxes) {
  return [&sets, name, boxes](const std::string& v) {
    std::vector<std::string> texts;
    cli::Numbers(name, v, 3, "X,Y,THETA", &texts);
    for (size_t i = 0; i < 3; ++i) sets.emplace_back(boxes[i], texts[i]);
  };
}

// The robot and, for the emulated one, its devices and world. Returns the options that only
// the emulated robot takes.
std::vector<std::string> AddRobotOptions(CLI::App& app, RunOptions& run) {
  const OptionGroup g{app, "Robot"};
  g.Value("--robot", "KIND",
          "simulated: the window's \"Simulation\" mode, cycles on its 100 ms\n"
          "  timer (default)\n"
          "emulated: the real-robot path against the emulated board and scanner\n"
          "  of pellox-devices, in simulated time: their bytes through the same\n"
          "  decoders, the scan processing queued as in the window, a cycle on\n"
          "  each paired report; the scanner is started at once and motion 0.5 s\n"
          "  after its spin-up",
          [&run](const std::string& v) {
            if (v != "simulated" && v != "emulated")
              throw cli::BadOption("--robot takes simulated or emulated, not \"" + v + "\"");
            run.robot = v == "emulated" ? RobotKind::kEmulated : RobotKind::kSimulated;
          });
  g.Value("--slip", "F",
          "emulated: ground travel per tick turned, the mean, 0.5 to 1.5\n"
          "(default 0.98; 1: none)",
          NumberInto("--slip", run.board.slip, 0.5, 1.5));
  g.Value("--encoder-noise", "T",
          "emulated, --world ideal: encoder noise, ticks, standard\n"
          "deviation per report, 0 to 100 (default 0.03)",
          NumberInto("--encoder-noise", run.board.encoder_noise, 0, 100));
  g.Value("--range-noise", "MM", "emulated: scanner range noise, mm, 0 to 1000 (default 10)",
          NumberInto("--range-noise", run.scanner.range_noise, 0, 1000));
  std::vector<std::string> emulated_only = {"--slip", "--encoder-noise", "--range-noise"};
  for (const std::string& name : devices::AddWorldOptions(app, g.name, "emulated: ", run.realism,
                                                          run.pushes, {"--encoder-noise"}))
    emulated_only.push_back(name);
  return emulated_only;
}

// The settings' files, box texts, destination, start pose, mode and mission time.
void AddSettingsOptions(CLI::App& app, RunOptions& run, SettingsArgs& args) {
  const OptionGroup g{app, "Settings (the window's first-run set unless files are given)"};
  g.Value("--config", "FILE", "read the box texts and the control mode from FILE (a config.ini)",
          [&args](const std::string& v) { args.config = v; });
  g.Value("--pini", "FILE", "read the initial covariance grid from FILE (a Pini.ini)",
          [&args](const std::string& v) { args.pini = v; });
  cli::SetOption(app, args.sets)->group(g.name);
  g.Value("--dest", "X,Y,THETA", "destination: metres, metres, degrees",
          PoseInto(args.sets, "--dest", {"Ed_XDest", "Ed_YDest", "Ed_ThetaDest"}),
          /*in_order=*/true);
  g.Value("--init", "X,Y,THETA", "initial pose of estimate and simulated robot: m, m, degrees",
          PoseInto(args.sets, "--init", {"Edit_Xini", "Edit_Yini", "Edit_Thetaini"}),
          /*in_order=*/true);
  g.Value("--mode", "goto|manual", "control mode (default goto, or the config file's)",
          [&args](const std::string& v) {
            if (v != "goto" && v != "manual")
              throw cli::BadOption("--mode takes goto or manual, not \"" + v + "\"");
            args.mode = v;
          });
  g.Value("--max-time", "SECONDS",
          "mission time after which a run gives up (default 60); above 0, and\n"
          "with --csv at most 1e6: ten million cycles, which --csv holds in memory",
          NumberInto("--max-time", run.max_time, 0, INFINITY, /*above_lo=*/true));
}

void AddRunsOptions(CLI::App& app, Options& o) {
  const OptionGroup g{app, "Runs"};
  g.Value("--runs", "N", "number of runs, 1 to 10000000 (default 1)",
          WholeInto("--runs", o.runs, 1, 10000000));
  g.Value("--seed", "S",
          "seed of the first run; run k uses S+k (default 5489, the window's);\n"
          "every seed of the batch lies in 0..4294967295",
          WholeInto("--seed", o.seed, 0, UINT32_MAX));
  g.Value("--jobs", "J", "worker threads, 1 to 256 (default 1); results do not depend on J",
          WholeInto("--jobs", o.jobs, 1, 256));
}

// The output options; --help and --version are listed with them.
constexpr const char* kOutputGroup = "Output";
void AddOutputOptions(CLI::App& app, Options& o) {
  const OptionGroup g{app, kOutputGroup};
  cli::Flag(app, "--per-run", "one line per run before the summary (default when N <= 20)",
            o.per_run)
      ->group(g.name);
  g.Value("--csv", "DIR",
          "write DIR/run_<seed>.csv with every cycle of every run; the\n"
          "first file that cannot be written stops the batch (exit 2)",
          [&o](const std::string& v) { o.csv_dir = v; });
  g.Value("--trajectory", "FILE",
          "write the first run's trajectory lines, as the window's\n"
          "\"Log To File\" writes them to textfile.txt",
          [&o](const std::string& v) { o.trajectory = v; });
  g.Value("--record", "FILE",
          "record the first run into FILE (MCAP, the window's \"Record\"\n"
          "format, time in simulated time): pellox-replay FILE writes its\n"
          "trajectory lines, and a viewer shows its poses, scan and beacons",
          [&o](const std::string& v) { o.record = v; });
  cli::Flag(app, "--json",
            "print the summary as one JSON object instead of the table\n"
            "(with every failed run's seed and error in \"failed_runs\")",
            o.json)
      ->group(g.name);
  cli::Flag(app, "--no-progress", "no progress bar (there is none when stderr is not a terminal)",
            o.progress, false)
      ->group(g.name);
}

// What the options say together, once all are read: the emulated robot's options only with
// it, seeds within range, the settings read, and --csv within what it holds in memory.
void Complete(Options& o, const CLI::App& app, const SettingsArgs& args,
              const std::vector<std::string>& emulated_only) {
  for (const std::string& name : emulated_only)
    if (app.count(name) > 0 && o.run.robot != RobotKind::kEmulated)
      Fail(name + " is for --robot emulated");
  if (uint64_t{o.seed} + static_cast<uint64_t>(o.runs) - 1 > UINT32_MAX)
    Fail("--seed " + std::to_string(o.seed) + " with --runs " + std::to_string(o.runs) +
         " needs seeds past 4294967295, the largest");
  o.run.settings = SettingsFrom(args.config, args.pini, args.mode, args.sets);
  if (o.run.robot == RobotKind::kEmulated) CheckEmulatedWorld(o.run.settings);
  for (const std::string& f : {args.config, args.pini})
    if (!f.empty()) o.inputs.push_back(f);
  o.per_run = o.per_run || o.runs <= 20;
  if (o.runs > 1000000 && !o.csv_dir.empty()) Fail("--csv with more than 1000000 runs");
  if (o.run.max_time > kMaxCsvTime && !o.csv_dir.empty())
    Fail("--csv holds every cycle of a run in memory: --max-time at most 1000000 with it");
  o.run.keep_records = !o.csv_dir.empty();
}

Options Parse(int argc, char** argv) {
  Options o;
  SettingsArgs args;
  CLI::App app{kDescription, "pellox-sim"};
  app.footer(kFooter);
  const std::vector<std::string> emulated_only = AddRobotOptions(app, o.run);
  AddSettingsOptions(app, o.run, args);
  AddRunsOptions(app, o);
  AddOutputOptions(app, o);
  cli::Setup(app, "pellox-sim [options]", kOutputGroup, 23);
  cli::ParseOrExit(app, argc, argv, "pellox-sim");
  Complete(o, app, args, emulated_only);
  return o;
}

// CPU seconds this process has used, all threads: the machine may be shared, so throughput
// per core is counted against this rather than the wall clock.
double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::string Num(double v, int precision = 4) { return FormatG(v, 0, precision); }

std::string CsvPath(const std::string& dir, uint32_t seed) {
  return dir + "/run_" + std::to_string(seed) + ".csv";
}

// False with `error` naming the file when it cannot be written whole.
bool WriteCsv(const std::string& dir, const RunResult& r, std::string* error) {
  const std::string path = CsvPath(dir, r.seed);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  std::ostringstream out;
  out << "cycle,time_s,x_m,y_m,theta_rad,true_x_m,true_y_m,true_theta_rad,error_m,nees,"
         "corrections,rejected,state,vlin,omega\n";
  long k = 0;
  for (const CycleStats& c : r.cycle_stats) {
    const CycleRecord& x = c.record;
    out << ++k << ',' << Num(x.Time, 10) << ',' << Num(x.Xr[0], 10) << ',' << Num(x.Xr[1], 10)
        << ',' << Num(x.Xr[2], 10) << ',' << Num(x.XSimul[0], 10) << ',' << Num(x.XSimul[1], 10)
        << ',' << Num(x.XSimul[2], 10) << ',' << Num(c.error, 10) << ',' << Num(c.nees, 10) << ','
        << x.NB << ',' << x.Rejected << ',' << x.State << ',' << Num(x.Vlin, 10) << ','
        << Num(x.Omega, 10) << '\n';
  }
  const std::string text = out.str();
  errno = 0;
  const bool wrote = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  const int write_errno = errno;
  const bool closed = std::fclose(f) == 0;
  if (!wrote || !closed) {
    *error = "cannot write " + path + ": " + std::strerror(wrote ? errno : write_errno);
    std::remove(path.c_str());  // not left half written
    return false;
  }
  return true;
}

// True when `a` and `b` name one file: the same file when both exist, the same place when
// either does not exist yet ("x.mcap" and "./x.mcap", through links to folders).
bool SameFile(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  std::error_code ec, ec2;
  if (fs::exists(a, ec) && fs::exists(b, ec2)) return fs::equivalent(a, b, ec);
  const fs::path pa = fs::weakly_canonical(fs::absolute(a, ec), ec);
  const fs::path pb = fs::weakly_canonical(fs::absolute(b, ec2), ec2);
  return !ec && !ec2 && pa == pb;
}

// True when `path` is one of the files --csv writes: DIR/run_<seed>.csv for a seed of the
// batch.
bool IsCsvOutput(const Options& o, const std::string& path) {
  if (o.csv_dir.empty()) return false;
  const std::filesystem::path p(path);
  const std::string name = p.filename().string();
  const std::string parent = p.has_parent_path() ? p.parent_path().string() : ".";
  if (name.size() < 9 || name.rfind("run_", 0) != 0 || name.substr(name.size() - 4) != ".csv")
    return false;
  const std::string digits = name.substr(4, name.size() - 8);
  if (digits.empty() || digits.size() > 10 ||
      digits.find_first_not_of("0123456789") != std::string::npos ||
      (digits.size() > 1 && digits[0] == '0'))
    return false;
  const uint64_t seed = std::stoull(digits);
  return seed >= o.seed && seed - o.seed < static_cast<uint64_t>(o.runs) &&
         SameFile(parent, o.csv_dir);
}

// No two outputs are one file, and none is an input; exits 2 naming both otherwise.
void CheckOutputsApart(const Options& o) {
  const std::vector<std::pair<std::string, std::string>> files = {{"--trajectory", o.trajectory},
                                                                  {"--record", o.record}};
  for (const auto& [option, path] : files) {
    if (path.empty()) continue;
    for (const std::string& in : o.inputs)
      if (SameFile(path, in)) Fail(option + " " + path + " is the input " + in);
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) Fail(option + " " + path + " is a folder");
    if (!o.csv_dir.empty() && SameFile(path, o.csv_dir))
      Fail(option + " " + path + " is the --csv folder");
    if (IsCsvOutput(o, path)) Fail(option + " " + path + " is a file that --csv writes");
  }
  if (!o.record.empty() && !o.trajectory.empty() && SameFile(o.record, o.trajectory))
    Fail("--record and --trajectory are the same file " + o.record);
  for (const std::string& in : o.inputs)
    if (IsCsvOutput(o, in)) Fail("--csv " + o.csv_dir + " would overwrite the input " + in);
}

// The CSV folder: made when it is missing (its parent must exist: a mistyped path makes no
// tree of folders), and a file tried in it.
void MakeCsvFolder(const Options& o) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(o.csv_dir, ec)) {
    if (fs::exists(o.csv_dir, ec)) Exit2("--csv " + o.csv_dir + " is not a folder");
    const fs::path parent = fs::path(o.csv_dir).parent_path();
    if (!parent.empty() && !fs::is_directory(parent, ec))
      Exit2("cannot create " + o.csv_dir + ": there is no folder " + parent.string());
    if (!fs::create_directory(o.csv_dir, ec))
      Exit2("cannot create " + o.csv_dir + ": " + ec.message());
    g_made.csv_dir = o.csv_dir;
  }
  std::string probe = o.csv_dir + "/.pellox-sim-XXXXXX";
  const int fd = mkstemp(probe.data());
  if (fd < 0) Exit2("cannot write in " + o.csv_dir + ": " + std::strerror(errno));
  close(fd);
  unlink(probe.c_str());
}

// Every output checked before the first run, so that a bad one is found out at once: none
// is an input or another output, the CSV folder is made and a file tried in it, the
// recording and the trajectory file are created (the trajectory kept open for the run).
// Exits 2 with a message otherwise, taking away what it made.
std::FILE* CheckOutputs(const Options& o) {
  CheckOutputsApart(o);
  if (!o.csv_dir.empty()) MakeCsvFolder(o);
  if (!o.record.empty()) {
    // Created now (the run writes it again from the start), so that a file that cannot be
    // written is found out before the first run.
    std::FILE* f = std::fopen(o.record.c_str(), "wb");
    if (!f) Exit2("cannot write " + o.record + ": " + std::strerror(errno));
    g_made.files.push_back(o.record);
    if (std::fclose(f) != 0) Exit2("cannot write " + o.record + ": " + std::strerror(errno));
  }
  std::FILE* trajectory = nullptr;
  if (!o.trajectory.empty()) {
    trajectory = std::fopen(o.trajectory.c_str(), "wb");
    if (!trajectory) Exit2("cannot write " + o.trajectory + ": " + std::strerror(errno));
    g_made.files.push_back(o.trajectory);
  }
  return trajectory;
}

// What the batch keeps of a run once its CSV file is written: its figures, not its cycles nor
// its texts, so that a batch of millions of runs holds some hundred bytes per run done.
struct RunFigures {
  uint32_t seed = 0;
  bool stopped = false;
  long cycles = 0, good_cycles = 0, corrections = 0, rejected = 0, errors = 0;
  double time = 0, final_distance = 0, final_heading = 0, rms_error = 0, mean_nees = 0,
         truth_to_destination = 0, truth_to_destination_heading = 0, simulated_time = 0;
  int32_t last_error = -1;  // index into Batch::error_texts; -1 without an error
  int losses = 0, recoveries = 0;
  double time_lost = 0, push_found_s = 0;
  bool lost_at_end = false;
};

// How long the batch took: wall clock and the process's CPU.
struct Timing {
  double seconds = 0, cpu_seconds = 0;
};

// What a batch gathered: the runs' figures in seed order and each distinct error text once.
struct Batch {
  std::vector<RunFigures> runs;
  std::vector<std::string> error_texts;
  std::map<std::string, int32_t> text_index;
  Timing timing;
  std::string record_error;  // the first run's recording could not be written

  void Add(const RunResult& r) {
    RunFigures f;
    f.seed = r.seed;
    f.stopped = r.stopped;
    f.cycles = r.cycles;
    f.good_cycles = r.good_cycles;
    f.corrections = r.corrections;
    f.rejected = r.rejected;
    f.errors = r.errors;
    f.time = r.time;
    f.final_distance = r.final_distance;
    f.final_heading = r.final_heading;
    f.rms_error = r.rms_error;
    f.mean_nees = r.mean_nees;
    f.truth_to_destination = r.truth_to_destination;
    f.truth_to_destination_heading = r.truth_to_destination_heading;
    f.simulated_time = r.simulated_time;
    f.losses = r.losses;
    f.recoveries = r.recoveries;
    f.time_lost = r.time_lost;
    f.push_found_s = r.push_found_s;
    f.lost_at_end = r.lost_at_end;
    if (r.errors > 0) {
      const auto [it, added] =
          text_index.emplace(r.last_error, static_cast<int32_t>(error_texts.size()));
      if (added) error_texts.push_back(r.last_error);
      f.last_error = it->second;
    }
    runs.push_back(f);
  }
  const std::string& LastError(const RunFigures& r) const {
    static const std::string kNone;
    return r.last_error < 0 ? kNone : error_texts[static_cast<size_t>(r.last_error)];
  }
};

// Why a run failed: its last error, or that it did not reach Stop in its time.
std::string FailureText(const Batch& b, const RunFigures& r, double max_time) {
  if (r.errors > 0) return b.LastError(r);
  return "did not reach Stop in " + Num(max_time) + " s of mission time";
}

// The first run's trajectory file, written line by line as the run goes.
struct TrajectoryFile {
  std::FILE* f = nullptr;
  std::string path;
  std::string error;   // the first write that failed, with the file and the reason
  bool whole = false;  // written and closed without a failure

  bool Write(const std::string& line) {
    if (!error.empty()) return false;
    if (std::fwrite(line.data(), 1, line.size(), f) == line.size()) return true;
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  // Flushes and closes the file; false with `error` when that fails.
  bool Close() {
    errno = 0;
    const bool flushed = std::fflush(f) == 0;
    const int flush_errno = errno;
    const bool closed = std::fclose(f) == 0;
    f = nullptr;
    if (error.empty() && !(flushed && closed))
      error = "cannot write " + path + ": " + std::strerror(flushed ? errno : flush_errno);
    whole = error.empty();
    return whole;
  }
};

// The progress bar on standard error, redrawn every 100 ms until `runs` are done or a write
// failed.
void ShowProgress(const std::atomic<int>& done, int runs, const std::atomic<bool>& stop,
                  std::chrono::steady_clock::time_point t0) {
  for (;;) {
    const int d = done.load();
    const int width = 40;
    const int filled = static_cast<int>(static_cast<long>(d) * width / runs);
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::fprintf(stderr, "\r[%s%s] %d/%d runs  %.1f s", std::string(filled, '#').c_str(),
                 std::string(width - filled, '.').c_str(), d, runs, secs);
    std::fflush(stderr);
    if (d >= runs || stop) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::fputs("\n", stderr);
}

// Runs the batch over `o.jobs` threads (this one draws the progress bar when there is one):
// run k with seed S+k, the first with the trajectory file and the recording. The first
// failed write stops it: no run is started after that, and false with `error`.
bool RunBatch(const Options& o, TrajectoryFile* trajectory, Batch* batch, std::string* error) {
  std::atomic<int> next{0};
  std::atomic<int> done{0};
  std::atomic<bool> write_failed{false};
  std::mutex mutex;  // the batch and the error
  const auto t0 = std::chrono::steady_clock::now();
  const double cpu0 = CpuSeconds();
  const auto failed = [&](const std::string& why) {
    const std::lock_guard<std::mutex> lock(mutex);
    if (!write_failed.exchange(true)) *error = why;
  };
  const auto worker = [&] {
    for (int k; !write_failed && (k = next.fetch_add(1)) < o.runs;) {
      RunOptions ro = o.run;
      if (k == 0) {
        ro.record = o.record;
        if (trajectory->f)
          ro.on_trajectory = [trajectory](const std::string& line) {
            return trajectory->Write(line);
          };
      }
      const RunResult r = RunOnce(ro, o.seed + static_cast<uint32_t>(k));
      // The first run's lines are all out: the file is closed now, so that a failed write
      // stops the batch before the next runs.
      if (k == 0 && trajectory->f && !trajectory->Close()) failed(trajectory->error);
      std::string why;
      if (!o.csv_dir.empty() && !write_failed && !WriteCsv(o.csv_dir, r, &why)) failed(why);
      {
        const std::lock_guard<std::mutex> lock(mutex);
        batch->Add(r);
        if (k == 0) batch->record_error = r.record_error;
      }
      done.fetch_add(1);
    }
  };
  std::vector<std::thread> threads;
  for (int j = 1; j < std::min(o.jobs, o.runs); ++j) threads.emplace_back(worker);
  if (o.progress && o.runs > 1 && isatty(STDERR_FILENO)) {
    threads.emplace_back(worker);
    ShowProgress(done, o.runs, write_failed, t0);
  } else {
    worker();
  }
  for (auto& t : threads) t.join();
  std::sort(batch->runs.begin(), batch->runs.end(),
            [](const RunFigures& a, const RunFigures& b) { return a.seed < b.seed; });
  batch->timing.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  batch->timing.cpu_seconds = CpuSeconds() - cpu0;
  return !write_failed;
}

// A measure over the runs that have it; `count` 0 when none has (shown as no value).
struct Measure {
  Spread spread;
  size_t count = 0;
};
Measure MeasureOf(std::vector<double> values) {
  const size_t n = values.size();
  return {SpreadOf(std::move(values)), n};
}

// The batch's figures: counts, the failed runs, and the spread of each measure over the runs
// that have it: time to Stop over the runs that stopped, the estimate's errors over the runs
// that ran a cycle, NEES over the runs where it exists.
struct Summary {
  long stopped = 0, cycles = 0;
  double simulated = 0;                        // s of the runs' worlds
  std::vector<uint32_t> failed;                // seeds of the runs that failed
  std::vector<const RunFigures*> failed_runs;  // the same runs
  std::vector<const RunFigures*> with_errors;  // every run the core reported an error in
  Measure cycle_count, time_to_stop, final_distance, final_heading, rms, truth_distance,
      truth_heading, nees, corrections, rejected, losses, time_lost, recoveries;
  long ended_lost = 0;  // runs that ended lost
  Measure push_found;   // s until found again after the slowest push (runs where it was)
  long push_never = 0;  // runs where a push was never found again
};

Summary Summarize(const Options& o, const Batch& batch) {
  Summary s;
  std::vector<double> cycles, time, dist, head, rms, nees, corr, rej, tdist, thead, losses, lost,
      found, found_after;
  // A manual run that ran its time without an error did what it was asked.
  const bool go_to_pose = o.run.settings.control_mode != 0;
  for (const RunFigures& r : batch.runs) {
    s.cycles += r.cycles;
    s.simulated += r.simulated_time;
    if (r.stopped) {
      ++s.stopped;
      time.push_back(r.time);
    } else if (go_to_pose || r.errors > 0) {
      s.failed.push_back(r.seed);
      s.failed_runs.push_back(&r);
    }
    if (r.errors > 0) s.with_errors.push_back(&r);
    cycles.push_back(static_cast<double>(r.cycles));
    corr.push_back(static_cast<double>(r.corrections));
    rej.push_back(static_cast<double>(r.rejected));
    if (r.good_cycles == 0) continue;  // no estimate to measure
    dist.push_back(r.final_distance);
    tdist.push_back(r.truth_to_destination);
    thead.push_back(r.truth_to_destination_heading);
    head.push_back(r.final_heading);
    rms.push_back(r.rms_error);
    if (r.mean_nees > 0) nees.push_back(r.mean_nees);
    losses.push_back(r.losses);
    lost.push_back(r.time_lost);
    found.push_back(r.recoveries);
    if (r.lost_at_end) ++s.ended_lost;
    if (r.push_found_s < 0) ++s.push_never;
    if (r.push_found_s >= 0) found_after.push_back(r.push_found_s);
  }
  s.push_found = MeasureOf(found_after);
  s.cycle_count = MeasureOf(cycles);
  s.time_to_stop = MeasureOf(time);
  s.final_distance = MeasureOf(dist);
  s.final_heading = MeasureOf(head);
  s.rms = MeasureOf(rms);
  s.truth_distance = MeasureOf(tdist);
  s.truth_heading = MeasureOf(thead);
  s.nees = MeasureOf(nees);
  s.corrections = MeasureOf(corr);
  s.rejected = MeasureOf(rej);
  s.losses = MeasureOf(losses);
  s.time_lost = MeasureOf(lost);
  s.recoveries = MeasureOf(found);
  return s;
}

double PerSecond(double count, double seconds) { return seconds > 0 ? count / seconds : 0; }

// {"mean", "p50", "p95", "max"}, or null when no run has the measure.
json::Value JsonMeasure(const Measure& m) {
  if (m.count == 0) return nullptr;
  const Spread& s = m.spread;
  return {{"mean", s.mean}, {"p50", s.p50}, {"p95", s.p95}, {"max", s.max}};
}

json::Value JsonRuns(const Options& o, const Batch& b, const std::vector<const RunFigures*>& runs) {
  json::Value list = json::Value::array();
  for (const RunFigures* r : runs)
    list.push_back(
        {{"seed", r->seed}, {"errors", r->errors}, {"error", FailureText(b, *r, o.run.max_time)}});
  return list;
}

std::string JsonSummary(const Options& o, const Batch& b, const Summary& s) {
  const Timing& t = b.timing;
  const auto cycles = static_cast<double>(s.cycles);
  const json::Value summary = {{"runs", o.runs},
                               {"stopped", s.stopped},
                               {"seed", o.seed},
                               {"jobs", o.jobs},
                               {"failed_seeds", s.failed},
                               {"failed_runs", JsonRuns(o, b, s.failed_runs)},
                               {"runs_with_errors", JsonRuns(o, b, s.with_errors)},
                               {"cycles", JsonMeasure(s.cycle_count)},
                               {"time_to_stop_s", JsonMeasure(s.time_to_stop)},
                               {"final_distance_error_m", JsonMeasure(s.final_distance)},
                               {"final_heading_error_rad", JsonMeasure(s.final_heading)},
                               {"rms_error_m", JsonMeasure(s.rms)},
                               {"truth_to_destination_m", JsonMeasure(s.truth_distance)},
                               {"truth_to_destination_rad", JsonMeasure(s.truth_heading)},
                               {"mean_nees", JsonMeasure(s.nees)},
                               {"corrections", JsonMeasure(s.corrections)},
                               {"rejected", JsonMeasure(s.rejected)},
                               {"losses", JsonMeasure(s.losses)},
                               {"time_lost_s", JsonMeasure(s.time_lost)},
                               {"recoveries", JsonMeasure(s.recoveries)},
                               {"ended_lost", s.ended_lost},
                               {"push_found_s", JsonMeasure(s.push_found)},
                               {"push_never_found", s.push_never},
                               {"total_cycles", s.cycles},
                               {"seconds", t.seconds},
                               {"cycles_per_second", PerSecond(cycles, t.seconds)},
                               {"cpu_seconds", t.cpu_seconds},
                               {"cycles_per_cpu_second", PerSecond(cycles, t.cpu_seconds)},
                               {"simulated_seconds", s.simulated},
                               {"real_time_factor_per_cpu", PerSecond(s.simulated, t.cpu_seconds)}};
  return json::Dump(summary) + "\n";
}

void PrintPerRun(const Batch& b) {
  std::printf("%10s %7s %7s %8s %9s %9s %8s %8s %6s %6s %8s %9s %5s\n", "seed", "stopped", "cycles",
              "time_s", "final_m", "head_deg", "rms_m", "nees", "corr", "rej", "dest_m", "dest_deg",
              "lost");
  for (const RunFigures& r : b.runs) {
    std::printf("%10u %7s %7ld %8s %9s %9s %8s %8s %6ld %6ld %8s %9s %5d%s%s\n", r.seed,
                r.stopped ? "yes" : "no", r.cycles, Num(r.time).c_str(),
                Num(r.final_distance).c_str(), Num(r.final_heading * kRadToDeg).c_str(),
                Num(r.rms_error).c_str(), Num(r.mean_nees).c_str(), r.corrections, r.rejected,
                Num(r.truth_to_destination).c_str(),
                Num(r.truth_to_destination_heading * kRadToDeg).c_str(), r.losses,
                r.errors ? "  error: " : "", b.LastError(r).c_str());
  }
  std::printf("\n");
}

void PrintFailures(const Options& o, const Batch& b, const Summary& s) {
  std::printf("did not reach Stop: seeds");
  for (size_t i = 0; i < s.failed.size() && i < 50; ++i) std::printf(" %u", s.failed[i]);
  if (s.failed.size() > 50) std::printf(" ... (%zu in all)", s.failed.size());
  std::printf("\n");
  // Why, run by run (the per-run table says it too when it is shown).
  std::printf("\nfailed runs (%zu):\n", s.failed_runs.size());
  for (size_t i = 0; i < s.failed_runs.size() && i < kFailedListed; ++i)
    std::printf("  seed %u: %s\n", s.failed_runs[i]->seed,
                FailureText(b, *s.failed_runs[i], o.run.max_time).c_str());
  if (s.failed_runs.size() > kFailedListed)
    std::printf("  ... and %zu more (--json lists every one)\n",
                s.failed_runs.size() - kFailedListed);
}

void PrintTable(const Options& o, const Batch& b, const Summary& s) {
  if (o.per_run) PrintPerRun(b);
  std::printf("runs %d, reached Stop %ld (%s%%), seeds %u..%u, %d job(s)\n\n", o.runs, s.stopped,
              Num(100.0 * static_cast<double>(s.stopped) / o.runs).c_str(), o.seed,
              o.seed + static_cast<uint32_t>(o.runs - 1), o.jobs);
  std::printf("| %-28s | %10s | %10s | %10s | %10s |\n", "", "mean", "median", "p95", "worst");
  std::printf("|%s|%s|%s|%s|%s|\n", std::string(30, '-').c_str(), std::string(12, '-').c_str(),
              std::string(12, '-').c_str(), std::string(12, '-').c_str(),
              std::string(12, '-').c_str());
  const auto row = [](const char* name, const Measure& m, double scale = 1) {
    const Spread& x = m.spread;
    const auto cell = [&](double v) { return m.count ? Num(v * scale) : std::string("-"); };
    std::printf("| %-28s | %10s | %10s | %10s | %10s |\n", name, cell(x.mean).c_str(),
                cell(x.p50).c_str(), cell(x.p95).c_str(), cell(x.max).c_str());
  };
  row("cycles", s.cycle_count);
  row("time to Stop (s)", s.time_to_stop);
  row("final distance error (m)", s.final_distance);
  row("final heading error (deg)", s.final_heading, kRadToDeg);
  row("RMS position error (m)", s.rms);
  row("truth to destination (m)", s.truth_distance);
  row("truth to dest. heading (deg)", s.truth_heading, kRadToDeg);
  row("mean position NEES", s.nees);
  row("corrections applied", s.corrections);
  row("measurements rejected", s.rejected);
  row("localization lost (times)", s.losses);
  row("time lost (s)", s.time_lost);
  row("found again (times)", s.recoveries);
  if (!o.run.pushes.empty()) row("found after a push (s)", s.push_found);
  const Timing& t = b.timing;
  const auto cycles = static_cast<double>(s.cycles);
  std::printf("\n%ld cycles in %s s (%s s of CPU): %s cycles/s, %s cycles per CPU second\n",
              s.cycles, Num(t.seconds).c_str(), Num(t.cpu_seconds).c_str(),
              Num(PerSecond(cycles, t.seconds), 6).c_str(),
              Num(PerSecond(cycles, t.cpu_seconds), 6).c_str());
  std::printf("%s s of the robot's time: %s times real time per CPU\n", Num(s.simulated).c_str(),
              Num(PerSecond(s.simulated, t.cpu_seconds)).c_str());
  if (s.ended_lost > 0) std::printf("%ld run(s) ended with the localization lost\n", s.ended_lost);
  if (s.push_never > 0)
    std::printf("%ld run(s) never found the pose again after a push (within 5 cm and 5°)\n",
                s.push_never);
  if (!s.failed.empty()) PrintFailures(o, b, s);
}

}  // namespace

int main(int argc, char** argv) {
  // A file size limit (ulimit -f) makes a write fail with its reason rather than end the
  // program half way through a file.
  std::signal(SIGXFSZ, SIG_IGN);
  const Options o = Parse(argc, argv);
  TrajectoryFile trajectory{CheckOutputs(o), o.trajectory, {}};
  Batch batch;
  std::string error;
  const bool ran = RunBatch(o, &trajectory, &batch, &error);
  if (trajectory.f) trajectory.Close();  // the batch stopped before its first run ended
  if (trajectory.whole) std::erase(g_made.files, o.trajectory);
  const bool first_ran = std::any_of(batch.runs.begin(), batch.runs.end(),
                                     [&o](const RunFigures& r) { return r.seed == o.seed; });
  if (!o.record.empty() && first_ran && batch.record_error.empty())
    std::erase(g_made.files, o.record);  // whole: kept
  if (!ran) Exit2(error + "; the batch stopped there");
  if (!trajectory.error.empty()) Exit2(trajectory.error);
  if (!o.record.empty() && !batch.record_error.empty()) Exit2(batch.record_error);
  g_made = {};  // every output is whole
  const Summary summary = Summarize(o, batch);
  if (o.json) {
    const std::string text = JsonSummary(o, batch, summary);
    std::fwrite(text.data(), 1, text.size(), stdout);
  } else {
    PrintTable(o, batch, summary);
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "pellox-sim: cannot write the summary to standard output: %s\n",
                 std::strerror(errno));
    return 2;
  }
  return summary.failed.empty() ? 0 : 1;
}
