#pragma once
// The emulated robot in simulated time, in process: the world, the seeded noise, the board
// and the scanner of pellox-devices, and their lines' pacing (DeviceLines), stepped from one
// event to the next. Takes the program's bytes for each device and returns what each device
// put on its line and when. Limits: no ports, threads or clocks; deterministic per seed;
// unplugging and the silence option are pellox-devices' own.
#include <string>
#include <string_view>

#include "sim/noise.h"
#include "tools/devices/board.h"
#include "tools/devices/device_lines.h"
#include "tools/devices/devices.h"
#include "tools/devices/scanner.h"

namespace pellox::devices {

// What the devices put on their lines at one instant.
struct LineOutput {
  double t = 0;         // s of simulated time since the robot was made
  std::string board;    // bytes to the program's motor port (whole reports)
  std::string scanner;  // bytes to the program's scanner port
};

class EmulatedRobot {
 public:
  // The world is drawn from the options' kind and seed (Realize). The scanner's line is
  // delivered as its USB-serial adapter hands it over, or without one (the ideal world) in
  // chunks every `chunk_s` s (what a serial port hands over at a time: 2 ms carries about
  // 26 bytes at 12800 bytes/s).
  explicit EmulatedRobot(const DeviceOptions& options, double chunk_s = 0.002);

  // The program's bytes, in any chunking, taken at the current time.
  void ToBoard(std::string_view bytes) { board_.FromHost(bytes); }
  void ToScanner(std::string_view bytes) { scanner_.FromHost(bytes); }

  // Advances to the next instant something goes on a line (a report, a chunk of the
  // scanner's bytes) and returns it.
  LineOutput Step();

  double Time() const { return now_; }  // s
  const Pose3& Truth() const { return board_.Truth(); }
  Pose3 TruthAt(double t) const { return lines_.TruthAt(t); }
  const BoardEmulator& Board() const { return board_; }
  // What the seed drew, and the options as the world made them (Realize).
  const DrawnWorld& Drawn() const { return drawn_; }
  const DeviceOptions& Options() const { return opt_; }
  const ScannerEmulator& Scanner() const { return scanner_; }

 private:
  DeviceOptions opt_;
  DrawnWorld drawn_;
  NoiseGenerator noise_;
  BoardEmulator board_;
  ScannerEmulator scanner_;
  DeviceLines lines_;
  double chunk_s_;
  double now_ = 0;
  double next_chunk_ = 0;  // s
};

}  // namespace pellox::devices
