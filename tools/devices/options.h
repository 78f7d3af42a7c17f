#pragma once
// Command line and config.ini of pellox-devices: what the emulated robot and room are.
#include <functional>
#include <string>
#include <vector>

#include "tools/cli/cli_options.h"
#include "tools/devices/devices.h"

namespace pellox::devices {

// The robot's parameters as the window stores them in config.ini (section "Main"): beacon
// positions, metres per tick, wheel distance, the scanner's offset angle and the initial
// pose. Keys that are missing leave `w` as it is. Throws std::runtime_error naming the file
// or the key whose value is not a number.
void ReadConfigIni(const std::string& path, WorldConfig& w);

// The window's boxes that make the emulated world, each with the number it sets and the
// factor from the box's unit (degrees to radians for the initial heading).
void ForEachWorldBox(WorldConfig& w,
                     const std::function<void(const char* box, double& target, double scale)>& f);

// The limits the options put on the world's boxes: Meters/tick and Wheel Dist. above 0 (as
// --meters-per-tick and --wheel-dist), every other box finite. Throws std::runtime_error
// naming `what` (a file and key, or an option) and `text` when `value` is outside them.
void CheckWorldBox(const std::string& what, const char* box, double value, const std::string& text);

// A "Max. dist." (m) that reaches the first-run beacons from anywhere in the default room
// (the design-time 0.95 m reaches none of them).
inline constexpr double kWindowMaxDist = 3.0;

// A config.ini for the window that matches the emulated robot: the first-run parameter set,
// the beacons, Meters/tick, Wheel Dist., Offset Ang. and initial pose of `o`, both ports on
// the links in `o.link_dir` opened at start ("Auto Open"), go-to-pose mode, and the
// "Trajectory" page shown. Throws std::runtime_error when the file cannot be written.
void WriteWindowConfig(const std::string& path, const DeviceOptions& o);

// The first-run beacon positions when the first-run set has them, else posts chosen around
// the first-run destination; and the window's design-time robot geometry.
WorldConfig DefaultWorld();

// The world's options, shared by pellox-devices and pellox-sim (--robot emulated): --world,
// one for each draw of the realistic world, and --push (repeatable), in `group`, their help
// texts after `prefix`. Once the command line is read, an option of the realistic world
// given with --world ideal is refused, and so is one of `ideal_only` given without it.
// Returns the names of the options added.
std::vector<std::string> AddWorldOptions(CLI::App& app, const std::string& group,
                                         const std::string& prefix, RealismOptions& r,
                                         std::vector<Push>& pushes,
                                         const std::vector<std::string>& ideal_only);

// The command line of pellox-devices as read.
struct CommandLine {
  DeviceOptions options;
  bool help = false;         // --help given: nothing else was checked
  bool version = false;      // --version given: nothing else was checked
  bool status = true;        // the live status line (--no-status clears it)
  std::string config;        // --config FILE (empty: not given); never written
  std::string write_config;  // --write-config FILE (empty: not given)
  int parent_pid = 0;        // --parent-pid PID (0: not given)
};

// Reads the arguments (without the program name). `--config` is applied first, then the
// other options. Throws std::runtime_error with a message for the operator that names the
// option and the value: an unknown option, a value that is missing, not a number, not a
// whole number or out of range, a start outside the room, an output (--write-config,
// --truth) that is the --config file.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// ParseCommandLine for the tests and benchmarks: the options, `help` when --help or
// --version was given, `status`, and the path of --write-config (empty when not given).
DeviceOptions ParseOptions(const std::vector<std::string>& args, bool& help, bool& status,
                           std::string* write_config = nullptr);

// The --help text.
std::string Usage();

}  // namespace pellox::devices
