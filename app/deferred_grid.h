#pragma once
// A string grid that keeps what a control cycle writes to another grid and hands it over when
// the cycle ends, so that no table widget is touched before the wheel commands have left.
// Reads see the grid as the cycle has written it so far; nothing is allocated for short texts.
#include <string>
#include <vector>

#include "common/console.h"

namespace pellox {

class DeferredGrid : public GridAccess {
 public:
  explicit DeferredGrid(GridAccess& grid) : grid_(grid) { cells_.reserve(16); }

  int RowCount() const override { return rows_ >= 0 ? rows_ : grid_.RowCount(); }
  int ColCount() const override { return cols_ >= 0 ? cols_ : grid_.ColCount(); }
  int FixedRows() const override { return grid_.FixedRows(); }
  int FixedCols() const override { return grid_.FixedCols(); }
  void SetRowCount(int n) override { rows_ = n; }
  void SetColCount(int n) override { cols_ = n; }
  std::string Cell(int col, int row) const override {
    for (const Written& w : cells_)
      if (w.col == col && w.row == row) return w.text;
    return grid_.Cell(col, row);
  }
  void SetCell(int col, int row, const std::string& text) override {
    for (Written& w : cells_) {
      if (w.col == col && w.row == row) {
        w.text = text;
        return;
      }
    }
    cells_.push_back({col, row, text});
  }

  bool Empty() const { return rows_ < 0 && cols_ < 0 && cells_.empty(); }

  // Writes everything kept, in the order sizes then cells, and forgets it.
  void Apply() {
    if (rows_ >= 0) grid_.SetRowCount(rows_);
    if (cols_ >= 0) grid_.SetColCount(cols_);
    for (const Written& w : cells_) grid_.SetCell(w.col, w.row, w.text);
    rows_ = cols_ = -1;
    cells_.clear();
  }

 private:
  struct Written {
    int col, row;
    std::string text;
  };
  GridAccess& grid_;
  int rows_ = -1, cols_ = -1;  // -1: not written
  std::vector<Written> cells_;
};

}  // namespace pellox
