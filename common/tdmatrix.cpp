/*
 * Does size-checked arithmetic on dense matrices, builds the error texts, and inverts through the
 * header's in-place elimination. The binary operators compare dimensions before Eigen evaluates
 * anything, so a mismatch raises EMatrixError. Results are new matrices and the operands stay
 * unchanged.
 */
#include "common/tdmatrix.h"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "common/fp.h"
#include "common/numtext.h"

namespace pellox {

namespace {

// The verb becomes part of the format string, so it must hold no percent sign.
std::string SizeText(const char* verb, const TDMatrix& a, const TDMatrix& b) {
  return Format(std::string("Cannot ") + verb + " matrix (%d,%d) with matrix (%d,%d)",
                {a.NumRows(), a.NumCols(), b.NumRows(), b.NumCols()});
}

}  // namespace

void TDMatrix::ThrowIndex(int r, int c) const {
  throw EMatrixError(
      Format("Invalid (row,col) value. Matrix is (%d,%d), element required is (%d,%d)",
             {NumRows(), NumCols(), r, c}));
}

TDMatrix operator+(const TDMatrix& a, const TDMatrix& b) {
  if (a.NumRows() != b.NumRows() || a.NumCols() != b.NumCols())
    throw EMatrixError(SizeText("add", a, b));
  return TDMatrix(Eigen::MatrixXd(a.m_ + b.m_));
}

TDMatrix operator-(const TDMatrix& a, const TDMatrix& b) {
  if (a.NumRows() != b.NumRows() || a.NumCols() != b.NumCols())
    throw EMatrixError(SizeText("subtract", a, b));
  return TDMatrix(Eigen::MatrixXd(a.m_ - b.m_));
}

TDMatrix operator*(const TDMatrix& a, const TDMatrix& b) {
  // Inner sizes must agree: (2,3) by (3,1) gives (2,1), while (2,3) by (2,3) raises.
  if (a.NumCols() != b.NumRows()) throw EMatrixError(SizeText("multiply", a, b));
  return TDMatrix(Eigen::MatrixXd(a.m_ * b.m_));
}

TDMatrix Mzeros(int rows, int cols) { return TDMatrix(rows, cols); }

TDMatrix Meye(int n) { return TDMatrix(Eigen::MatrixXd(Eigen::MatrixXd::Identity(n, n))); }

// Squares are summed unscaled, so an element beyond about 1.3e154 gives infinity.
double MNorm(const TDMatrix& m) { return std::sqrt(m.Eigen().squaredNorm()); }

void ThrowSingular(double pivot, double threshold) {
  throw EMatrixError(Format("Singular matrix: Pivot is %g, max element = %g", {pivot, threshold}));
}

TDMatrix Minv(const TDMatrix& m) {
  // InvertInPlace overwrites its argument, even when it throws midway, so it works on a copy.
  Eigen::MatrixXd a = m.Eigen();
  InvertInPlace(a);
  return TDMatrix(std::move(a));
}

}  // namespace pellox
