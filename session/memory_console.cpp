/*
 * Holds the console's grids as rows of text cells, addressed column first but stored row first,
 * and lets the display grids drop what is written to them.
 */
#include "session/memory_console.h"

namespace pellox {

MemoryGrid::MemoryGrid(int cols, int rows, int fixed_cols, int fixed_rows)
    : fixed_cols_(fixed_cols), fixed_rows_(fixed_rows) {
  Resize(cols, rows);
}

std::string MemoryGrid::Cell(int col, int row) const { return cells_.at(row).at(col); }

// While discarding, even a cell outside the grid is ignored; otherwise at() throws.
void MemoryGrid::SetCell(int col, int row, const std::string& text) {
  if (!discard_) cells_.at(row).at(col) = text;
}

void MemoryGrid::Resize(int cols, int rows) {
  cols_ = cols;
  rows_ = rows;
  cells_.resize(static_cast<size_t>(rows));
  // Cells still inside keep their text; new ones are empty.
  for (auto& row : cells_) row.resize(static_cast<size_t>(cols));
}

MemoryConsole::MemoryConsole()
    : grids_{MemoryGrid(3, 3), MemoryGrid(2, 3, 1, 1), MemoryGrid(3, 3)} {
  MemoryGrid& pini = grids_[static_cast<size_t>(GridId::StringGrid_Pini)];
  pini.SetCell(0, 0, "0.1");
  pini.SetCell(1, 0, "0.2");
  pini.SetCell(2, 0, "0.3");
}

void MemoryConsole::KeepDisplays(bool keep) {
  keep_displays_ = keep;
  // Cells already written keep their text.
  grids_[static_cast<size_t>(GridId::StringGrid_covP)].Discard(!keep);
  grids_[static_cast<size_t>(GridId::StringGridDebug)].Discard(!keep);
}

}  // namespace pellox
