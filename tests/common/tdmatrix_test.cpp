/*
 * Checks matrix arithmetic, copying and inversion, mostly through the exact error messages. Bad
 * indices, mismatched sizes and matrices that cannot be inverted must throw, with the sizes in the
 * text where two operands or an index are involved.
 */
#include "common/tdmatrix.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/errors.h"

namespace pellox {
namespace {

// Returns an empty text when nothing is thrown, so a missing exception fails the comparison with
// the expected message.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(TDMatrix, SizeAndIndexErrorsCarryTheOperandSizes) {
  TDMatrix a = Mzeros(2, 3), b = Mzeros(3, 2);
  EXPECT_EQ(ErrorOf([&] { a.GetV(2, 0); }),
            "Invalid (row,col) value. Matrix is (2,3), element required is (2,0)");
  EXPECT_EQ(ErrorOf([&] { a.SetV(0, -1, 1); }),
            "Invalid (row,col) value. Matrix is (2,3), element required is (0,-1)");
  EXPECT_EQ(ErrorOf([&] { a + b; }), "Cannot add matrix (2,3) with matrix (3,2)");
  EXPECT_EQ(ErrorOf([&] { a - b; }), "Cannot subtract matrix (2,3) with matrix (3,2)");
  EXPECT_EQ(ErrorOf([&] { a* a; }), "Cannot multiply matrix (2,3) with matrix (2,3)");
  // The inner sizes match here: (2,3) times (3,2) gives (2,2).
  EXPECT_EQ((a * b).NumRows(), 2);
  EXPECT_EQ(a.T().NumRows(), 3);
}

TEST(TDMatrix, ValueSemantics) {
  TDMatrix a = Meye(2);
  TDMatrix b = a;
  b.SetV(0, 0, 5);
  EXPECT_EQ(a.GetV(0, 0), 1);
  // b is now 5 and 1 on the diagonal, so the norm is the root of 25 + 1. The 1 still in a shows
  // that the copy shares no storage.
  EXPECT_DOUBLE_EQ(MNorm(b), std::sqrt(26.0));
}

TEST(TDMatrix, InverseNeedsPivoting) {
  // A zero on the diagonal: plain elimination without pivoting would divide by it.
  TDMatrix m = Mzeros(3, 3);
  double v[3][3] = {{0, 2, 1}, {1, 0, 3}, {4, 1, 0}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m.SetV(r, c, v[r][c]);
  // The inverse is checked by its defining property, m times its inverse being the identity, with
  // a tolerance for rounding.
  TDMatrix p = m * Minv(m);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(p.GetV(r, c), r == c ? 1 : 0, 1e-12);
}

TEST(TDMatrix, InverseErrors) {
  EXPECT_EQ(ErrorOf([] { Minv(Mzeros(2, 3)); }), "Cannot invert non-square matrix");
  TDMatrix s = Mzeros(2, 2);
  s.SetV(0, 0, 1);
  s.SetV(0, 1, 2);
  s.SetV(1, 0, 2);
  s.SetV(1, 1, 4);
  // The second row is twice the first, so elimination leaves 2 - 0.5 * 4 = 0 as the last pivot.
  // The 4E-15 in the message is the largest element, 4, times 1e-15.
  EXPECT_EQ(ErrorOf([&] { Minv(s); }), "Singular matrix: Pivot is 0, max element = 4E-15");
  EXPECT_THROW(Minv(Mzeros(2, 2)), EFloatError);
}

// A NaN or an infinity anywhere is refused before the elimination starts (a NaN pivot used
// to leave the pivot search without a row and write outside the matrix).
TEST(TDMatrix, InverseRefusesNonFiniteElements) {
  for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    TDMatrix m = Meye(3);
    // A single bad element off the diagonal is enough, even though the rest is an identity.
    m.SetV(1, 2, bad);
    EXPECT_EQ(ErrorOf([&] { Minv(m); }), kNonFiniteInverse);
    TDMatrix all = Mzeros(2, 2);
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 2; ++c) all.SetV(r, c, bad);
    EXPECT_EQ(ErrorOf([&] { Minv(all); }), kNonFiniteInverse);
  }
}

}  // namespace
}  // namespace pellox
