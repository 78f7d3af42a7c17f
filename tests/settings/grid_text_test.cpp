// The one reader of grid files: the cells it takes, the ones it passes over, and the damage it
// names, with the window's rules.
#include "settings/grid_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellox::grid {
namespace {

// Wraps `cells` in a whole document whose lengths the cut cases rely on: the declaration with its
// newline takes 39 characters and the opening tags 42, so the first cell starts at offset 81.
// Changing this text shifts every `substr` count applied to it.
std::string Doc(const std::string& cells) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CONFIG><grid version=\"3\"><content>"
         "<cells>" +
         cells + "</cells></content></grid></CONFIG>\n";
}

// Files where two readers once disagreed, and what a cell is.
TEST(GridText, WhatIsACellAndWhatIsNot) {
  // Each case must read without an error: what is not a cell is passed over, not reported as
  // damage. In the document type case, `substr(39)` drops the XML declaration, which may stand
  // only at the very start of a document.
  const struct {
    const char* name;
    std::string xml;
    size_t cells;
  } cases[] = {
      {"a cell", Doc("<cell1 column=\"1\" row=\"2\" text=\"0.5\"/>"), 1},
      {"inside a comment", Doc("<!-- <cell1 column=\"1\" row=\"2\" text=\"0.5\"/> -->"), 0},
      {"outside grid/content/cells",
       "<CONFIG><old><cell10 column=\"0\" row=\"0\" text=\"oops\"/></old></CONFIG>", 0},
      {"a column of 1.7", Doc("<cell1 column=\"1.7\" row=\"0\" text=\"1\"/>"), 0},
      {"a negative row", Doc("<cell1 column=\"0\" row=\"-1\" text=\"1\"/>"), 0},
      {"no text", Doc("<cell1 column=\"0\" row=\"0\"/>"), 0},
      {"an empty text", Doc("<cell1 column=\"0\" row=\"0\" text=\"\"/>"), 1},
      {"not cellN",
       Doc("<cellx column=\"0\" row=\"0\" text=\"1\"/><cells2 column=\"0\" row=\"0\" text=\"1\"/>"),
       0},
      {"inside another cell",
       Doc("<cell1 column=\"0\" row=\"0\" text=\"1\"><cell2 column=\"1\" row=\"0\" "
           "text=\"2\"/></cell1>"),
       1},
      {"in CDATA", Doc("<![CDATA[<cell1 column=\"0\" row=\"0\" text=\"1\"/>]]>"), 0},
      {"after a document type",
       "<!DOCTYPE CONFIG>\n" + Doc("<cell1 column=\"0\" row=\"0\" text=\"1\"/>").substr(39), 1},
  };
  for (const auto& c : cases) {
    std::string error;
    const std::vector<Cell> cells = ReadCells(c.xml, &error);
    EXPECT_EQ(error, "") << c.name;
    EXPECT_EQ(cells.size(), c.cells) << c.name;
  }
}

TEST(GridText, TextsRoundTripThroughTheWriter) {
  // XML reads a raw tab or line end in an attribute as a space, so these texts come back whole
  // only if the writer emits such characters as references. The empty text must stay a cell rather
  // than vanish.
  const std::vector<Cell> cells = {{0, 0, "1e-4"},     {1, 0, "  lead"},     {2, 0, "<&>\"'"},
                                   {0, 1, "Ângulo º"}, {1, 1, "two\nlines"}, {2, 1, "tab\there"},
                                   {0, 2, "]]>"},      {1, 2, "a\r\nb"},     {2, 2, ""}};
  std::string error;
  const std::vector<Cell> back = ReadCells(WriteCells(cells), &error);
  EXPECT_EQ(error, "");
  // Stops on a mismatch, since the loop indexes `back` by the positions of `cells`; the order must
  // survive too.
  ASSERT_EQ(back.size(), cells.size());
  for (size_t i = 0; i < cells.size(); ++i) {
    EXPECT_EQ(back[i].column, cells[i].column);
    EXPECT_EQ(back[i].row, cells[i].row);
    EXPECT_EQ(back[i].text, cells[i].text) << i;
  }
  // Blanks written raw in a value read as spaces, references as themselves.
  const auto raw = ReadCells(Doc("<cell1 column=\"0\" row=\"0\" text=\"a\tb&#10;c&#x41;\"/>"));
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_EQ(raw[0].text, "a b\ncA");
}

// Damage is named with its place; the cells before it are kept.
TEST(GridText, DamageIsNamedWithItsPlace) {
  // The first cell's 39 characters end at 81 + 39 = 120, so `substr(0, 120)` stops right after it.
  // 133 adds the 11 of the unfinished cell2 tag and the first two of the closing tag, which puts a
  // less-than sign where "=" is due. In the crossed tags, 30 characters of opening tags, 39 of the
  // cell and 10 of the wrong closing tag make column 79 that tag's last character.
  const struct {
    const char* name;
    std::string xml;
    const char* error;
    size_t cells;
  } cases[] = {
      {"empty", "", "line 1, column 1: the document has no element", 0},
      {"not UTF-8", "<CONFIG>\xff</CONFIG>", "line 1, column 1: the text is not UTF-8", 0},
      {"another root", "<GRID/>", "line 1, column 6: the root element is \"GRID\", not \"CONFIG\"",
       0},
      {"cut inside a tag",
       Doc("<cell1 column=\"0\" row=\"0\" text=\"kept\"/><cell2 colu").substr(0, 133),
       "\"=\" was expected after an attribute's name", 1},
      {"cut after a cell", Doc("<cell1 column=\"0\" row=\"0\" text=\"kept\"/>").substr(0, 120),
       "the element \"cells\" does not end", 1},
      {"crossed tags",
       "<CONFIG><grid><content><cells><cell1 column=\"0\" row=\"0\" text=\"kept\"/></content>",
       "line 1, column 79: \"cells\" is closed by \"content\"", 1},
      {"two roots", "<CONFIG/><CONFIG/>",
       "line 1, column 10: more after the end of the root element", 0},
      {"an entity declared in a document type", "<!DOCTYPE CONFIG [<!ENTITY a \"aaaa\">]><CONFIG/>",
       "a document type with declarations is not read", 0},
      {"an unknown entity", Doc("<cell1 column=\"0\" row=\"0\" text=\"&a;\"/>"),
       "the entity \"a\" is not known", 0},
      {"a control character in a text",
       Doc("<cell1 column=\"0\" row=\"0\" text=\"kept\"/><cell2 column=\"1\" row=\"0\" text=\"5" +
           std::string(1, '\0') + "\"/>"),
       "a control character XML does not allow", 1},
      {"an attribute twice", Doc("<cell1 column=\"0\" column=\"1\" row=\"0\" text=\"1\"/>"),
       "the attribute \"column\" is given twice", 0},
      {"another encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><CONFIG/>",
       "the encoding \"iso-8859-1\" is not UTF-8", 0},
      {"nested deep",
       std::string("<CONFIG>") +
           [] {
             std::string s;
             // None of the 100 is closed, so the depth has to be refused on the way in, before the
             // text runs out and a missing end could be reported instead.
             for (int i = 0; i < 100; ++i) s += "<a>";
             return s;
           }(),
       "elements are nested too deep", 0},
  };
  for (const auto& c : cases) {
    std::string error;
    const std::vector<Cell> cells = ReadCells(c.xml, &error);
    // The expected text may be just a part of the message, as many cases leave the position out;
    // the next check still asks that the message begins with one.
    EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    EXPECT_EQ(error.rfind("line ", 0), 0u) << c.name << ": " << error;
    EXPECT_EQ(cells.size(), c.cells) << c.name;
  }
}

}  // namespace
}  // namespace pellox::grid
