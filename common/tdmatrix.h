#pragma once
// A dense matrix of doubles with value semantics, 0-based (row, column), over Eigen.
// Size and index errors are raised with the texts the operator sees; Minv is Gauss–Jordan
// with full pivoting and a relative threshold of 1e-15.
#include <Eigen/Dense>
#include <cmath>

#include "common/errors.h"
#include "common/fp.h"

namespace pellox {

class TDMatrix {
 public:
  TDMatrix() = default;
  TDMatrix(int rows, int cols) : m_(Eigen::MatrixXd::Zero(rows, cols)) {}
  explicit TDMatrix(Eigen::MatrixXd m) : m_(std::move(m)) {}

  int NumRows() const { return static_cast<int>(m_.rows()); }
  int NumCols() const { return static_cast<int>(m_.cols()); }

  // Element (r, c); outside the matrix: "Invalid (row,col) value. Matrix is (..), element
  // required is (..)".
  double GetV(int r, int c) const {
    CheckIndex(r, c);
    return m_(r, c);
  }
  void SetV(int r, int c, double v) {
    CheckIndex(r, c);
    m_(r, c) = v;
  }

  TDMatrix T() const { return TDMatrix(Eigen::MatrixXd(m_.transpose())); }

  const Eigen::MatrixXd& Eigen() const { return m_; }

  friend TDMatrix operator+(const TDMatrix& a, const TDMatrix& b);
  friend TDMatrix operator-(const TDMatrix& a, const TDMatrix& b);
  friend TDMatrix operator*(const TDMatrix& a, const TDMatrix& b);

 private:
  void CheckIndex(int r, int c) const {
    if (r < 0 || c < 0 || r >= NumRows() || c >= NumCols()) ThrowIndex(r, c);
  }
  [[noreturn]] void ThrowIndex(int r, int c) const;
  Eigen::MatrixXd m_;
};

TDMatrix Mzeros(int rows, int cols);
TDMatrix Meye(int n);
// Inverse by Gauss–Jordan with full pivoting. Fails with "Cannot invert non-square
// matrix", "Singular matrix: Pivot is %g, max element = %g" (the signed pivot, then the
// threshold 1e-15·max|a|), a division by zero for an all-zero matrix, or kNonFiniteInverse
// for a matrix holding a NaN or an infinity.
TDMatrix Minv(const TDMatrix& m);

inline constexpr const char* kNonFiniteInverse =
    "Cannot invert a matrix holding a NaN or an infinity";

// The elimination of Minv on any square Eigen matrix, fixed-size or not, in place: the one
// algorithm behind Minv and the filter's fixed-size 2×2 inverse.
[[noreturn]] void ThrowSingular(double pivot, double threshold);
template <typename Mat>
void InvertInPlace(Mat& a) {
  if (a.rows() != a.cols()) throw EMatrixError("Cannot invert non-square matrix");
  if (!a.allFinite()) throw EMatrixError(kNonFiniteInverse);
  const int n = static_cast<int>(a.rows());
  using Index = Eigen::Matrix<int, Mat::RowsAtCompileTime, 1>;
  using Flags = Eigen::Matrix<bool, Mat::RowsAtCompileTime, 1>;
  Index row_of(n), col_of(n);
  Flags used = Flags::Constant(n, false);
  const double threshold = 1e-15 * (n > 0 ? a.cwiseAbs().maxCoeff() : 0.0);
  for (int k = 0; k < n; ++k) {
    int pr = -1, pc = -1;
    double best = -1;
    for (int r = 0; r < n; ++r) {
      if (used(r)) continue;
      for (int c = 0; c < n; ++c) {
        if (used(c)) continue;
        if (std::abs(a(r, c)) > best) best = std::abs(a(r, c)), pr = r, pc = c;
      }
    }
    used(pc) = true;
    if (pr != pc) a.row(pr).swap(a.row(pc));
    row_of(k) = pr;
    col_of(k) = pc;
    const double pivot = a(pc, pc);
    if (std::abs(pivot) < threshold) ThrowSingular(pivot, threshold);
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
    if (row_of(k) != col_of(k)) a.col(row_of(k)).swap(a.col(col_of(k)));
  }
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) FCheck(a(r, c));
}
// √(Σ a²) over all elements.
double MNorm(const TDMatrix& m);

}  // namespace pellox
