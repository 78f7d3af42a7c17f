#pragma once
// A dense matrix of doubles with value semantics, 0-based (row, column), over Eigen.
// Size and index errors are raised with the texts the operator sees; Minv is Gauss–Jordan
// with full pivoting and a relative threshold of 1e-15.
#include <Eigen/Dense>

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
  double GetV(int r, int c) const;
  void SetV(int r, int c, double v);

  TDMatrix T() const { return TDMatrix(Eigen::MatrixXd(m_.transpose())); }

  const Eigen::MatrixXd& Eigen() const { return m_; }

  friend TDMatrix operator+(const TDMatrix& a, const TDMatrix& b);
  friend TDMatrix operator-(const TDMatrix& a, const TDMatrix& b);
  friend TDMatrix operator*(const TDMatrix& a, const TDMatrix& b);

 private:
  void CheckIndex(int r, int c) const;
  Eigen::MatrixXd m_;
};

TDMatrix Mzeros(int rows, int cols);
TDMatrix Meye(int n);
// Inverse by Gauss–Jordan with full pivoting. Fails with "Cannot invert non-square
// matrix", "Singular matrix: Pivot is %g, max element = %g" (the signed pivot, then the
// threshold 1e-15·max|a|), or a division by zero for an all-zero matrix.
TDMatrix Minv(const TDMatrix& m);
// √(Σ a²) over all elements.
double MNorm(const TDMatrix& m);

}  // namespace pellox
