/*
 * Checks the two conversions between a TDMatrix and a text grid. DMatrixToGrid resizes the grid to
 * the matrix plus the fixed cells and writes each number with three significant digits;
 * StringGridToMDatrix reads the non-fixed cells back and throws on text that is no number. Both
 * leave the fixed cells alone.
 */
#include "localization/matrix_grid.h"

#include <gtest/gtest.h>

#include "common/errors.h"
#include "common/memory_console.h"

namespace pellox {
namespace {

TEST(DMatrixToGrid, SizesTheGridBesideItsFixedRowsAndColumns) {
  MemoryGrid debug(2, 3, 1, 1);  // StringGridDebug
  debug.SetCell(0, 0, "corner");
  debug.SetCell(1, 0, "head");
  TDMatrix m = Mzeros(2, 1);
  m.SetV(0, 0, 0.1);
  m.SetV(1, 0, -2.5e-7);
  DMatrixToGrid(debug, m);
  EXPECT_EQ(debug.RowCount(), 3);
  EXPECT_EQ(debug.ColCount(), 2);
  EXPECT_EQ(debug.Cell(1, 1), "1.00E-01");
  // Matrix entry (1, 0) shifted by one fixed row and column: grid column 1, row 2.
  EXPECT_EQ(debug.Cell(1, 2), "-2.50E-07");
  EXPECT_EQ(debug.Cell(0, 0), "corner");  // fixed cells keep their texts
  EXPECT_EQ(debug.Cell(1, 0), "head");
}

TEST(DMatrixToGrid, GrowsAndShrinksToTheMatrix) {
  MemoryGrid g(3, 3);
  DMatrixToGrid(g, Meye(4));
  EXPECT_EQ(g.RowCount(), 4);
  EXPECT_EQ(g.ColCount(), 4);
  EXPECT_EQ(g.Cell(3, 3), "1.00E+00");
  // Zeros are written out rather than left blank, so the result can be read back.
  EXPECT_EQ(g.Cell(2, 3), "0.00E+00");
  DMatrixToGrid(g, Mzeros(1, 2));
  EXPECT_EQ(g.RowCount(), 1);
  EXPECT_EQ(g.ColCount(), 2);
}

TEST(StringGridToMDatrix, ReadsTheNonFixedCells) {
  MemoryGrid g(3, 4, 1, 2);
  g.SetCell(0, 0, "not a number");  // fixed: never read
  // Fill starts at the first non-fixed cell; the blanks around 4 are accepted.
  g.Fill({{"1", "-2.5"}, {"3e-2", " 4 "}});
  TDMatrix m = StringGridToMDatrix(g);
  ASSERT_EQ(m.NumRows(), 2);
  ASSERT_EQ(m.NumCols(), 2);
  EXPECT_EQ(m.GetV(0, 0), 1);
  EXPECT_EQ(m.GetV(0, 1), -2.5);
  EXPECT_EQ(m.GetV(1, 0), 0.03);
  EXPECT_EQ(m.GetV(1, 1), 4);
}

TEST(StringGridToMDatrix, AnEmptyOrBadCellRaisesTheConversionError) {
  MemoryGrid g(3, 3);
  g.Fill({{"0.1", "0.2", "0.3"}});  // the form's default: six empty cells
  // Caught by hand to compare the message, which quotes the offending text, here an empty one.
  try {
    StringGridToMDatrix(g);
    FAIL() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "\"\" is an invalid float");
  }
  g.Fill({{"0.1", "0.2", "0.3"}, {"1", "2", "3"}, {"4", "5", "x"}});
  EXPECT_THROW(StringGridToMDatrix(g), EConvertError);
}

TEST(StringGridToMDatrix, RoundTripShowsThreeSignificantDigits) {
  MemoryGrid src(1, 1), dst(1, 1);
  src.SetCell(0, 0, "0.12345");
  DMatrixToGrid(dst, StringGridToMDatrix(src));
  EXPECT_EQ(dst.Cell(0, 0), "1.23E-01");
}

TEST(StringGridToMDatrix, GridSmallerThanItsFixedPartGivesAnEmptyMatrix) {
  // The fixed part exceeds the grid, 1 - 2 = -1, and the size is held at 0.
  MemoryGrid g(1, 1, 2, 2);
  TDMatrix m = StringGridToMDatrix(g);
  EXPECT_EQ(m.NumRows(), 0);
  EXPECT_EQ(m.NumCols(), 0);
}

}  // namespace
}  // namespace pellox
