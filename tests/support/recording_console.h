#pragma once
// A Console for tests: switches, boxes and the control mode are set by the test; displays,
// grids, motor bytes, trajectory lines and log lines are recorded in the order written.
#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/console.h"

namespace pellox::testing {

// A string grid held in memory, cells addressed (column, row) like the window's.
class MemoryGrid : public GridAccess {
 public:
  MemoryGrid(int cols, int rows, int fixed_cols = 0, int fixed_rows = 0)
      : fixed_cols_(fixed_cols), fixed_rows_(fixed_rows) {
    Resize(cols, rows);
  }
  int RowCount() const override { return rows_; }
  int ColCount() const override { return cols_; }
  int FixedRows() const override { return fixed_rows_; }
  int FixedCols() const override { return fixed_cols_; }
  void SetRowCount(int n) override { Resize(cols_, n); }
  void SetColCount(int n) override { Resize(n, rows_); }
  std::string Cell(int col, int row) const override { return cells_.at(row).at(col); }
  void SetCell(int col, int row, const std::string& text) override {
    cells_.at(row).at(col) = text;
  }
  // Fills the non-fixed cells row by row.
  void Fill(const std::vector<std::vector<std::string>>& rows) {
    for (size_t r = 0; r < rows.size(); ++r)
      for (size_t c = 0; c < rows[r].size(); ++c)
        SetCell(fixed_cols_ + static_cast<int>(c), fixed_rows_ + static_cast<int>(r), rows[r][c]);
  }

 private:
  void Resize(int cols, int rows) {
    cols_ = cols;
    rows_ = rows;
    cells_.resize(rows);
    for (auto& row : cells_) row.resize(cols);
  }
  int cols_ = 0, rows_ = 0, fixed_cols_, fixed_rows_;
  std::vector<std::vector<std::string>> cells_;
};

class RecordingConsole : public Console {
 public:
  // The window's grids: covP 3x3, the hidden debug grid 2x3 with one fixed row and column,
  // and Pini 3x3 with its design-time cells.
  RecordingConsole() : grids_{MemoryGrid(3, 3), MemoryGrid(2, 3, 1, 1), MemoryGrid(3, 3)} {
    pini().Fill({{"0.1", "0.2", "0.3"}});
  }

  bool Checked(Switch s) const override {
    ++checks[static_cast<int>(s)];
    return switches[static_cast<int>(s)];
  }
  std::string Text(Box b) const override {
    ++reads;
    return boxes[static_cast<int>(b)];
  }
  int ControlModeIndex() const override { return control_mode; }

  void Show(Display d, const std::string& text) override {
    shown[static_cast<int>(d)] = text;
    shows.emplace_back(d, text);
  }
  GridAccess& Grid(GridId g) override { return grids_[static_cast<int>(g)]; }

  void Log(const std::string& mess) override { log.push_back(mess); }
  void Debug(const std::string& s) override { debug.push_back(s); }
  void WriteTrajectory(const std::string& line) override { trajectory.push_back(line); }
  void WriteMotors(const std::string& bytes) override { motors.push_back(bytes); }
  void WriteLidar(const std::string& bytes) override { lidar.push_back(bytes); }
  void QueueAsyncProc() override { ++queued; }
  void ChartRefill(const ChartPoint*, size_t) override {}
  uint64_t TickMs() override { return 0; }

  // Test set-up.
  void Set(Switch s, bool on) { switches[static_cast<int>(s)] = on; }
  void Set(Box b, std::string text) { boxes[static_cast<int>(b)] = std::move(text); }
  const std::string& Shown(Display d) const { return shown[static_cast<int>(d)]; }
  MemoryGrid& grid(GridId g) { return grids_[static_cast<int>(g)]; }
  MemoryGrid& pini() { return grid(GridId::StringGrid_Pini); }
  MemoryGrid& covP() { return grid(GridId::StringGrid_covP); }

  std::array<bool, static_cast<size_t>(Switch::kCount)> switches{};
  std::array<std::string, static_cast<size_t>(Box::kCount)> boxes{};
  int control_mode = 0;
  mutable int reads = 0;                                                  // Text() calls
  mutable std::array<int, static_cast<size_t>(Switch::kCount)> checks{};  // Checked() calls

  std::array<std::string, static_cast<size_t>(Display::kCount)> shown{};
  std::vector<std::pair<Display, std::string>> shows;
  std::vector<std::string> log, debug, trajectory, motors, lidar;
  int queued = 0;

 private:
  std::array<MemoryGrid, 3> grids_;
};

}  // namespace pellox::testing
