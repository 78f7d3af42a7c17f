/*
 * Checks GridFile against real files in temporary folders: the exact XML that Save writes, the
 * cell order behind it, and what Load puts into a QTableWidget. Most tests start from DefaultGrid,
 * whose known texts show whether a load changed a cell or left it alone, and read cells back
 * through Text. The later tests hand Load files with unusable cells, no file at all, or broken
 * XML, and pin both the message and the state the grid is left in.
 */
#include "app/settings/grid_file.h"

#include <gtest/gtest.h>

#include <QTableWidget>
#include <QTemporaryDir>

#include "tests/app/settings/test_app.h"

namespace pellox {
namespace {

using test::ReadFile;
using test::WriteFile;

// The initial covariance grid as designed: 3 x 3, row 0 holds 0.1 0.2 0.3, the rest empty.
std::unique_ptr<QTableWidget> DefaultGrid() {
  // Qt needs its application object before the first widget is constructed, so this call has to
  // stay ahead of the QTableWidget.
  test::App();
  auto grid = std::make_unique<QTableWidget>(3, 3);
  grid->setItem(0, 0, new QTableWidgetItem("0.1"));
  grid->setItem(0, 1, new QTableWidgetItem("0.2"));
  grid->setItem(0, 2, new QTableWidgetItem("0.3"));
  grid->setItem(1, 1, new QTableWidgetItem(""));  // an item with no text is an empty cell
  return grid;
}

// item() returns null for a cell that was never set. Both that and an item without text come back
// as an empty string, so callers can't tell the two apart.
QString Text(const QTableWidget& grid, int row, int column) {
  const QTableWidgetItem* item = grid.item(row, column);
  return item ? item->text() : QString();
}

TEST(GridFile, DefaultGridIsWrittenExactly) {
  QTemporaryDir dir;
  const QString path = dir.filePath("Pini.ini");
  auto grid = DefaultGrid();
  QString error;
  ASSERT_TRUE(GridFile::Save(*grid, path, &error)) << error.toStdString();
  // The whole file is compared, so indentation, attribute order and the final line end are part of
  // the format. The item without text at (1, 1) is neither written nor counted: cellcount stays 3.
  EXPECT_EQ(ReadFile(path), QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                       "<CONFIG>\n"
                                       "  <grid version=\"3\">\n"
                                       "    <saveoptions content=\"True\"/>\n"
                                       "    <content>\n"
                                       "      <cells cellcount=\"3\">\n"
                                       "        <cell1 column=\"0\" row=\"0\" text=\"0.1\"/>\n"
                                       "        <cell2 column=\"1\" row=\"0\" text=\"0.2\"/>\n"
                                       "        <cell3 column=\"2\" row=\"0\" text=\"0.3\"/>\n"
                                       "      </cells>\n"
                                       "    </content>\n"
                                       "  </grid>\n"
                                       "</CONFIG>\n"));
}

TEST(GridFile, CellsAreNumberedColumnByColumn) {
  test::App();
  QTableWidget grid(3, 3);
  grid.setItem(2, 0, new QTableWidgetItem("a"));
  grid.setItem(0, 1, new QTableWidgetItem("b"));
  grid.setItem(0, 0, new QTableWidgetItem("c"));
  grid.setItem(1, 2, new QTableWidgetItem("d"));
  const QList<GridCell> cells = GridFile::CellsOf(grid);
  // Stops here on a wrong count, since the loop below indexes four cells.
  ASSERT_EQ(cells.size(), 4);
  // The items were set as a, b, c, d. Column by column they come out as c, a, b, d, while row by
  // row would give c, b, d, a, so the wrong order can't pass.
  const int expected[][2] = {{0, 0}, {0, 2}, {1, 0}, {2, 1}};  // column, row
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(cells[i].column, expected[i][0]) << i;
    EXPECT_EQ(cells[i].row, expected[i][1]) << i;
  }
  // Element numbers start at 1: cells[1], the text "a" at column 0 and row 2, becomes cell2.
  const QByteArray xml = GridFile::ToXml(cells);
  EXPECT_TRUE(xml.contains("<cell2 column=\"0\" row=\"2\" text=\"a\"/>")) << xml.toStdString();
}

TEST(GridFile, EveryTextRoundTrips) {
  QTemporaryDir dir;
  const QString path = dir.filePath("Pini.ini");
  test::App();
  // An XML parser turns a raw tab or line break inside an attribute into a space, so those texts
  // come back only if the writer escapes them. The others try markup characters, outer blanks and
  // a leading U+FEFF.
  const QString texts[] = {"1e-4",      QChar(0xFEFF) + QString("  lead"),
                           "trail  ",   "<&>\"'",
                           "Ângulo º",  "two\nlines",
                           "tab\there", "]]>",
                           "a\r\nb"};
  QTableWidget out(3, 3);
  // Nine texts fill the nine cells column by column: i = 5 goes to row 2, column 1. The check
  // after loading uses the same mapping.
  for (int i = 0; i < 9; ++i) out.setItem(i % 3, i / 3, new QTableWidgetItem(texts[i]));
  ASSERT_TRUE(GridFile::Save(out, path));
  QTableWidget in(3, 3);
  QString error;
  ASSERT_TRUE(GridFile::Load(in, path, &error)) << error.toStdString();
  for (int i = 0; i < 9; ++i) EXPECT_EQ(Text(in, i % 3, i / 3), texts[i]) << i;
}

TEST(GridFile, LoadingFillsOnlyListedCellsInsideTheGrid) {
  QTemporaryDir dir;
  const QString path = dir.filePath("Pini.ini");
  // The first four cells lie outside the 3 x 3 grid or have no usable column, and are skipped
  // without failing the load. cell5 fills a cell that had no item. cell6 has no text attribute, so
  // (0, 1) keeps its 0.2, and the element named other is ignored.
  WriteFile(path,
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<CONFIG><grid version=\"3\"><saveoptions content=\"True\"/><content>"
            "<cells cellcount=\"6\">"
            "<cell1 column=\"3\" row=\"0\" text=\"right of the grid\"/>"
            "<cell2 column=\"0\" row=\"3\" text=\"below the grid\"/>"
            "<cell3 column=\"-1\" row=\"0\" text=\"negative\"/>"
            "<cell4 column=\"x\" row=\"0\" text=\"not a number\"/>"
            "<cell5 column=\"2\" row=\"2\" text=\"9\"/>"
            "<cell6 column=\"1\" row=\"0\"/>"
            "<other column=\"1\" row=\"1\" text=\"not a cell\"/>"
            "</cells></content></grid></CONFIG>\n");
  auto grid = DefaultGrid();
  QString error;
  ASSERT_TRUE(GridFile::Load(*grid, path, &error)) << error.toStdString();
  // Cells beyond the edge must not make the grid grow.
  EXPECT_EQ(grid->rowCount(), 3);
  EXPECT_EQ(grid->columnCount(), 3);
  const char* expected[3][3] = {{"0.1", "0.2", "0.3"}, {"", "", ""}, {"", "", "9"}};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(Text(*grid, r, c), expected[r][c]) << r << c;
  }
}

TEST(GridFile, MissingFileLeavesTheGridAndSaysSo) {
  QTemporaryDir dir;
  auto grid = DefaultGrid();
  QString error;
  // The folder is empty. A missing grid file is a failure with a message, whereas IniFile::Load
  // treats a missing file as an empty one.
  EXPECT_FALSE(GridFile::Load(*grid, dir.filePath("Pini.ini"), &error));
  EXPECT_EQ(error, "Grid file doesn't exist");
  EXPECT_EQ(Text(*grid, 0, 2), "0.3");
}

TEST(GridFile, DamagedFilesGiveAMessageAndNeverCrash) {
  // Load fills the grid while it parses and does not roll back: a cell read before the damage
  // stays, hence "kept" in three cases. The nested entities would expand to 10 * 8^5 = 327,680
  // characters, and there the cell must keep its old text.
  const struct {
    const char* name;
    QByteArray data;
    const char* cell00;  // cell (0, 0) afterwards; "0.1" = untouched
  } cases[] = {
      {"empty", "", "0.1"},
      {"not XML", "\x00\xFF\xFE garbage <<<", "0.1"},
      {"another root", "<GRID><grid/></GRID>", "0.1"},
      {"truncated after the first cell",
       "<CONFIG><grid version=\"3\"><content><cells cellcount=\"2\">"
       "<cell1 column=\"0\" row=\"0\" text=\"kept\"/><cell2 colu",
       "kept"},
      {"mismatched tags",
       "<CONFIG><grid><content><cells><cell1 column=\"0\" row=\"0\" text=\"kept\"/>"
       "</content></cells></grid></CONFIG>",
       "kept"},
      {"garbage after the document",
       "<CONFIG><grid><content><cells><cell1 column=\"0\" row=\"0\" text=\"kept\"/>"
       "</cells></content></grid></CONFIG><CONFIG/>",
       "kept"},
      {"entity bomb",
       "<!DOCTYPE CONFIG [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
       "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;\">"
       "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;\">]>"
       "<CONFIG><grid><content><cells><cell1 column=\"0\" row=\"0\" text=\"&f;\"/>"
       "</cells></content></grid></CONFIG>",
       "0.1"},
  };
  QTemporaryDir dir;
  const QString path = dir.filePath("Pini.ini");
  for (const auto& c : cases) {
    WriteFile(path, c.data);
    // A fresh grid for each case, so that a "kept" from the case before can't show up in the next
    // one.
    auto grid = DefaultGrid();
    QString error;
    EXPECT_FALSE(GridFile::Load(*grid, path, &error)) << c.name;
    EXPECT_TRUE(error.startsWith("Grid file " + path + " is damaged at line ")) << c.name;
    EXPECT_EQ(Text(*grid, 0, 0), c.cell00) << c.name;
    // No case holds a complete cell for (0, 1), so it must still have its starting text.
    EXPECT_EQ(Text(*grid, 0, 1), "0.2") << c.name;
  }
}

}  // namespace
}  // namespace pellox
