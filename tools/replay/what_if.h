#pragma once
// What-if replay: a real-robot or emulated recording's port bytes through the decoders, the
// scan processing and the estimator with changed settings. The robot's motion is the
// recorded one (its encoder reports); the commands computed are sent nowhere and compared
// with those of the unchanged run, which reproduces the recording. Figures of both runs:
// corrections accepted and rejected, the normalized innovation squared (NIS) of the
// corrections, and the estimate's error where the recording carries a truth.
// Limits: a simulation recording is refused (its robot moves by the commands, so another
// setting would need another simulated run: pellox-sim does that).
#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "control/cycle_record.h"

namespace pellox {

// χ² with 2 degrees of freedom: 95 % of its values lie below this.
inline constexpr double kChi2Dof2P95 = 5.991464547107979;

// Figures of one run through a recording.
struct RunFigures {
  long cycles = 0;
  long accepted = 0;  // beacon measurements fused
  long rejected = 0;  // measurements looked at and not fused
  long nis_count = 0;
  double nis_sum = 0;
  long nis_inside = 0;  // NIS within the χ² 95 % bound
  long truth_cycles = 0;
  double position_sq = 0, heading_sq = 0;  // sums of squared errors: m², rad²
  double position_max = 0;                 // m
  int losses = 0;                          // times the localization said it was lost
  int recoveries = 0;                      // times it found itself again after a loss

  void Add(const CycleRecord& r, const std::array<double, 3>* truth);
  double NisMean() const;      // NaN without corrections
  double NisInside() const;    // share, 0..1; NaN without corrections
  double PositionRms() const;  // m; NaN without truth
  double HeadingRms() const;   // rad; NaN without truth
};

// How far the re-run's wheel commands are from the unchanged run's, cycle by cycle.
struct CommandFigures {
  long cycles = 0;     // cycles compared
  long differing = 0;  // cycles whose left or right command differs
  double max_abs = 0;  // ticks/cycle, the largest difference of one wheel
  double sum_sq = 0;   // of both wheels' differences
  // One cycle's wheel commands (left, right; ticks/cycle) against the recorded run's.
  void Add(const std::array<double, 2>& was, const std::array<double, 2>& now);
  double Rms() const;  // ticks/cycle over both wheels of every cycle compared
};

struct WhatIfResult {
  RunFigures recorded, rerun;
  CommandFigures commands;
  bool has_truth = false;
  long errors = 0;         // errors the core reported in the re-run
  std::string last_error;  // the last of them
  std::string damage;      // "" or where a damaged recording stopped
};

class WhatIf {
 public:
  // Checks the recording: false with `error` when it is no recording or a simulation one.
  // Reads the truth it carries. `sets` are applied in order, a later one winning.
  bool Open(const std::string& path, std::vector<std::pair<std::string, std::string>> sets,
            std::string* error);
  // Runs the recording unchanged and with the settings; the re-run's trajectory lines go to
  // `trajectory`.
  WhatIfResult Run(const std::function<void(const std::string&)>& trajectory);

 private:
  const std::array<double, 3>* TruthAt(double time) const;
  // One run through the recording: unchanged (its wheel commands kept), or with the
  // settings (its commands compared with those, its lines to `trajectory`).
  void Pass(bool changed, RunFigures& figures, WhatIfResult& out,
            const std::function<void(const std::string&)>& trajectory);

  std::string path_;
  std::vector<std::pair<std::string, std::string>> sets_;
  std::vector<std::pair<double, std::array<double, 3>>> truth_;  // mission time s → pose
  std::vector<std::array<double, 2>> recorded_commands_;         // per cycle, ticks/cycle
};

}  // namespace pellox

namespace pellox {

// The table "recorded against re-run" for the operator, and the same as one JSON object
// (numbers that do not exist, such as an error without truth, are null).
std::string WhatIfTable(const WhatIfResult& r,
                        const std::vector<std::pair<std::string, std::string>>& sets);
std::string WhatIfJson(const std::string& recording, const WhatIfResult& r,
                       const std::vector<std::pair<std::string, std::string>>& sets);

}  // namespace pellox
