/*
 * Copies a matrix to and from the text cells of a grid, shifting each index by the fixed rows and
 * columns.
 */
#include "localization/matrix_grid.h"

#include <algorithm>

#include "common/numtext.h"

namespace pellox {

void DMatrixToGrid(GridAccess& StringGrid_P, const TDMatrix& M) {
  DMatrixToGrid(StringGrid_P, M.Eigen());
}

void DMatrixToGrid(GridAccess& StringGrid_P, const Eigen::Ref<const Eigen::MatrixXd>& M) {
  const int fr = StringGrid_P.FixedRows();
  const int fc = StringGrid_P.FixedCols();
  const int rows = static_cast<int>(M.rows()), cols = static_cast<int>(M.cols());
  StringGrid_P.SetRowCount(rows + fr);
  StringGrid_P.SetColCount(cols + fc);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      // Cells are addressed column first, the matrix row first: with one fixed row and one fixed
      // column, M(0, 2) goes to column 3, row 1.
      StringGrid_P.SetCell(fc + c, fr + r, FloatToStrSci(M(r, c)));
    }
  }
}

TDMatrix StringGridToMDatrix(const GridAccess& StringGrid_P) {
  const int fr = StringGrid_P.FixedRows();
  const int fc = StringGrid_P.FixedCols();
  // A grid with fewer rows than fixed rows gives an empty matrix, never a negative size.
  TDMatrix M =
      Mzeros(std::max(0, StringGrid_P.RowCount() - fr), std::max(0, StringGrid_P.ColCount() - fc));
  for (int r = 0; r < M.NumRows(); ++r) {
    for (int c = 0; c < M.NumCols(); ++c) {
      // A conversion error leaves from here, so the caller gets no half-filled matrix.
      M.SetV(r, c, StrToFloat(StringGrid_P.Cell(fc + c, fr + r)));
    }
  }
  return M;
}

}  // namespace pellox
