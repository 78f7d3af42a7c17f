#pragma once
// The core's Console without a window, the one used by the tools, the tests, the benchmarks
// and the fuzzers: switches, boxes, the control mode and the tick are set by the owner; the
// displays, the three grids and the rolling log keep the window's texts; trajectory lines and
// port writes go to callbacks. When asked it also keeps a transcript of every call in order.
// Limits: no chart and no clock of its own; the transcript grows without bound, so only
// tests and fuzzers (short runs) ask for it.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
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
  // Fills the non-fixed cells row by row.
  void Fill(const std::vector<std::vector<std::string>>& rows);
  // A discarding grid drops what is written to it (a display nobody reads).
  void Discard(bool discard) { discard_ = discard; }

 private:
  void Resize(int cols, int rows);
  bool discard_ = false;
  int cols_ = 0, rows_ = 0, fixed_cols_, fixed_rows_;
  std::vector<std::vector<std::string>> cells_;
};

// What a MemoryConsole keeps besides its inputs.
struct MemoryConsoleKeeps {
  bool displays = true;     // texts shown and the covariance and debug grids (batch runs: off)
  bool transcript = false;  // every call in order (tests and fuzzers)
};

// The Console of the tools, tests, benchmarks and fuzzers (see the top of this file).
// Limits: one thread; a test that needs a twist derives and overrides only that call.
class MemoryConsole : public Console {
 public:
  // What the core did to the console: the counts always, the lists (every call in order)
  // only while the transcript is kept.
  struct Transcript {
    int queued = 0;                                                 // QueueAsyncProc calls
    int reads = 0;                                                  // Text calls
    std::array<int, static_cast<size_t>(Switch::kCount)> checks{};  // Checked calls
    std::vector<std::pair<Display, std::string>> shows;             // every Show
    std::vector<std::string> log;  // every Log message as given (LogText keeps the window's)
    std::vector<std::string> debug, trajectory, motors, lidar;
    std::vector<std::vector<ChartPoint>> refills;  // every ChartRefill's points
  };

  // The window's grids as designed: covP 3x3, the hidden debug grid 2x3 with one fixed row
  // and column, and Pini 3x3 with the cells "0.1", "0.2", "0.3" in its first row.
  explicit MemoryConsole(MemoryConsoleKeeps keeps = {});

  // Operator's inputs.
  void Set(Switch s, bool on) { switches_[static_cast<size_t>(s)] = on; }
  void Set(Box b, std::string text) { boxes_[static_cast<size_t>(b)] = std::move(text); }
  void SetControlMode(int index) { control_mode_ = index; }
  // TickMs answers `ms`, then `step` more after each answer.
  void SetTickMs(uint64_t ms, uint64_t step = 0) {
    tick_ms_ = ms;
    tick_step_ = step;
  }
  // Off: texts shown and matrices written to the two display grids are dropped instead of
  // kept, and DisplaysOn answers false (the Pini grid is read by the reset and always kept).
  void KeepDisplays(bool keep);
  void KeepTranscript(bool keep) { keep_transcript_ = keep; }

  // Outputs. Unset callbacks drop what they would receive.
  std::function<void(const std::string&)> on_trajectory;
  std::function<void(const std::string&)> on_motors;
  std::function<void(const std::string&)> on_lidar;

  const std::string& LogText() const { return log_.Text(); }
  const std::string& Shown(Display d) const { return shown_[static_cast<size_t>(d)]; }
  Transcript& Kept() { return transcript_; }
  const Transcript& Kept() const { return transcript_; }

  // Console.
  bool Checked(Switch s) const override {
    ++transcript_.checks[static_cast<size_t>(s)];
    return switches_[static_cast<size_t>(s)];
  }
  std::string Text(Box b) const override {
    ++transcript_.reads;
    return boxes_[static_cast<size_t>(b)];
  }
  int ControlModeIndex() const override { return control_mode_; }
  bool DisplaysOn() const override { return keep_displays_; }
  void Show(Display d, const std::string& text) override;
  MemoryGrid& Grid(GridId g) override { return grids_[static_cast<size_t>(g)]; }
  void Log(const std::string& mess) override;
  void Debug(const std::string& s) override {
    if (keep_transcript_) transcript_.debug.push_back(s);
  }
  void WriteTrajectory(const std::string& line) override;
  void WriteMotors(const std::string& bytes) override;
  void WriteLidar(const std::string& bytes) override;
  void QueueAsyncProc() override { ++transcript_.queued; }  // the owner runs the queue
  void ChartRefill(const ChartPoint* points, size_t count) override {
    if (keep_transcript_) transcript_.refills.emplace_back(points, points + count);
  }
  uint64_t TickMs() override {
    const uint64_t t = tick_ms_;
    tick_ms_ += tick_step_;
    return t;
  }

 private:
  std::array<bool, static_cast<size_t>(Switch::kCount)> switches_{};
  std::array<std::string, static_cast<size_t>(Box::kCount)> boxes_{};
  std::array<std::string, static_cast<size_t>(Display::kCount)> shown_{};
  int control_mode_ = 0;
  uint64_t tick_ms_ = 0, tick_step_ = 0;
  bool keep_displays_ = true;
  bool keep_transcript_ = false;
  mutable Transcript transcript_;  // Checked and Text count their calls
  BoundedLog log_{"MemoDebug\r\n"};
  std::array<MemoryGrid, 3> grids_;
};

}  // namespace pellox
