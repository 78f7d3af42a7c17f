#pragma once
// A Console that records what the lidar core logs, draws, shows and sends; switches are
// plain fields. Every chart refill and hand-over is kept so runs can be compared whole.
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "common/console.h"

namespace pellox::lidartest {

class NullGrid : public GridAccess {
 public:
  int RowCount() const override { return 0; }
  int ColCount() const override { return 0; }
  int FixedRows() const override { return 0; }
  int FixedCols() const override { return 0; }
  void SetRowCount(int) override {}
  void SetColCount(int) override {}
  std::string Cell(int, int) const override { return {}; }
  void SetCell(int, int, const std::string&) override {}
};

class LidarTestConsole : public Console {
 public:
  std::array<bool, static_cast<size_t>(Switch::kCount)> switches{};
  std::vector<std::string> logs;  // every Log call, in order
  std::vector<std::vector<ChartPoint>> refills;
  std::vector<std::pair<Display, std::string>> shown;
  std::vector<std::string> lidar_writes;
  int async_queued = 0;
  uint64_t tick_ms = 0;
  uint64_t tick_step = 0;  // added after every TickMs

  void Set(Switch s, bool on) { switches[static_cast<size_t>(s)] = on; }

  bool Checked(Switch s) const override { return switches[static_cast<size_t>(s)]; }
  std::string Text(Box) const override { return {}; }
  int ControlModeIndex() const override { return 0; }
  void Show(Display d, const std::string& text) override { shown.emplace_back(d, text); }
  GridAccess& Grid(GridId) override { return grid_; }
  void Log(const std::string& mess) override { logs.push_back(mess); }
  void Debug(const std::string&) override {}
  void WriteTrajectory(const std::string&) override {}
  void WriteMotors(const std::string&) override {}
  void WriteLidar(const std::string& bytes) override { lidar_writes.push_back(bytes); }
  void QueueAsyncProc() override { ++async_queued; }
  void ChartRefill(const ChartPoint* points, size_t count) override {
    refills.emplace_back(points, points + count);
  }
  uint64_t TickMs() override {
    const uint64_t t = tick_ms;
    tick_ms += tick_step;
    return t;
  }

 private:
  NullGrid grid_;
};

}  // namespace pellox::lidartest
