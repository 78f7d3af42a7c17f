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

std::string SizeText(const char* verb, const TDMatrix& a, const TDMatrix& b) {
  return Format(std::string("Cannot ") + verb + " matrix (%d,%d) with matrix (%d,%d)",
                {a.NumRows(), a.NumCols(), b.NumRows(), b.NumCols()});
}

}  // namespace

void TDMatrix::CheckIndex(int r, int c) const {
  if (r < 0 || c < 0 || r >= NumRows() || c >= NumCols()) {
    throw EMatrixError(
        Format("Invalid (row,col) value. Matrix is (%d,%d), element required is (%d,%d)",
               {NumRows(), NumCols(), r, c}));
  }
}

double TDMatrix::GetV(int r, int c) const {
  CheckIndex(r, c);
  return m_(r, c);
}

void TDMatrix::SetV(int r, int c, double v) {
  CheckIndex(r, c);
  m_(r, c) = v;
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
  if (a.NumCols() != b.NumRows()) throw EMatrixError(SizeText("multiply", a, b));
  return TDMatrix(Eigen::MatrixXd(a.m_ * b.m_));
}

TDMatrix Mzeros(int rows, int cols) { return TDMatrix(rows, cols); }

TDMatrix Meye(int n) { return TDMatrix(Eigen::MatrixXd(Eigen::MatrixXd::Identity(n, n))); }

double MNorm(const TDMatrix& m) { return std::sqrt(m.Eigen().squaredNorm()); }

TDMatrix Minv(const TDMatrix& m) {
  if (m.NumRows() != m.NumCols()) throw EMatrixError("Cannot invert non-square matrix");
  const int n = m.NumRows();
  Eigen::MatrixXd a = m.Eigen();
  const double threshold = 1e-15 * (n > 0 ? a.cwiseAbs().maxCoeff() : 0.0);
  // Gauss–Jordan in place with full pivoting; the column swaps are undone at the end.
  std::vector<int> row_of(n), col_of(n);
  std::vector<bool> used(n, false);
  for (int k = 0; k < n; ++k) {
    int pr = -1, pc = -1;
    double best = -1;
    for (int r = 0; r < n; ++r) {
      if (used[r]) continue;
      for (int c = 0; c < n; ++c) {
        if (used[c]) continue;
        if (std::abs(a(r, c)) > best) best = std::abs(a(r, c)), pr = r, pc = c;
      }
    }
    used[pc] = true;
    if (pr != pc) a.row(pr).swap(a.row(pc));
    row_of[k] = pr;
    col_of[k] = pc;
    const double pivot = a(pc, pc);
    if (std::abs(pivot) < threshold) {
      throw EMatrixError(
          Format("Singular matrix: Pivot is %g, max element = %g", {pivot, threshold}));
    }
    const double inv = FDiv(1.0, pivot);
    a(pc, pc) = 1.0;
    a.row(pc) *= inv;
    for (int r = 0; r < n; ++r) {
      if (r == pc) continue;
      const double f = a(r, pc);
      a(r, pc) = 0.0;
      a.row(r) -= f * a.row(pc);
    }
  }
  for (int k = n - 1; k >= 0; --k) {
    if (row_of[k] != col_of[k]) a.col(row_of[k]).swap(a.col(col_of[k]));
  }
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) FCheck(a(r, c));
  return TDMatrix(std::move(a));
}

}  // namespace pellox
