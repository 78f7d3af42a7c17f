#pragma once
// Command line and config.ini of pellox-devices: what the emulated robot and room are.
#include <string>
#include <vector>

#include "tools/devices/devices.h"

namespace pellox::devices {

// The robot's parameters as the window stores them in config.ini (section "Main"): beacon
// positions, metres per tick, wheel distance, the scanner's offset angle and the initial
// pose. Keys that are missing leave `w` as it is. Throws std::runtime_error naming the file
// or the key whose value is not a number.
void ReadConfigIni(const std::string& path, WorldConfig& w);

// Parses the arguments (without the program name). `--config` is applied first, then the
// other options in order. Throws std::runtime_error with a message for the operator.
// Sets `help` when --help was given (nothing else is checked then).
DeviceOptions ParseOptions(const std::vector<std::string>& args, bool& help, bool& status);

// The --help text.
std::string Usage();

}  // namespace pellox::devices
