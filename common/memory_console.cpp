/*
 * Backs the console with plain memory: grid cells are strings in nested vectors, and console calls
 * update stored texts, append to the transcript or reach the owner's callbacks. Two independent
 * switches govern what is kept, one for displays and one for the transcript, while the rolling log
 * is written regardless of both.
 */
#include "common/memory_console.h"

namespace pellox {

MemoryGrid::MemoryGrid(int cols, int rows, int fixed_cols, int fixed_rows)
    : fixed_cols_(fixed_cols), fixed_rows_(fixed_rows) {
  Resize(cols, rows);
}

std::string MemoryGrid::Cell(int col, int row) const { return cells_.at(row).at(col); }

void MemoryGrid::SetCell(int col, int row, const std::string& text) {
  // The discard test comes before the bounds check, so a discarding grid ignores even a bad index
  // that would otherwise throw std::out_of_range.
  if (!discard_) cells_.at(row).at(col) = text;
}

void MemoryGrid::Fill(const std::vector<std::vector<std::string>>& rows) {
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t c = 0; c < rows[r].size(); ++c)
      SetCell(fixed_cols_ + static_cast<int>(c), fixed_rows_ + static_cast<int>(r), rows[r][c]);
}

void MemoryGrid::Resize(int cols, int rows) {
  cols_ = cols;
  rows_ = rows;
  // Cells inside both the old and new sizes keep their text; added ones start empty. Rows go first
  // so that new rows also get their columns.
  cells_.resize(static_cast<size_t>(rows));
  for (auto& row : cells_) row.resize(static_cast<size_t>(cols));
}

MemoryConsole::MemoryConsole(MemoryConsoleKeeps keeps)
    : keep_transcript_(keeps.transcript),
      grids_{MemoryGrid(3, 3), MemoryGrid(2, 3, 1, 1), MemoryGrid(3, 3)} {
  Grid(GridId::StringGrid_Pini).Fill({{"0.1", "0.2", "0.3"}});
  KeepDisplays(keeps.displays);
}

void MemoryConsole::KeepDisplays(bool keep) {
  keep_displays_ = keep;
  Grid(GridId::StringGrid_covP).Discard(!keep);
  Grid(GridId::StringGridDebug).Discard(!keep);
}

void MemoryConsole::Show(Display d, const std::string& text) {
  if (keep_displays_) shown_[static_cast<size_t>(d)] = text;
  if (keep_transcript_) transcript_.shows.emplace_back(d, text);
}

void MemoryConsole::Log(const std::string& mess) {
  log_.Append(mess);
  if (keep_transcript_) transcript_.log.push_back(mess);
}

void MemoryConsole::WriteTrajectory(const std::string& line) {
  if (keep_transcript_) transcript_.trajectory.push_back(line);
  if (on_trajectory) on_trajectory(line);
}

void MemoryConsole::WriteMotors(const std::string& bytes) {
  if (keep_transcript_) transcript_.motors.push_back(bytes);
  if (on_motors) on_motors(bytes);
}

void MemoryConsole::WriteLidar(const std::string& bytes) {
  if (keep_transcript_) transcript_.lidar.push_back(bytes);
  if (on_lidar) on_lidar(bytes);
}

}  // namespace pellox
