#pragma once
// The grid file ("Pini.ini") of a QTableWidget: its non-empty cells saved and loaded through
// the one reader and writer of the file (settings/grid_text.h, which shows the layout).
// Limits: cell texts only (no sizes or other options); loading never adds rows or columns.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include "settings/ini_text.h"

class QTableWidget;

namespace pellox {

struct GridCell {
  int column = 0;  // from 0
  int row = 0;     // from 0
  QString text;
};

class GridFile {
 public:
  // The message for a load from a file that does not exist.
  static inline const QString kMissingFile = QStringLiteral("Grid file doesn't exist");
  // A 3x3 grid takes a few hundred bytes; a file beyond the settings files' limit
  // (ini::kMaxFileSize) is not read.
  static constexpr qint64 kMaxFileSize = static_cast<qint64>(ini::kMaxFileSize);

  // Writes the grid's non-empty cells to `path` through a temporary file renamed over it.
  static bool Save(const QTableWidget& grid, const QString& path, QString* error = nullptr);

  // Puts every cell listed in `path` that lies inside the grid into it; other cells keep
  // their texts. A missing file: false, kMissingFile, the grid untouched. Damaged XML:
  // false, "Grid file <path> is damaged at line L, column C: <reason>"; the cells read
  // before the damage are applied. Every cellN element is read; cellcount is not relied on.
  // Something that is no regular file (a pipe, a device) or above kMaxFileSize is not read
  // (false). Cells outside the grid are ignored and
  // counted in `problems`.
  static bool Load(QTableWidget& grid, const QString& path, QString* error = nullptr,
                   QStringList* problems = nullptr);

  // The same split in its widget-free halves.
  static QList<GridCell> CellsOf(const QTableWidget& grid);  // the cells Save writes
  static QByteArray ToXml(const QList<GridCell>& cells);
  // Reads the cells listed in `xml`; on damage returns those read before it and sets `error`
  // to the place and the reason ("line 3, column 7: Premature end of document.").
  static QList<GridCell> FromXml(const QByteArray& xml, QString* error = nullptr);
};

}  // namespace pellox
