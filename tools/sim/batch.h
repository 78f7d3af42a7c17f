#pragma once
// Batch runs of the simulated robot: one run per seed through the window's core without a
// window, the error of the estimate against the simulated truth cycle by cycle, and the
// summary of many runs. Runs are independent (each owns its state and noise generator),
// so the results do not depend on how many threads run them.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "control/cycle_record.h"
#include "settings/run_settings.h"
#include "tools/devices/devices.h"

namespace pellox {

// Which robot a run drives: the window's simulation mode, or the real-robot path against the
// emulated board and scanner (pellox-devices' own code) in simulated time.
enum class RobotKind { kSimulated, kEmulated };

struct RunOptions {
  RunSettings settings;
  RobotKind robot = RobotKind::kSimulated;
  // The emulated robot (kEmulated): its world (realistic or ideal, drawn from the run's
  // seed), pushes by hand and imperfections; the room's geometry comes from the settings
  // (beacons, Meters/tick, Wheel Dist., Offset Ang., the typed initial pose).
  devices::RealismOptions realism;
  std::vector<devices::Push> pushes;
  devices::BoardOptions board;
  devices::ScannerOptions scanner;
  double max_time = 60;          // s of mission time before a run is given up
  bool keep_trajectory = false;  // the "textfile.txt" lines
  // Each "textfile.txt" line as it is written, instead of keeping them (a long run's lines
  // never pile up in memory); false (a write failed) ends the run after that cycle.
  std::function<bool(const std::string&)> on_trajectory;
  bool keep_records = false;  // every cycle's record (for CSV files)
  // Records the run into this MCAP file (the window's "Record" format, with the clock in
  // simulated time: µs of mission time, or of the emulated robot's time); "" for none.
  std::string record;
};

// One cycle as the batch keeps it.
struct CycleStats {
  CycleRecord record;
  double error = 0;  // m, |estimated − true position|
  double nees = 0;   // eᵀ P⁻¹ e over x, y (0 where P is not invertible)
};

struct RunResult {
  uint32_t seed = 0;
  bool stopped = false;  // go-to-pose reached "Stop"
  long cycles = 0;
  long good_cycles = 0;         // cycles that ran to their end (the statistics' cycles)
  bool motion_stopped = false;  // the session switched motion off before the run's end
  double time = 0;              // s of mission time at the end
  double final_distance = 0;    // m, estimate vs truth after the last cycle
  double final_heading = 0;     // rad, |wrapped heading difference|
  double simulated_time = 0;    // s the run's world went through (emulated: from the first byte)
  double truth_to_destination = 0;          // m, the true pose at the end vs the destination
  double truth_to_destination_heading = 0;  // rad, |wrapped|
  double rms_error = 0;                     // m, over the run's cycles
  double mean_nees = 0;                     // position, over the cycles where it exists
  long corrections = 0;                     // beacon corrections applied
  long rejected = 0;                        // measurements looked at and not fused
  int losses = 0;                           // times the localization said it was lost
  int recoveries = 0;                       // times it found itself again after a loss
  double time_lost = 0;                     // s spent lost (on the run's tick clock)
  bool lost_at_end = false;                 // the run ended lost
  // With pushes: the slowest push's time until the estimate was again within 5 cm and 5° of
  // the truth (s); −1 when one never was before the run ended.
  double push_found_s = 0;
  long errors = 0;  // errors the window would have reported
  std::string last_error;
  bool abandoned = false;               // on_trajectory failed: the run ended there
  std::string record_error;             // the recording could not be written (it is removed)
  devices::DrawnWorld world;            // what the seed drew (emulated)
  std::string trajectory;               // the trajectory file's text, when kept
  std::vector<CycleStats> cycle_stats;  // when kept
};

// One run with `seed`: the window's start-up, one start of motion, cycles until the
// go-to-pose machine is back in "Stop" (at least one cycle), motion went off, or max_time
// is over. In simulation the timer's cycles; on the emulated robot the board's reports, the
// scanner's chunks and the queued scan processing, as the window's ports deliver them.
RunResult RunOnce(const RunOptions& options, uint32_t seed);

// The emulated world that matches a window's settings: the beacons as posts, the wheel
// geometry, the scanner's offset and the initial pose (texts that are no number keep the
// default world's values).
devices::WorldConfig WorldOf(const RunSettings& settings);

// Mean, median, 95th percentile (nearest rank) and maximum of some values.
struct Spread {
  double mean = 0, p50 = 0, p95 = 0, max = 0;
};
Spread SpreadOf(std::vector<double> values);

}  // namespace pellox
