#pragma once
// Shows a matrix in a string grid and reads one back, below the fixed rows and right of
// the fixed columns. Cells are shown in the scientific form (one tenth reads 1.00E-01).
#include "common/console.h"
#include "common/tdmatrix.h"

namespace pellox {

// Sizes the grid to the matrix plus its fixed rows/columns and writes every element.
void DMatrixToGrid(GridAccess& StringGrid_P, const TDMatrix& M);
void DMatrixToGrid(GridAccess& StringGrid_P, const Eigen::Ref<const Eigen::MatrixXd>& M);

// A new matrix of the grid's non-fixed cells; a cell that is not a number (an empty one
// included) raises the conversion error.
TDMatrix StringGridToMDatrix(const GridAccess& StringGrid_P);

}  // namespace pellox
