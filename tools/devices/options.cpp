/*
 * Builds the emulator's options from the command line, and reads and writes the window's INI file
 * so that both programs describe the same robot. Parsing starts from the default world, registers
 * options whose handlers write straight into one CommandLine, runs them, then checks what only the
 * finished set can tell, such as a start inside the room. The handlers hold references into that
 * CommandLine, so it has to stay in place until parsing is over. INI boxes pass through one table
 * of names, targets and scales, which ties the file's units to the world's.
 */
#include "tools/devices/options.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "common/geometry.h"
#include "settings/ini_text.h"
#include "common/numtext.h"
#include "common/state.h"
#include "settings/first_run.h"
#include "settings/settings_table.h"
#include "lidar/lidar_link.h"
#include "tools/cli/cli_options.h"

namespace pellox::devices {

namespace {

// Cuts blanks and line ends at both ends only: " 1.5 \r" gives "1.5", while text made of blanks
// alone gives an empty string.
std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

}  // namespace

// Starts from three fallback posts and replaces them one coordinate at a time, so a box that is
// absent from the first-run set, or whose text is not a number, leaves that single coordinate at
// its fallback.
WorldConfig DefaultWorld() {
  WorldConfig w;
  // Without first-run beacons: around the first run's path from (0, 0, 0°) to (1 m,
  // 0.5 m, 90°).
  w.posts = {Post{-0.5, 1.5, 0.03}, Post{2.5, 1.5, 0.03}, Post{1, -1.5, 0.03}};
  // The first index is the post, the second the axis (0 is x, 1 is y); the assignment below relies
  // on this layout.
  const char* keys[3][2] = {
      {"Beacon1_X", "Beacon1_Y"}, {"Beacon2_X", "Beacon2_Y"}, {"Beacon3_X", "Beacon3_Y"}};
  for (const BoxText& b : FirstRunDefaults()) {
    for (int i = 0; i < 3; ++i) {
      for (int k = 0; k < 2; ++k) {
        if (std::string(b.box) != keys[i][k]) continue;
        double v = 0;
        if (TryStrToFloat(b.text, v)) (k == 0 ? w.posts[i].x : w.posts[i].y) = v;
      }
    }
  }
  return w;
}

// Composes the whole text in memory before opening the file, then writes it in one go. The world's
// boxes use the section and the "_Text" keys that ReadConfigIni looks up, so the beacons, geometry
// and start pose can be read back; the room and the post radius have no key here. Throws
// std::runtime_error with the system's reason when the file cannot be written.
void WriteWindowConfig(const std::string& path, const DeviceOptions& o) {
  std::ostringstream f;
  const WorldConfig& w = o.world;
  auto num = [](double v) { return FloatToStr(v); };
  f << "[Main]\n";
  for (const BoxText& b : FirstRunDefaults()) {
    const std::string box = b.box;
    // rfind with position 0 is a prefix test. Without this skip the beacons and the offset would
    // stand in the file twice, once with the first-run text and once with this world's value.
    if (box.rfind("Beacon", 0) == 0 || box == "Edit_OffsetAng") continue;  // written below
    f << box << "_Text=" << b.text << "\n";
  }
  for (int i = 0; i < 3; ++i) {
    f << "Beacon" << i + 1 << "_X_Text=" << num(w.posts[i].x) << "\n";
    f << "Beacon" << i + 1 << "_Y_Text=" << num(w.posts[i].y) << "\n";
  }
  // The start heading is radians in the world and degrees in the box, so pi/2 is written as 90.
  // The offset angle is already in degrees and goes out unscaled, as it comes in through
  // ForEachWorldBox.
  f << "Ed_TicksToMeters_Text=" << num(w.ToMetres) << "\n"
    << "Ed_WheelDistance_Text=" << num(w.WheelDist) << "\n"
    << "Edit_OffsetAng_Text=" << num(w.OffsetAng) << "\n"
    << "Edit_Xini_Text=" << num(w.start(0)) << "\n"
    << "Edit_Yini_Text=" << num(w.start(1)) << "\n"
    << "Edit_Thetaini_Text=" << num(w.start(2) * kRadToDeg) << "\n";
  // Without a link folder the ports are named relative to the current directory, as in ./ttyBOARD.
  // The two file names must stay those of the links the emulator makes.
  const std::string dir = o.link_dir.empty() ? std::string(".") : o.link_dir;
  f << "EditSerialName_Text=" << dir << "/ttySCANNER\n"
    << "EditSerialMotorsName_Text=" << dir << "/ttyBOARD\n"
    << "CB_AutoOpen_Checked=True\n";
  // The newer check boxes as a new set-up has them.
  for (Switch sw : NewSetupSwitches()) f << settings::Of(sw).Key() << "=True\n";
  f << "CB_ControlMode_ItemIndex=1\n"
    << "PageControl_ActivePage=FMain.TabSheet3\n";
  // Whole or not at all: a file cut by a full disk is taken away.
  const std::string text = f.str();
  std::FILE* out = std::fopen(path.c_str(), "w");
  if (!out) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
  // Cleared so that a reason found after the write belongs to the write and not to an earlier
  // call.
  errno = 0;
  // fwrite may only fill the stream's buffer; the flush pushes the bytes out here, so that a full
  // disk is noticed while the reason can still be kept.
  const bool wrote =
      std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0;
  // Kept now because fclose below may change errno.
  const int write_errno = errno;
  // fclose stands first so that it runs even after a failed write; with the operands swapped, a
  // failed write would skip it and leave the stream open.
  if (std::fclose(out) == 0 && wrote) return;
  // When the write went well, the failure is that of fclose and errno is its own; otherwise the
  // kept value is the first cause.
  const std::string why = std::strerror(wrote ? errno : write_errno);
  std::error_code ec;
  // The test spares a target such as a device node, which must not be deleted because a write to
  // it failed. The error_code overloads do not throw on a file system error, so the write's own
  // reason is still the one reported.
  if (std::filesystem::is_regular_file(path, ec)) std::filesystem::remove(path, ec);
  throw std::runtime_error("cannot write " + path + ": " + why);
}

// Overwrites only the boxes the file has; a missing key leaves the value already in `w`. Boxes are
// stored one by one, so when a bad one throws, those before it have already been changed.
void ReadConfigIni(const std::string& path, WorldConfig& w) {
  // The window's reader and limits: a regular file of at most 1 MB, its INI grammar.
  std::string error;
  std::string text;
  // This first read serves only to give a missing file its own message; its other outcomes are
  // passed over, because Load reads the path again and reports its error.
  if (ini::ReadSettingsFile(path, &text, &error) == ini::ReadStatus::kMissing)
    throw std::runtime_error("cannot read " + path + ": no such file");
  ini::IniText config;
  if (!config.Load(path, &error)) throw std::runtime_error(error);
  ForEachWorldBox(w, [&](const char* box, double& target, double scale) {
    const std::string key = std::string(box) + "_Text";
    if (const auto v = config.Value("Main", key)) {
      const std::string text = Trim(*v);
      const double value = cli::Number(path + ", " + key, text);
      // The range is checked on the number as it stands in the file, before scaling: a heading of
      // 90 is judged as 90 degrees and then stored as about 1.5708 rad.
      CheckWorldBox(path + ", " + key, box, value, text);
      target = value * scale;
    }
  });
}

// Throws only when the table has a row for the box and that row's rule objects to the value; a box
// without a row passes. `what` opens the message, so the caller puts the file and key there.
void CheckWorldBox(const std::string& what, const char* box, double value,
                   const std::string& text) {
  // The window's ranges (the settings table), as the robot's own numbers.
  if (const settings::Setting* row = settings::Find(box))
    if (const auto rule = settings::RangeRule(*row, value))
      throw cli::BadOption(what + ": " + *rule + ", not \"" + text + "\"");
}

// The one table tying box names to fields of the world. `scale` turns the box's unit into the
// field's, and only the heading needs one. The order is also the order of checking, so with
// several bad boxes ReadConfigIni reports the first in this list.
void ForEachWorldBox(WorldConfig& w,
                     const std::function<void(const char* box, double& target, double scale)>& f) {
  f("Beacon1_X", w.posts[0].x, 1);
  f("Beacon1_Y", w.posts[0].y, 1);
  f("Beacon2_X", w.posts[1].x, 1);
  f("Beacon2_Y", w.posts[1].y, 1);
  f("Beacon3_X", w.posts[2].x, 1);
  f("Beacon3_Y", w.posts[2].y, 1);
  f("Ed_TicksToMeters", w.ToMetres, 1);
  f("Ed_WheelDistance", w.WheelDist, 1);
  f("Edit_OffsetAng", w.OffsetAng, 1);
  f("Edit_Xini", w.start(0), 1);
  f("Edit_Yini", w.start(1), 1);
  f("Edit_Thetaini", w.start(2), kDegToRad);
}

// Registers the options on `app` and returns their names in order of registration. The handlers
// and the final check run during parsing, after this has returned, so `app`, `r` and `pushes` must
// still be alive then. It takes the app's single final callback: a caller that sets another
// afterwards would lose the check of options against the world's kind.
std::vector<std::string> AddWorldOptions(CLI::App& app, const std::string& group,
                                         const std::string& prefix, RealismOptions& r,
                                         std::vector<Push>& pushes,
                                         const std::vector<std::string>& ideal_only) {
  std::vector<std::string> names;
  // Registers and records in one step, because the final check below finds the realistic options
  // by their position in `names`.
  const auto value = [&](const std::string& name, const std::string& value_name,
                         const std::string& help, std::function<void(const std::string&)> take,
                         bool in_order = false) {
    cli::Value(app, name, value_name, prefix + help, std::move(take), in_order)->group(group);
    names.push_back(name);
  };
  // A percentage from 0 to `hi`, kept as a fraction.
  const auto percent = [](const std::string& name, double& target, double hi) {
    // The name and limit are copied since the handler outlives this call; only the target is a
    // reference. The limit applies to the percentage as typed: 3 is checked against 20, then
    // stored as 0.03.
    return
        [name, &target, hi](const std::string& v) { target = cli::Number(name, v, 0, hi) / 100; };
  };
  // Has to stay the first one registered: the final check starts at index 1 to leave it out, and
  // would otherwise refuse --world ideal itself.
  value("--world", "KIND",
        "realistic (default): a robot that differs from its parameters,\n"
        "  drawn per seed as the options below say; ideal: the parameters\n"
        "  exactly, with only --slip, --encoder-noise, --range-noise",
        [&r](const std::string& v) {
          if (v != "realistic" && v != "ideal")
            throw cli::BadOption("--world takes realistic or ideal, not \"" + v + "\"");
          r.kind = v == "ideal" ? WorldKind::kIdeal : WorldKind::kRealistic;
        });
  value("--wheel-error", "PCT",
        "each wheel's effective radius within ±PCT % of\n"
        "  nominal, per seed, 0 to 20 (3)",
        percent("--wheel-error", r.wheel_error, 20));
  value("--base-error", "PCT", "the wheel base within ±PCT %, per seed, 0 to 20 (3)",
        percent("--base-error", r.base_error, 20));
  value("--placement", "M,DEG",
        "placed by hand: the true start within ±M m in x and y\n"
        "  and ±DEG° of the typed pose (the program is told the typed\n"
        "  one), M 0 to 1, DEG 0 to 180 (0.03,3)",
        [&r](const std::string& v) {
          // The pair is split first, then each part is read again with its own limits. The angle
          // stays in degrees here, unlike that of --push.
          std::vector<std::string> texts;
          cli::Numbers("--placement", v, 2, "M,DEG", &texts);
          r.placement_m = cli::Number("--placement", texts[0], 0, 1);
          r.placement_deg = cli::Number("--placement", texts[1], 0, 180);
        });
  value("--slip-sd", "PCT",
        "each wheel's slip per report, standard deviation in %\n"
        "  around --slip, 0 to 20 (2)",
        percent("--slip-sd", r.slip_sd, 20));
  value("--encoder-jitter", "MS",
        "the encoder counts are whole counts of the wheel's turn,\n"
        "  read within ±MS ms of the report, 0 to 10 (5): a turning\n"
        "  wheel's reading is now and then one count off its turn",
        [&r](const std::string& v) {
          // Typed in milliseconds, kept in seconds: 5 becomes 0.005.
          r.encoder_jitter_s = cli::Number("--encoder-jitter", v, 0, 10) / 1000;
        });
  value("--rev-hz-range", "LO,HI",
        "the scanner's revolutions per second, drawn per seed\n"
        "  in LO..HI, 0 < LO <= HI <= 20 (6.5,7.5)",
        [&r](const std::string& v) {
          std::vector<std::string> texts;
          cli::Numbers("--rev-hz-range", v, 2, "LO,HI", &texts);
          // The last argument shuts out the lower limit, so a rate of 0 is refused. LO equal to HI
          // is accepted and leaves the draw a single value.
          const double lo = cli::Number("--rev-hz-range", texts[0], 0, 20, true);
          const double hi = cli::Number("--rev-hz-range", texts[1], 0, 20, true);
          if (lo > hi)
            throw cli::BadOption("--rev-hz-range: LO must not be above HI, not \"" + v + "\"");
          r.rev_hz_lo = lo;
          r.rev_hz_hi = hi;
        });
  value("--rev-drift", "PCT", "the scanner's rate drifts by ±PCT % over 40 s, 0 to 20 (1)",
        percent("--rev-drift", r.rev_drift, 20));
  value("--spin-up", "S",
        "seconds from the scanner's start command to its first\n"
        "  packet, 0 to 10 (1)",
        [&r](const std::string& v) { r.spin_up_s = cli::Number("--spin-up", v, 0, 10); });
  value("--stray", "P", "probability per sample of a stray return at any range (0.005)",
        [&r](const std::string& v) { r.stray = cli::Number("--stray", v, 0, 1); });
  value("--usb-flush", "MS,BYTES",
        "the scanner's USB-serial adapter hands its bytes over\n"
        "  every MS ms or when BYTES wait, MS 0 to 1000 (0: no adapter),\n"
        "  BYTES 1 to 4096 (16,62)",
        [&r](const std::string& v) {
          std::vector<std::string> texts;
          cli::Numbers("--usb-flush", v, 2, "MS,BYTES", &texts);
          r.usb_flush_s = cli::Number("--usb-flush", texts[0], 0, 1000) / 1000;
          r.usb_bytes = static_cast<int>(cli::Whole("--usb-flush", texts[1], 1, 4096));
        });
  // Marks the end of the realistic world's options. One registered above this line is refused with
  // --world ideal; one below it, as --push, is allowed in both worlds.
  const size_t realistic_only = names.size();
  value(
      "--push", "T,DX,DY,DEG",
      "a push by hand, T s after motion starts (the first wheel\n"
      "  frame not 0): the true pose moves by DX, DY m and DEG°, the\n"
      "  encoders see nothing; may be repeated; either world",
      [&pushes](const std::string& v) {
        const auto p = cli::Numbers("--push", v, 4, "T,DX,DY,DEG");
        // Written as a negated comparison so that a NaN would be refused too.
        if (!(p[0] >= 0)) throw cli::BadOption("--push: T must not be negative, not \"" + v + "\"");
        // Appends, so each further --push adds to the list instead of replacing the one before.
        // The angle is turned into radians here.
        pushes.push_back(Push{p[0], p[1], p[2], p[3] * kDegToRad});
      },
      /*in_order=*/true);
  // Which options fit the world is known once the whole line is read.
  app.final_callback([&app, &r, names, realistic_only, ideal_only] {
    for (size_t i = 1; i < realistic_only; ++i)
      if (r.kind == WorldKind::kIdeal && app.count(names[i]) > 0)
        throw cli::BadOption(names[i] + " is for the realistic world, not --world ideal");
    // These names belong to the caller, who may define them after this call or not at all; the
    // no-throw lookup comes first because count() throws for an option the app does not know.
    for (const std::string& name : ideal_only)
      if (r.kind == WorldKind::kRealistic && app.get_option_no_throw(name) && app.count(name) > 0)
        throw cli::BadOption(name + " is for --world ideal (the realistic world draws its own)");
  });
  return names;
}

namespace {

constexpr const char* kDescription =
    R"(pellox-devices: the robot without hardware. Emulates the motor board and the laser
scanner on two pseudo-terminals and plays a robot in a room: open the printed device paths
(or the links of --link-dir) in Pellox as the motor and scanner ports.)";

constexpr const char* kFooter =
    R"(The realistic world is the default: each seed draws the wheels' radii and base, where
the robot was put down and the scanner's rate (printed at start), each report the wheels'
slip and the counters' reading moment. --world ideal is the parameters exactly, with only
--slip, --encoder-noise and --range-noise; --slip 1 --encoder-noise 0 --range-noise 0 make
it exact.

Signals: SIGUSR1 unplugs or plugs in the board, SIGUSR2 the scanner; SIGINT/SIGTERM end it.)";

// The options on `app`, each writing into `c` once the command line is read (--config first,
// as it is the first defined). Their texts make the --help.
void Describe(CLI::App& app, CommandLine& c) {
  // Short names for parts of `c`. Handlers that capture them by reference refer to the objects
  // inside `c`, which outlive this function, and not to these local names.
  WorldConfig& w = c.options.world;
  BoardOptions& board = c.options.board;
  ScannerOptions& scanner = c.options.scanner;
  std::string group;
  // Reads `group` at the moment of each call, so an assignment to it below applies to the options
  // registered after it, up to the next assignment.
  const auto value = [&](const std::string& name, const std::string& value_name,
                         const std::string& help, std::function<void(const std::string&)> take) {
    cli::Value(app, name, value_name, help, std::move(take))->group(group);
  };
  // A number from lo to hi (above lo when `above_lo`), times `scale`.
  const auto number = [](const std::string& name, double& target, double lo, double hi,
                         bool above_lo = false, double scale = 1) {
    // Limits are in the unit the user types and the scale comes after the check: --period 50
    // passes 1 to 60000 and is stored as 0.05 s.
    return [name, &target, lo, hi, above_lo, scale](const std::string& v) {
      target = cli::Number(name, v, lo, hi, above_lo) * scale;
    };
  };
  const double kInf = std::numeric_limits<double>::infinity();
  const auto positive = [&](const std::string& name, double& target, double scale = 1) {
    return number(name, target, 0, kInf, true, scale);
  };
  const auto non_negative = [&](const std::string& name, double& target) {
    return number(name, target, 0, kInf);
  };
  const auto probability = [](const std::string& name, double& target) {
    return [name, &target](const std::string& v) {
      const double p = cli::Number(name, v);
      // The negated form also refuses a NaN, for which both comparisons are false.
      if (!(p >= 0 && p <= 1))
        throw cli::BadOption(name + ": a probability lies in 0..1, not \"" + v + "\"");
      target = p;
    };
  };
  const auto whole = [](const std::string& name, auto& target, int64_t lo, int64_t hi) {
    return [name, &target, lo, hi](const std::string& v) {
      // The cast to the target's own type is silent about overflow, so `hi` has to fit that type;
      // the seed's limit, for instance, is the largest uint32_t.
      target = static_cast<std::remove_reference_t<decltype(target)>>(cli::Whole(name, v, lo, hi));
    };
  };

  group = "World and robot (defaults: the first-run parameters; --config first, then the others)";
  value("--config", "FILE",
        "read beacons, Meters/tick, Wheel Dist., Offset Ang. and the initial\n"
        "pose (Edit_Xini, Edit_Yini, Edit_Thetaini) from Pellox's config.ini",
        [&c](const std::string& v) {
          ReadConfigIni(v, c.options.world);
          // Kept for ParseCommandLine, which compares the output paths with it.
          c.config = v;
        });
  for (int i = 0; i < 3; ++i) {
    const std::string name = "--beacon" + std::to_string(i + 1);
    // The init-capture binds each handler to its own post; capturing the loop variable by
    // reference would leave it dangling by the time the handlers run. Only x and y are written, so
    // the radius from --post-radius survives in either order.
    value(name, "X,Y", i == 0 ? "beacon posts' centres in metres (also --beacon2, --beacon3)" : "",
          [name, &p = w.posts[static_cast<size_t>(i)]](const std::string& v) {
            const auto xy = cli::Numbers(name, v, 2, "X,Y");
            p.x = xy[0];
            p.y = xy[1];
          });
    // An empty group hides the option from the help while it still parses.
    if (i > 0) app.get_option(name)->group("");  // told with --beacon1
  }
  value("--post-radius", "R", "radius of the beacon posts in metres, above 0 (0.03)",
        [&w](const std::string& v) {
          const double r =
              cli::Number("--post-radius", v, 0, std::numeric_limits<double>::infinity(), true);
          for (Post& p : w.posts) p.r = r;
        });
  value("--room", "XMIN,YMIN,XMAX,YMAX", "the room's walls in metres (-1,-1,2.5,2)",
        [&w](const std::string& v) {
          const auto r = cli::Numbers("--room", v, 4, "XMIN,YMIN,XMAX,YMAX");
          // Equal limits are refused as well, since a room without width or depth has no inside
          // for the start.
          if (!(r[0] < r[2] && r[1] < r[3]))
            throw cli::BadOption("--room: XMIN,YMIN,XMAX,YMAX with XMIN < XMAX and YMIN < YMAX");
          // Typed as both minima, then both maxima, but handed on axis by axis: -1,-1,2.5,2
          // becomes -1, 2.5, -1, 2.
          w.room = Room{r[0], r[2], r[1], r[3]};
        });
  value("--meters-per-tick", "M", "metres per encoder tick, above 0 (0.04105)",
        positive("--meters-per-tick", w.ToMetres));
  value("--wheel-dist", "M", "wheel distance in metres, above 0 (0.188)",
        positive("--wheel-dist", w.WheelDist));
  value("--offset-ang", "DEG", "the scanner's \"Offset Ang.\" (0)",
        number("--offset-ang", w.OffsetAng, -kInf, kInf));
  value("--start", "X,Y,DEG", "true start pose (0,0,0), inside the room",
        [&w](const std::string& v) {
          const auto s = cli::Numbers("--start", v, 3, "X,Y,DEG");
          // Not compared with the room yet: --room or --config may still change either one, so
          // ParseCommandLine does that once all is read.
          w.start = Pose3(s[0], s[1], s[2] * kDegToRad);
        });
  value("--seed", "N", "seed of the noise generator, a whole number 0..4294967295 (5489)",
        whole("--seed", c.options.seed, 0, UINT32_MAX));

  group = "The world's draws (every one from --seed)";
  // The two names passed here are registered further down, which works because they are looked up
  // only after the whole line has been read.
  AddWorldOptions(app, group, "", c.options.realism, c.options.pushes,
                  {"--encoder-noise", "--rev-hz"});

  group = "Motor board";
  value("--period", "MS", "report period in milliseconds, 1 to 60000 (50)",
        number("--period", board.period_s, 1, 60000, false, 0.001));
  value("--slip", "F",
        "ground travel per wheel tick turned, the mean (0.98: 2 % slip;\n"
        "1 = none)",
        non_negative("--slip", board.slip));
  value("--encoder-noise", "T",
        "ideal world: encoder noise, standard deviation in ticks per report\n"
        "and wheel (0.03: about 0.01 rad of heading per report; 0 = exact)",
        non_negative("--encoder-noise", board.encoder_noise));
  // Negative means never in DeviceOptions, and that cannot be typed here; leaving the option out
  // is the way to keep the board reporting. 0 is accepted.
  value("--silence-after", "S", "stop reporting S seconds of reports after start",
        non_negative("--silence-after", c.options.silence_after));
  cli::Flag(app, "--only-left", "hostile: report the left encoder only (\"l\", never \"r\")",
            board.only_left)
      ->group(group);
  value("--count-jump", "T",
        "hostile: both encoder counts jump by T ticks at every report\n"
        "(a whole number 0..2147483647)",
        whole("--count-jump", board.count_jump, 0, INT32_MAX));

  group = "Scanner (128000 baud, paced to 12.8 kB/s)";
  value("--rev-hz", "HZ", "ideal world: revolutions per second, above 0 (7)",
        positive("--rev-hz", scanner.rev_hz));
  value("--samples", "N",
        "samples per revolution, 0..4096 (0: as many as the wire carries; the\n"
        "decoder's revolution holds 4096)",
        whole("--samples", scanner.samples, 0, kScanCapacity));
  value("--per-packet", "N", "samples per packet, 1..128 (40)",
        whole("--per-packet", scanner.per_packet, 1, kMaxPacketSamples));
  // Stays in millimetres, while --max-range just below is in metres.
  value("--range-noise", "MM", "range noise, standard deviation in millimetres (10; 0 = exact)",
        non_negative("--range-noise", scanner.range_noise));
  value("--max-range", "M", "farthest return in metres, above 0 (8)",
        positive("--max-range", scanner.max_range));
  value("--junk", "P", "probability per packet of junk bytes before it",
        probability("--junk", scanner.junk));
  value("--truncate", "P", "probability that a packet is cut short",
        probability("--truncate", scanner.truncate));
  value("--oversize", "P", "probability that a packet announces more than 128 samples",
        probability("--oversize", scanner.oversize));
  value("--burst", "N", "N extra revolutions every second, far above the wire rate",
        whole("--burst", scanner.burst, 0, INT32_MAX));

  group = "Output";
  value("--link-dir", "DIR", "make the links DIR/ttyBOARD and DIR/ttySCANNER",
        [&c](const std::string& v) { c.options.link_dir = v; });
  // Only stores the path. The caller writes the file after parsing, so it reflects every option
  // whatever its place on the line.
  value("--write-config", "FILE",
        "write a config.ini for Pellox that matches this robot (first-run\n"
        "set, beacons, geometry, ports on the links opened at start,\n"
        "go-to-pose mode) and end",
        [&c](const std::string& v) { c.write_config = v; });
  value("--truth", "FILE", "write the true pose, \"time_s,x_m,y_m,theta_rad\", one line per report",
        [&c](const std::string& v) { c.options.truth_path = v; });
  cli::Flag(app, "--no-status", "no live status line on standard error", c.status, false)
      ->group(group);

  group = "Ending with another program";
  // Starts at 1 because main watches a parent only when the number is above 0.
  value("--parent-pid", "PID",
        "end (as on SIGTERM, links removed) when the process PID, which\n"
        "must be this program's parent, ends, however it ends (kill -9\n"
        "included); a script that starts the emulator passes its own $$",
        whole("--parent-pid", c.parent_pid, 1, INT32_MAX));

  app.footer(kFooter);
  cli::Setup(app, "pellox-devices [options]", "Output", 24);
}

}  // namespace

// Fills in the defaults first, so that the handlers overwrite them and whatever is not given keeps
// its default. Throws on input that does not hold together; main turns that into exit code 2.
CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine c;
  c.options.world = DefaultWorld();
  CLI::App app{kDescription, "pellox-devices"};
  Describe(app, c);
  const cli::Outcome outcome = cli::Parse(app, args);
  c.help = outcome == cli::Outcome::kHelp;
  c.version = outcome == cli::Outcome::kVersion;
  // Leaves before the checks below, so help and version are answered without judging the start or
  // the files.
  if (c.help || c.version) return c;
  const Pose3& s = c.options.world.start;
  const Room& r = c.options.world.room;
  // The comparisons are strict, so a start on a wall is refused: with the default room, x = 2.5
  // fails and x = 2.4 passes.
  if (!(s(0) > r.xmin && s(0) < r.xmax && s(1) > r.ymin && s(1) < r.ymax))
    throw std::runtime_error("the robot's start lies outside the room (see --room, --start)");
  // An output opened for writing would empty the config file before anyone read it again.
  for (const auto& [option, path] :
       {std::pair<const char*, const std::string&>{"--write-config", c.write_config},
        {"--truth", c.options.truth_path}}) {
    std::error_code ec;
    // equivalent() compares the files themselves and not their spelling, so a symlink or another
    // relative path to the config is caught too. An output that does not exist yet cannot be the
    // input, and exists() rules it out first.
    if (!path.empty() && !c.config.empty() && std::filesystem::exists(path, ec) &&
        std::filesystem::equivalent(path, c.config, ec))
      throw std::runtime_error(std::string(option) + " " + path + " is the input " + c.config);
  }
  return c;
}

// A narrower form of ParseCommandLine: `help` is also true for a version request, `write_config`
// may be null, and the config path and parent process are not passed on.
DeviceOptions ParseOptions(const std::vector<std::string>& args, bool& help, bool& status,
                           std::string* write_config) {
  const CommandLine c = ParseCommandLine(args);
  help = c.help || c.version;
  status = c.status;
  if (write_config) *write_config = c.write_config;
  return c.options;
}

// Describes the options on a throwaway CommandLine that merely gives the handlers something to
// refer to; nothing is parsed, so none of them runs. The defaults shown are typed into the help
// texts, so a changed default has to be changed there as well.
std::string Usage() {
  CommandLine c;
  CLI::App app{kDescription, "pellox-devices"};
  Describe(app, c);
  return app.help();
}

}  // namespace pellox::devices
