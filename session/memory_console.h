#pragma once
// The core's Console without a window: switches, boxes and the control mode come from the
// settings of a run; the rolling log keeps exactly the window's text; trajectory lines and
// port writes go to callbacks. One console for the tools, the tests, the benchmarks and the
// fuzzers. Limits: no chart and no tick clock of its own (TickMs returns what the owner sets).
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "common/bounded_log.h"
#include "common/console.h"

namespace pellox {

// A string grid held in memory, cells addressed (column, row) like the window's.
class MemoryGrid : public GridAccess {
 public:
  MemoryGrid(int cols, int rows, int fixed_cols = 0, int fixed_rows = 0);
  int RowCount() const override { return rows_; }
  int ColCount() const override { return cols_; }
  int FixedRows() const override { return fixed_rows_; }
  int FixedCols() const override { return fixed_cols_; }
  void SetRowCount(int n) override { Resize(cols_, n); }
  void SetColCount(int n) override { Resize(n, rows_); }
  std::string Cell(int col, int row) const override;
  void SetCell(int col, int row, const std::string& text) override;
  void Discard(bool discard) { discard_ = discard; }

 private:
  bool discard_ = false;
  void Resize(int cols, int rows);
  int cols_ = 0, rows_ = 0, fixed_cols_, fixed_rows_;
  std::vector<std::vector<std::string>> cells_;
};

class MemoryConsole : public Console {
 public:
  // The window's grids as designed: covP 3x3, the hidden debug grid 2x3 with one fixed row
  // and column, and Pini 3x3 with the cells "0.1", "0.2", "0.3" in its first row.
  MemoryConsole();

  // Operator's inputs.
  void SetSwitch(Switch s, bool on) { switches_[static_cast<size_t>(s)] = on; }
  void SetBox(Box b, std::string text) { boxes_[static_cast<size_t>(b)] = std::move(text); }
  void SetControlMode(int index) { control_mode_ = index; }
  void SetTickMs(uint64_t ms) { tick_ms_ = ms; }
  // Batch runs read no display: texts shown and matrices written to the two display grids
  // are then dropped instead of kept (the Pini grid is read by the reset and always kept).
  void KeepDisplays(bool keep);

  // Outputs. Unset callbacks drop what they would receive.
  std::function<void(const std::string&)> on_trajectory;
  std::function<void(const std::string&)> on_motors;
  std::function<void(const std::string&)> on_lidar;

  const std::string& LogText() const { return log_.Text(); }
  const std::string& Shown(Display d) const { return shown_[static_cast<size_t>(d)]; }

  // Console.
  bool Checked(Switch s) const override { return switches_[static_cast<size_t>(s)]; }
  std::string Text(Box b) const override { return boxes_[static_cast<size_t>(b)]; }
  int ControlModeIndex() const override { return control_mode_; }
  bool DisplaysOn() const override { return keep_displays_; }
  void Show(Display d, const std::string& text) override {
    if (keep_displays_) shown_[static_cast<size_t>(d)] = text;
  }
  GridAccess& Grid(GridId g) override { return grids_[static_cast<size_t>(g)]; }
  void Log(const std::string& mess) override { log_.Append(mess); }
  void Debug(const std::string&) override {}
  void WriteTrajectory(const std::string& line) override {
    if (on_trajectory) on_trajectory(line);
  }
  void WriteMotors(const std::string& bytes) override {
    if (on_motors) on_motors(bytes);
  }
  void WriteLidar(const std::string& bytes) override {
    if (on_lidar) on_lidar(bytes);
  }
  void QueueAsyncProc() override { ++queued_; }  // a session keeps the queue itself
  void ChartRefill(const ChartPoint*, size_t) override {}
  uint64_t TickMs() override { return tick_ms_; }

 private:
  std::array<bool, static_cast<size_t>(Switch::kCount)> switches_{};
  std::array<std::string, static_cast<size_t>(Box::kCount)> boxes_{};
  std::array<std::string, static_cast<size_t>(Display::kCount)> shown_{};
  int control_mode_ = 0;
  uint64_t tick_ms_ = 0;
  int queued_ = 0;
  bool keep_displays_ = true;
  BoundedLog log_{"MemoDebug\r\n"};
  std::array<MemoryGrid, 3> grids_;
};

}  // namespace pellox
