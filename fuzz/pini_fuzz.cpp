// The Pini.ini reader: any bytes as the grid file.
//
// Invariants:
//   - it ends (no hang, no entity blow-up: libFuzzer's time and memory limits watch that);
//   - every cell read has a column and a row of 0 or more, and there are no more cells than
//     the input could hold;
//   - the cells read, written as a grid file and read again, come back the same and without
//     damage (what the window saves at close it can read at the next start).
#include <QByteArray>
#include <QList>
#include <QString>

#include "app/settings/grid_file.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using pellox::GridCell;
  using pellox::GridFile;
  const QByteArray xml(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  QString damage;
  const QList<GridCell> cells = GridFile::FromXml(xml, &damage);
  // The shortest cell element, <cell1 column="0" row="0" text=""/>, takes 30 bytes; entities
  // cannot multiply them (only the text may come from an entity).
  FUZZ_CHECK(cells.size() <= static_cast<qsizetype>(size / 30) + 1, "%lld cells from %zu bytes",
             static_cast<long long>(cells.size()), size);
  for (const GridCell& c : cells) FUZZ_CHECK(c.column >= 0 && c.row >= 0, "negative index");

  const QByteArray saved = GridFile::ToXml(cells);
  QString damage2;
  const QList<GridCell> again = GridFile::FromXml(saved, &damage2);
  FUZZ_CHECK(damage2.isEmpty(), "its own file is damaged: %s", damage2.toStdString().c_str());
  FUZZ_CHECK(again.size() == cells.size(), "%lld cells came back of %lld",
             static_cast<long long>(again.size()), static_cast<long long>(cells.size()));
  for (qsizetype i = 0; i < cells.size(); ++i) {
    FUZZ_CHECK(again[i].column == cells[i].column && again[i].row == cells[i].row &&
                   again[i].text == cells[i].text,
               "cell %lld came back as (%d, %d) \"%s\", was (%d, %d) \"%s\"",
               static_cast<long long>(i), again[i].column, again[i].row,
               again[i].text.toStdString().c_str(), cells[i].column, cells[i].row,
               cells[i].text.toStdString().c_str());
  }
  return 0;
}
