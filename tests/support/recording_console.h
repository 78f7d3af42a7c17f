#pragma once
// A Console that records what the core shows, logs and sends, for tests of the core.
// Switches, boxes and the control mode are plain fields the test sets.
#include <map>
#include <string>
#include <vector>

#include "common/console.h"

namespace pellox::testing {

class RecordingGrid : public GridAccess {
 public:
  RecordingGrid(int rows = 3, int cols = 3, int fixed_rows = 0, int fixed_cols = 0)
      : rows_(rows), cols_(cols), fixed_rows_(fixed_rows), fixed_cols_(fixed_cols) {}
  int RowCount() const override { return rows_; }
  int ColCount() const override { return cols_; }
  int FixedRows() const override { return fixed_rows_; }
  int FixedCols() const override { return fixed_cols_; }
  void SetRowCount(int n) override { rows_ = n; }
  void SetColCount(int n) override { cols_ = n; }
  std::string Cell(int col, int row) const override {
    auto it = cells_.find({col, row});
    return it == cells_.end() ? std::string() : it->second;
  }
  void SetCell(int col, int row, const std::string& text) override { cells_[{col, row}] = text; }

 private:
  int rows_, cols_, fixed_rows_, fixed_cols_;
  std::map<std::pair<int, int>, std::string> cells_;
};

class RecordingConsole : public Console {
 public:
  std::map<Switch, bool> switches;
  std::map<Box, std::string> boxes;
  int control_mode = 0;
  std::map<Display, std::string> shown;
  std::vector<std::pair<Display, std::string>> show_log;
  std::string log;
  std::vector<std::string> debug;
  std::vector<std::string> trajectory;
  std::vector<std::string> motor_writes;
  std::vector<std::string> lidar_writes;
  int async_queued = 0;
  std::vector<ChartPoint> chart;
  int chart_refills = 0;
  uint64_t tick_ms = 0;
  RecordingGrid grids[static_cast<int>(GridId::kCount)] = {
      RecordingGrid(3, 3), RecordingGrid(3, 2, 1, 1), RecordingGrid(3, 3)};

  bool Checked(Switch s) const override {
    auto it = switches.find(s);
    return it != switches.end() && it->second;
  }
  std::string Text(Box b) const override {
    auto it = boxes.find(b);
    return it == boxes.end() ? std::string() : it->second;
  }
  int ControlModeIndex() const override { return control_mode; }
  void Show(Display d, const std::string& text) override {
    shown[d] = text;
    show_log.emplace_back(d, text);
  }
  GridAccess& Grid(GridId g) override { return grids[static_cast<int>(g)]; }
  void Log(const std::string& mess) override { log += mess; }
  void Debug(const std::string& s) override { debug.push_back(s); }
  void WriteTrajectory(const std::string& line) override { trajectory.push_back(line); }
  void WriteMotors(const std::string& bytes) override { motor_writes.push_back(bytes); }
  void WriteLidar(const std::string& bytes) override { lidar_writes.push_back(bytes); }
  void QueueAsyncProc() override { ++async_queued; }
  void ChartRefill(const ChartPoint* points, size_t count) override {
    chart.assign(points, points + count);
    ++chart_refills;
  }
  uint64_t TickMs() override { return tick_ms; }
};

}  // namespace pellox::testing
