/*
 * Moves the texts of a table widget to and from an XML grid file, with a list of cells as the step
 * between. Saving collects the non-empty cells, turns them into XML and replaces the file; loading
 * runs the other way and writes into the table it is given. Because empty cells are not stored,
 * loading cannot blank a cell that already has text.
 */
#include "app/settings/grid_file.h"

#include <QSaveFile>
#include <QTableWidget>

#include "app/settings/utf8_text.h"
#include "settings/grid_text.h"
#include "settings/ini_text.h"

namespace pellox {

QList<GridCell> GridFile::CellsOf(const QTableWidget& grid) {
  QList<GridCell> cells;
  for (int c = 0; c < grid.columnCount(); ++c) {
    for (int r = 0; r < grid.rowCount(); ++r) {
      const QTableWidgetItem* item = grid.item(r, c);
      // item() is null for a cell that was never given an item, so the pointer is tested before
      // its text.
      if (item && !item->text().isEmpty()) cells.append(GridCell{c, r, item->text()});
    }
  }
  return cells;
}

QByteArray GridFile::ToXml(const QList<GridCell>& cells) {
  std::vector<grid::Cell> out;
  out.reserve(static_cast<size_t>(cells.size()));
  for (const GridCell& c : cells) out.push_back({c.column, c.row, c.text.toStdString()});
  return QByteArray::fromStdString(grid::WriteCells(out));
}

QList<GridCell> GridFile::FromXml(const QByteArray& data, QString* error) {
  std::string why;
  QList<GridCell> cells;
  for (const grid::Cell& c : grid::ReadCells(data.toStdString(), &why))
    cells.append(GridCell{c.column, c.row, TextOfBytes(c.text)});
  // `error` is written only on damage, so the caller must pass in an empty string to tell a sound
  // file from a damaged one, as Load does.
  if (!why.empty() && error) *error = QString::fromStdString(why);
  return cells;
}

bool GridFile::Save(const QTableWidget& grid, const QString& path, QString* error) {
  const QByteArray data = ToXml(CellsOf(grid));
  QSaveFile file(path);
  // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failure at
  // any of the three steps leaves the previous file as it was.
  if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
    if (error) *error = QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
    return false;
  }
  return true;
}

bool GridFile::Load(QTableWidget& grid, const QString& path, QString* error,
                    QStringList* problems) {
  // The one file policy of every settings file (settings/ini_text.h): a regular file only,
  // never a pipe or a device, at most kMaxFileSize bytes read.
  std::string text, why;
  switch (ini::ReadSettingsFile(path.toStdString(), &text, &why)) {
    case ini::ReadStatus::kMissing:
      if (error) *error = kMissingFile;
      return false;
    case ini::ReadStatus::kFailed:
      if (error) *error = QStringLiteral("Grid file ") + QString::fromStdString(why);
      return false;
    case ini::ReadStatus::kOk:
      break;
  }
  const QByteArray data = QByteArray::fromStdString(text);
  QString damage;
  const QList<GridCell> cells = FromXml(data, &damage);
  int outside = 0;
  for (const GridCell& cell : cells) {
    // Indexes count from 0: in a 3x3 grid, row 2 is the last one inside and row 3 is counted as
    // outside.
    if (cell.row >= grid.rowCount() || cell.column >= grid.columnCount()) {
      ++outside;
      continue;
    }
    // An existing item is reused, which keeps its font, flags and alignment; a new one passes into
    // the table's ownership.
    if (QTableWidgetItem* item = grid.item(cell.row, cell.column)) {
      item->setText(cell.text);
    } else {
      grid.setItem(cell.row, cell.column, new QTableWidgetItem(cell.text));
    }
  }
  // Checked only after the loop, so the cells read before the damage are already in the table when
  // this returns false. The count of outside cells is not reported in that case.
  if (!damage.isEmpty()) {
    if (error) *error = QStringLiteral("Grid file %1 is damaged at %2").arg(path, damage);
    return false;
  }
  if (outside > 0 && problems) {
    *problems << QStringLiteral(
                     "Grid file %1: %2 cells lie outside the %3x%4 grid and were "
                     "ignored")
                     .arg(path)
                     .arg(outside)
                     .arg(grid.columnCount())
                     .arg(grid.rowCount());
  }
  return true;
}

}  // namespace pellox
