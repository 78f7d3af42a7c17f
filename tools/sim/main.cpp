// pellox-sim: the window's control cycle, estimator, go-to-pose, shaping and simulation run
// without a window, once or many times with consecutive seeds, with error statistics.
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "common/geometry.h"
#include "common/ini_text.h"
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

// The largest mission time of a run, s: ten million cycles of 100 ms, which --csv holds in
// memory (and --trajectory as lines) until the run ends.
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

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "pellox-sim: %s\nTry 'pellox-sim --help'.\n", message.c_str());
  std::exit(2);
}

// True when `xml` begins (after a byte order mark, blanks, an XML declaration, a document
// type and comments) with the root element of the window's grid files, <CONFIG>.
bool IsGridXml(std::string_view xml) {
  if (xml.substr(0, 3) == "\xEF\xBB\xBF") xml.remove_prefix(3);
  for (;;) {
    while (!xml.empty() && std::strchr(" \t\r\n", xml.front())) xml.remove_prefix(1);
    std::string_view close;
    if (xml.substr(0, 2) == "<?")
      close = "?>";
    else if (xml.substr(0, 4) == "<!--")
      close = "-->";
    else if (xml.substr(0, 9) == "<!DOCTYPE")
      close = xml.find('[') < xml.find('>') ? "]>" : ">";
    else
      break;
    const size_t end = xml.find(close);
    if (end == std::string_view::npos) return false;
    xml.remove_prefix(end + close.size());
  }
  return xml.substr(0, 7) == "<CONFIG" && xml.size() > 7 && std::strchr(" \t\r\n/>", xml[7]);
}

// The settings of every run: the window's first-run set, or `config` and `pini` read with the
// window's limits, then the control mode of --mode and the box texts in command-line order.
// Exits 2 naming the file or the option on anything it cannot take.
RunSettings SettingsFrom(const std::string& config, const std::string& pini,
                         const std::string& mode,
                         const std::vector<std::pair<std::string, std::string>>& sets) {
  RunSettings settings;
  std::string error;
  // Both files with the window's limits first: a regular file of at most 1 MB each, and a
  // grid file that is one (XML with a CONFIG root, cells that read).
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
    if (!IsGridXml(xml)) Fail("--pini: " + pini + " is not a grid file (XML with a CONFIG root)");
    std::string damage;
    ReadGridCells(xml, &damage);
    if (!damage.empty()) Fail("--pini: " + pini + ": " + damage);
  }
  if (!RunSettings::FromFiles(config, pini, &settings, &error)) {
    std::fprintf(stderr, "pellox-sim: %s\n", error.c_str());
    std::exit(2);
  }
  const bool mode_in_config = config_ini.Value("Main", "CB_ControlMode_ItemIndex").has_value();
  if (!mode_in_config) settings.control_mode = 1;
  if (!mode.empty()) settings.control_mode = mode == "goto" ? 1 : 0;
  for (const auto& [k, v] : sets)
    if (!settings.Set(k, v, &error)) Fail("--set: " + error);
  return settings;
}

Options Parse(int argc, char** argv) {
  Options o;
  std::string config, pini, mode;
  // Box texts in command-line order (--set, --dest, --init): a later one wins.
  std::vector<std::pair<std::string, std::string>> sets;

  CLI::App app{kDescription, "pellox-sim"};
  app.footer(kFooter);
  std::string group;
  const auto value = [&](const std::string& name, const std::string& value_name,
                         const std::string& help, std::function<void(const std::string&)> take,
                         bool in_order = false) {
    cli::Value(app, name, value_name, help, std::move(take), in_order)->group(group);
  };
  const auto number = [](const std::string& name, double& target, double lo, double hi,
                         bool above_lo = false) {
    return [name, &target, lo, hi, above_lo](const std::string& v) {
      target = cli::Number(name, v, lo, hi, above_lo);
    };
  };
  const auto whole = [](const std::string& name, auto& target, int64_t lo, int64_t hi) {
    return [name, &target, lo, hi](const std::string& v) {
      target = static_cast<std::remove_reference_t<decltype(target)>>(cli::Whole(name, v, lo, hi));
    };
  };
  // "X,Y,THETA" into the three boxes, each text as given.
  const auto pose = [&sets](const std::string& name, std::array<const char*, 3> boxes) {
    return [&sets, name, boxes](const std::string& v) {
      std::vector<std::string> texts;
      cli::Numbers(name, v, 3, "X,Y,THETA", &texts);
      for (size_t i = 0; i < 3; ++i) sets.emplace_back(boxes[i], texts[i]);
    };
  };

  group = "Robot";
  value("--robot", "KIND",
        "simulated: the window's \"Simulation\" mode, cycles on its 100 ms\n"
        "  timer (default)\n"
        "emulated: the real-robot path against the emulated board and scanner\n"
        "  of pellox-devices, in simulated time: their bytes through the same\n"
        "  decoders, the scan processing queued as in the window, a cycle on\n"
        "  each paired report; the scanner is started at once and motion 0.5 s\n"
        "  after its spin-up",
        [&](const std::string& v) {
          if (v != "simulated" && v != "emulated")
            throw cli::BadOption("--robot takes simulated or emulated, not \"" + v + "\"");
          o.run.robot = v == "emulated" ? RobotKind::kEmulated : RobotKind::kSimulated;
        });
  value("--slip", "F",
        "emulated: ground travel per tick turned, the mean, 0.5 to 1.5\n"
        "(default 0.98; 1: none)",
        number("--slip", o.run.board.slip, 0.5, 1.5));
  value("--encoder-noise", "T",
        "emulated, --world ideal: encoder noise, ticks, standard\n"
        "deviation per report, 0 to 100 (default 0.03)",
        number("--encoder-noise", o.run.board.encoder_noise, 0, 100));
  value("--range-noise", "MM", "emulated: scanner range noise, mm, 0 to 1000 (default 10)",
        number("--range-noise", o.run.scanner.range_noise, 0, 1000));
  std::vector<std::string> emulated_only = {"--slip", "--encoder-noise", "--range-noise"};
  for (const std::string& name : devices::AddWorldOptions(app, group, "emulated: ", o.run.realism,
                                                          o.run.pushes, {"--encoder-noise"}))
    emulated_only.push_back(name);

  group = "Settings (the window's first-run set unless files are given)";
  value("--config", "FILE", "read the box texts and the control mode from FILE (a config.ini)",
        [&](const std::string& v) { config = v; });
  value("--pini", "FILE", "read the initial covariance grid from FILE (a Pini.ini)",
        [&](const std::string& v) { pini = v; });
  cli::SetOption(app, sets)->group(group);
  value("--dest", "X,Y,THETA", "destination: metres, metres, degrees",
        pose("--dest", {"Ed_XDest", "Ed_YDest", "Ed_ThetaDest"}), /*in_order=*/true);
  value("--init", "X,Y,THETA", "initial pose of estimate and simulated robot: m, m, degrees",
        pose("--init", {"Edit_Xini", "Edit_Yini", "Edit_Thetaini"}), /*in_order=*/true);
  value("--mode", "goto|manual", "control mode (default goto, or the config file's)",
        [&](const std::string& v) {
          if (v != "goto" && v != "manual")
            throw cli::BadOption("--mode takes goto or manual, not \"" + v + "\"");
          mode = v;
        });
  value("--max-time", "SECONDS",
        "mission time after which a run gives up (default 60); above 0, and\n"
        "with --csv at most 1e6: ten million cycles, which --csv holds in memory",
        number("--max-time", o.run.max_time, 0, INFINITY, /*above_lo=*/true));

  group = "Runs";
  value("--runs", "N", "number of runs, 1 to 10000000 (default 1)",
        whole("--runs", o.runs, 1, 10000000));
  value("--seed", "S",
        "seed of the first run; run k uses S+k (default 5489, the window's);\n"
        "every seed of the batch lies in 0..4294967295",
        whole("--seed", o.seed, 0, UINT32_MAX));
  value("--jobs", "J", "worker threads, 1 to 256 (default 1); results do not depend on J",
        whole("--jobs", o.jobs, 1, 256));

  group = "Output";
  cli::Flag(app, "--per-run", "one line per run before the summary (default when N <= 20)",
            o.per_run)
      ->group(group);
  value("--csv", "DIR",
        "write DIR/run_<seed>.csv with every cycle of every run; the\n"
        "first file that cannot be written stops the batch (exit 2)",
        [&](const std::string& v) { o.csv_dir = v; });
  value("--trajectory", "FILE",
        "write the first run's trajectory lines, as the window's\n"
        "\"Log To File\" writes them to textfile.txt",
        [&](const std::string& v) { o.trajectory = v; });
  value("--record", "FILE",
        "record the first run into FILE (MCAP, the window's \"Record\"\n"
        "format, time in simulated time): pellox-replay FILE writes its\n"
        "trajectory lines, and a viewer shows its poses, scan and beacons",
        [&](const std::string& v) { o.record = v; });
  cli::Flag(app, "--json",
            "print the summary as one JSON object instead of the table\n"
            "(with every failed run's seed and error in \"failed_runs\")",
            o.json)
      ->group(group);
  cli::Flag(app, "--no-progress", "no progress bar (there is none when stderr is not a terminal)",
            o.progress, false)
      ->group(group);
  cli::Setup(app, "pellox-sim [options]", group, 23);
  cli::ParseOrExit(app, argc, argv, "pellox-sim");

  for (const std::string& name : emulated_only)
    if (app.count(name) > 0 && o.run.robot != RobotKind::kEmulated)
      Fail(name + " is for --robot emulated");
  if (uint64_t{o.seed} + static_cast<uint64_t>(o.runs) - 1 > UINT32_MAX)
    Fail("--seed " + std::to_string(o.seed) + " with --runs " + std::to_string(o.runs) +
         " needs seeds past 4294967295, the largest");
  o.run.settings = SettingsFrom(config, pini, mode, sets);
  for (const std::string& f : {config, pini})
    if (!f.empty()) o.inputs.push_back(f);
  o.per_run = o.per_run || o.runs <= 20;
  if (o.runs > 1000000 && !o.csv_dir.empty()) Fail("--csv with more than 1000000 runs");
  if (o.run.max_time > kMaxCsvTime && !o.csv_dir.empty())
    Fail("--csv holds every cycle of a run in memory: --max-time at most 1000000 with it");
  o.run.keep_records = !o.csv_dir.empty();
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

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  return std::filesystem::exists(a, ec) && std::filesystem::exists(b, ec) &&
         std::filesystem::equivalent(a, b, ec);
}

// Every output checked before the first run, so that a bad one is found out at once: the
// trajectory file is created (and kept open for the end), the CSV folder made and a file
// tried in it; none of them may be an input. Exits 2 with a message otherwise.
std::FILE* CheckOutputs(const Options& o) {
  for (const std::string& in : o.inputs) {
    if (!o.trajectory.empty() && SameFile(o.trajectory, in))
      Fail("--trajectory " + o.trajectory + " is the input " + in);
    if (!o.record.empty() && SameFile(o.record, in))
      Fail("--record " + o.record + " is the input " + in);
    if (!o.csv_dir.empty()) {
      // An input lying in the CSV folder under a name a run would write.
      const std::filesystem::path p(in);
      const std::string name = p.filename().string();
      const std::string parent = p.has_parent_path() ? p.parent_path().string() : ".";
      if (name.rfind("run_", 0) == 0 && SameFile(parent, o.csv_dir)) {
        for (int k = 0; k < o.runs; ++k)
          if (name == "run_" + std::to_string(o.seed + static_cast<uint32_t>(k)) + ".csv")
            Fail("--csv " + o.csv_dir + " would overwrite the input " + in);
      }
    }
  }
  if (!o.csv_dir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(o.csv_dir, ec);
    if (ec) {
      std::fprintf(stderr, "pellox-sim: cannot create %s: %s\n", o.csv_dir.c_str(),
                   ec.message().c_str());
      std::exit(2);
    }
    std::string probe = o.csv_dir + "/.pellox-sim-XXXXXX";
    const int fd = mkstemp(probe.data());
    if (fd < 0) {
      std::fprintf(stderr, "pellox-sim: cannot write in %s: %s\n", o.csv_dir.c_str(),
                   std::strerror(errno));
      std::exit(2);
    }
    close(fd);
    unlink(probe.c_str());
  }
  if (!o.record.empty()) {
    std::error_code ec;
    if (std::filesystem::is_directory(o.record, ec)) Fail("--record " + o.record + " is a folder");
    if (!o.trajectory.empty() && (o.record == o.trajectory || SameFile(o.record, o.trajectory)))
      Fail("--record and --trajectory are the same file " + o.record);
    // Created now (the run writes it again from the start), so that a file that cannot be
    // written is found out before the first run.
    std::FILE* f = std::fopen(o.record.c_str(), "wb");
    if (!f || std::fclose(f) != 0) {
      std::fprintf(stderr, "pellox-sim: cannot write %s: %s\n", o.record.c_str(),
                   std::strerror(errno));
      std::exit(2);
    }
  }
  std::FILE* trajectory = nullptr;
  if (!o.trajectory.empty()) {
    std::error_code ec;
    if (std::filesystem::is_directory(o.trajectory, ec))
      Fail("--trajectory " + o.trajectory + " is a folder");
    trajectory = std::fopen(o.trajectory.c_str(), "wb");
    if (!trajectory) {
      std::fprintf(stderr, "pellox-sim: cannot write %s: %s\n", o.trajectory.c_str(),
                   std::strerror(errno));
      std::exit(2);
    }
  }
  return trajectory;
}

// Why a run failed: its last error, or that it did not reach Stop in its time.
std::string FailureText(const RunResult& r, double max_time) {
  if (r.errors > 0) return r.last_error;
  return "did not reach Stop in " + Num(max_time) + " s of mission time";
}

json::Value JsonSpread(const Spread& s) {
  return {{"mean", s.mean}, {"p50", s.p50}, {"p95", s.p95}, {"max", s.max}};
}

// How long the batch took: wall clock and the process's CPU.
struct Timing {
  double seconds = 0, cpu_seconds = 0;
};

// Runs the batch over `o.jobs` threads (this one draws the progress bar when there is one):
// run k with seed S+k. The first failed write stops it: no run is started after that, and
// false with `error`.
bool RunBatch(const Options& o, std::vector<RunResult>* results, Timing* timing,
              std::string* error) {
  results->assign(static_cast<size_t>(o.runs), RunResult{});
  std::atomic<int> next{0};
  std::atomic<int> done{0};
  std::atomic<bool> write_failed{false};
  std::mutex write_error_mutex;
  const auto t0 = std::chrono::steady_clock::now();
  const double cpu0 = CpuSeconds();
  const auto worker = [&] {
    for (int k; !write_failed && (k = next.fetch_add(1)) < o.runs;) {
      RunOptions ro = o.run;
      ro.keep_trajectory = k == 0 && !o.trajectory.empty();
      if (k == 0) ro.record = o.record;
      RunResult r = RunOnce(ro, o.seed + static_cast<uint32_t>(k));
      if (!o.csv_dir.empty()) {
        std::string why;
        if (!write_failed && !WriteCsv(o.csv_dir, r, &why)) {
          const std::lock_guard<std::mutex> lock(write_error_mutex);
          if (!write_failed.exchange(true)) *error = why;
        }
        r.cycle_stats.clear();
        r.cycle_stats.shrink_to_fit();
      }
      (*results)[static_cast<size_t>(k)] = std::move(r);
      done.fetch_add(1);
    }
  };
  std::vector<std::thread> threads;
  for (int j = 1; j < std::min(o.jobs, o.runs); ++j) threads.emplace_back(worker);
  if (o.progress && o.runs > 1 && isatty(STDERR_FILENO)) {
    threads.emplace_back(worker);
    for (;;) {
      const int d = done.load();
      const int width = 40;
      const int filled = static_cast<int>(static_cast<long>(d) * width / o.runs);
      const double secs =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      std::fprintf(stderr, "\r[%s%s] %d/%d runs  %.1f s", std::string(filled, '#').c_str(),
                   std::string(width - filled, '.').c_str(), d, o.runs, secs);
      std::fflush(stderr);
      if (d >= o.runs || write_failed) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::fputs("\n", stderr);
  } else {
    worker();
  }
  for (auto& t : threads) t.join();
  timing->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  timing->cpu_seconds = CpuSeconds() - cpu0;
  return !write_failed;
}

// Writes the first run's trajectory lines into `f` (opened by CheckOutputs) and closes it;
// false with `error` when that fails.
bool WriteTrajectory(std::FILE* f, const std::string& path, const std::string& text,
                     std::string* error) {
  errno = 0;
  const bool wrote =
      std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0;
  const int write_errno = errno;
  if (std::fclose(f) == 0 && wrote) return true;
  *error = "cannot write " + path + ": " + std::strerror(write_errno ? write_errno : errno);
  return false;
}

// The batch's figures: counts, the failed runs, and the spread of each measure over the runs.
struct Summary {
  long stopped = 0, cycles = 0;
  double simulated = 0;                       // s of the runs' worlds
  std::vector<uint32_t> failed;               // seeds of the runs that failed
  std::vector<const RunResult*> failed_runs;  // the same runs
  Spread cycle_count, time_to_stop, final_distance, final_heading, rms, truth_distance,
      truth_heading, nees, corrections, rejected, losses, time_lost, recoveries;
  long ended_lost = 0;  // runs that ended lost
  Spread push_found;    // s until found again after the slowest push (runs where it was)
  long push_never = 0;  // runs where a push was never found again
};

Summary Summarize(const Options& o, const std::vector<RunResult>& results) {
  Summary s;
  std::vector<double> cycles, time, dist, head, rms, nees, corr, rej, tdist, thead, losses, lost,
      found, found_after;
  // A manual run that ran its time without an error did what it was asked.
  const bool go_to_pose = o.run.settings.control_mode != 0;
  for (const RunResult& r : results) {
    s.cycles += r.cycles;
    s.simulated += r.simulated_time;
    if (r.stopped) {
      ++s.stopped;
      time.push_back(r.time);
    } else if (go_to_pose || r.errors > 0) {
      s.failed.push_back(r.seed);
      s.failed_runs.push_back(&r);
    }
    cycles.push_back(static_cast<double>(r.cycles));
    dist.push_back(r.final_distance);
    tdist.push_back(r.truth_to_destination);
    thead.push_back(r.truth_to_destination_heading);
    head.push_back(r.final_heading);
    rms.push_back(r.rms_error);
    nees.push_back(r.mean_nees);
    corr.push_back(static_cast<double>(r.corrections));
    rej.push_back(static_cast<double>(r.rejected));
    losses.push_back(r.losses);
    lost.push_back(r.time_lost);
    found.push_back(r.recoveries);
    if (r.lost_at_end) ++s.ended_lost;
    if (r.push_found_s < 0) ++s.push_never;
    if (r.push_found_s >= 0) found_after.push_back(r.push_found_s);
  }
  s.push_found = SpreadOf(found_after);
  s.cycle_count = SpreadOf(cycles);
  s.time_to_stop = SpreadOf(time);
  s.final_distance = SpreadOf(dist);
  s.final_heading = SpreadOf(head);
  s.rms = SpreadOf(rms);
  s.truth_distance = SpreadOf(tdist);
  s.truth_heading = SpreadOf(thead);
  s.nees = SpreadOf(nees);
  s.corrections = SpreadOf(corr);
  s.rejected = SpreadOf(rej);
  s.losses = SpreadOf(losses);
  s.time_lost = SpreadOf(lost);
  s.recoveries = SpreadOf(found);
  return s;
}

double PerSecond(double count, double seconds) { return seconds > 0 ? count / seconds : 0; }

void PrintJson(const Options& o, const Summary& s, const Timing& t) {
  json::Value failed_runs = json::Value::array();
  for (const RunResult* r : s.failed_runs)
    failed_runs.push_back(
        {{"seed", r->seed}, {"errors", r->errors}, {"error", FailureText(*r, o.run.max_time)}});
  const auto cycles = static_cast<double>(s.cycles);
  const json::Value summary = {{"runs", o.runs},
                               {"stopped", s.stopped},
                               {"seed", o.seed},
                               {"jobs", o.jobs},
                               {"failed_seeds", s.failed},
                               {"failed_runs", std::move(failed_runs)},
                               {"cycles", JsonSpread(s.cycle_count)},
                               {"time_to_stop_s", JsonSpread(s.time_to_stop)},
                               {"final_distance_error_m", JsonSpread(s.final_distance)},
                               {"final_heading_error_rad", JsonSpread(s.final_heading)},
                               {"rms_error_m", JsonSpread(s.rms)},
                               {"truth_to_destination_m", JsonSpread(s.truth_distance)},
                               {"truth_to_destination_rad", JsonSpread(s.truth_heading)},
                               {"mean_nees", JsonSpread(s.nees)},
                               {"corrections", JsonSpread(s.corrections)},
                               {"rejected", JsonSpread(s.rejected)},
                               {"losses", JsonSpread(s.losses)},
                               {"time_lost_s", JsonSpread(s.time_lost)},
                               {"recoveries", JsonSpread(s.recoveries)},
                               {"ended_lost", s.ended_lost},
                               {"push_found_s", JsonSpread(s.push_found)},
                               {"push_never_found", s.push_never},
                               {"total_cycles", s.cycles},
                               {"seconds", t.seconds},
                               {"cycles_per_second", PerSecond(cycles, t.seconds)},
                               {"cpu_seconds", t.cpu_seconds},
                               {"cycles_per_cpu_second", PerSecond(cycles, t.cpu_seconds)},
                               {"simulated_seconds", s.simulated},
                               {"real_time_factor_per_cpu", PerSecond(s.simulated, t.cpu_seconds)}};
  std::fputs((json::Dump(summary) + "\n").c_str(), stdout);
}

void PrintPerRun(const std::vector<RunResult>& results) {
  std::printf("%10s %7s %7s %8s %9s %9s %8s %8s %6s %6s %8s %9s %5s\n", "seed", "stopped",
              "cycles", "time_s", "final_m", "head_deg", "rms_m", "nees", "corr", "rej", "dest_m",
              "dest_deg", "lost");
  for (const RunResult& r : results) {
    std::printf("%10u %7s %7ld %8s %9s %9s %8s %8s %6ld %6ld %8s %9s %5d%s%s\n", r.seed,
                r.stopped ? "yes" : "no", r.cycles, Num(r.time).c_str(),
                Num(r.final_distance).c_str(), Num(r.final_heading * kRadToDeg).c_str(),
                Num(r.rms_error).c_str(), Num(r.mean_nees).c_str(), r.corrections, r.rejected,
                Num(r.truth_to_destination).c_str(),
                Num(r.truth_to_destination_heading * kRadToDeg).c_str(), r.losses,
                r.errors ? "  error: " : "", r.errors ? r.last_error.c_str() : "");
  }
  std::printf("\n");
}

void PrintFailures(const Options& o, const Summary& s) {
  std::printf("did not reach Stop: seeds");
  for (size_t i = 0; i < s.failed.size() && i < 50; ++i) std::printf(" %u", s.failed[i]);
  if (s.failed.size() > 50) std::printf(" ... (%zu in all)", s.failed.size());
  std::printf("\n");
  // Why, run by run (the per-run table says it too when it is shown).
  std::printf("\nfailed runs (%zu):\n", s.failed_runs.size());
  for (size_t i = 0; i < s.failed_runs.size() && i < kFailedListed; ++i)
    std::printf("  seed %u: %s\n", s.failed_runs[i]->seed,
                FailureText(*s.failed_runs[i], o.run.max_time).c_str());
  if (s.failed_runs.size() > kFailedListed)
    std::printf("  ... and %zu more (--json lists every one)\n",
                s.failed_runs.size() - kFailedListed);
}

void PrintTable(const Options& o, const std::vector<RunResult>& results, const Summary& s,
                const Timing& t) {
  if (o.per_run) PrintPerRun(results);
  std::printf("runs %d, reached Stop %ld (%s%%), seeds %u..%u, %d job(s)\n\n", o.runs, s.stopped,
              Num(100.0 * static_cast<double>(s.stopped) / o.runs).c_str(), o.seed,
              o.seed + static_cast<uint32_t>(o.runs - 1), o.jobs);
  std::printf("| %-28s | %10s | %10s | %10s | %10s |\n", "", "mean", "median", "p95", "worst");
  std::printf("|%s|%s|%s|%s|%s|\n", std::string(30, '-').c_str(), std::string(12, '-').c_str(),
              std::string(12, '-').c_str(), std::string(12, '-').c_str(),
              std::string(12, '-').c_str());
  const auto row = [](const char* name, const Spread& x, double scale = 1) {
    std::printf("| %-28s | %10s | %10s | %10s | %10s |\n", name, Num(x.mean * scale).c_str(),
                Num(x.p50 * scale).c_str(), Num(x.p95 * scale).c_str(), Num(x.max * scale).c_str());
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
  if (!s.failed.empty()) PrintFailures(o, s);
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = Parse(argc, argv);
  std::FILE* trajectory = CheckOutputs(o);
  std::vector<RunResult> results;
  Timing timing;
  std::string error;
  if (!RunBatch(o, &results, &timing, &error)) {
    if (trajectory) std::fclose(trajectory);
    std::fprintf(stderr, "pellox-sim: %s; the batch stopped there\n", error.c_str());
    return 2;
  }
  if (!o.record.empty() && !results[0].record_error.empty()) {
    if (trajectory) std::fclose(trajectory);
    std::fprintf(stderr, "pellox-sim: %s\n", results[0].record_error.c_str());
    return 2;
  }
  if (trajectory && !WriteTrajectory(trajectory, o.trajectory, results[0].trajectory, &error)) {
    std::fprintf(stderr, "pellox-sim: %s\n", error.c_str());
    return 2;
  }
  const Summary summary = Summarize(o, results);
  if (o.json)
    PrintJson(o, summary, timing);
  else
    PrintTable(o, results, summary, timing);
  return summary.failed.empty() ? 0 : 1;
}
