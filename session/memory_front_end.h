#pragma once
// The session's front end without a window, for pellox-sim, pellox-replay, the benchmarks
// and the tests: the operator's settings held as data, the core's displays and ports in a
// memory console, and every report and motion change kept in order.
// Limits: nothing is shown; queued scans wait until the owner runs them.
#include <functional>
#include <string>
#include <vector>

#include "common/memory_console.h"
#include "session/session.h"

namespace pellox {

class MemoryFrontEnd : public SessionFrontEnd {
 public:
  explicit MemoryFrontEnd(const RunSettings& settings);

  MemoryConsole& Console() { return con_; }

  // SessionFrontEnd.
  RunSettings Settings() const override;
  std::string BoxText(const std::string& box) const override { return settings_.Text(box); }
  void ApplySettings(const RunSettings& s) override;
  void SetSimulation(bool on) override;
  void SetLogToFile(bool on) override;
  void MotionChanged(const MotionState& m) override { motion = m; }
  void Report(const std::string& message, const std::string& box) override {
    reports.push_back({message, box});
  }
  void PostScan() override { ++scans_posted; }
  void CycleFinished(const CycleRecord& r) override {
    if (on_cycle) on_cycle(r);
  }

  // Each cycle that ran to its end.
  std::function<void(const CycleRecord&)> on_cycle;
  // Box texts held over whatever settings are applied (a what-if replay's changes).
  std::vector<std::pair<std::string, std::string>> overrides;

  struct Reported {
    std::string message;
    std::string box;
  };
  std::vector<Reported> reports;
  MotionState motion;
  long scans_posted = 0;

 private:
  RunSettings settings_;
  MemoryConsole con_;
};

}  // namespace pellox
