#pragma once
// The grid file ("Pini.ini") as text, without Qt: the one reader of the cells it lists, for
// the window and the tools alike, and its writer.
//
// Layout (two-blank indent, one element per line, LF line ends, final LF):
//   <?xml version="1.0" encoding="UTF-8"?>
//   <CONFIG>
//     <grid version="3">
//       <saveoptions content="True"/>
//       <content>
//         <cells cellcount="3">
//           <cell1 column="0" row="0" text="0.1"/>
//           ...
//         </cells>
//       </content>
//     </grid>
//   </CONFIG>
// Cells are numbered from 1, column by column (all rows of column 0 first).
// Limits: UTF-8 only; a document type with declarations inside is refused; elements nest at
// most 64 deep.
#include <string>
#include <string_view>
#include <vector>

namespace pellox::grid {

struct Cell {
  int column = 0;  // from 0
  int row = 0;     // from 0
  std::string text;
};

// The cells listed in a grid file: every element "cell" + digits directly inside
// CONFIG/grid/content/cells with a decimal column and row (0 or more) and a text. Elements
// elsewhere, inside comments, or without one of the three are not cells; cellcount is not
// relied on. The whole text must be well-formed XML with the root CONFIG: on damage the cells
// before it are returned and `error` says where and why ("line 3, column 7: the element
// \"cells\" does not end").
std::vector<Cell> ReadCells(std::string_view xml, std::string* error = nullptr);

// The file's text for `cells`, in the layout above.
std::string WriteCells(const std::vector<Cell>& cells);

}  // namespace pellox::grid
