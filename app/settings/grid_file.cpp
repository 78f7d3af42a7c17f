#include "app/settings/grid_file.h"

#include <QSaveFile>
#include <QTableWidget>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include "common/ini_text.h"

namespace pellox {

namespace {

// "cell" followed by decimal digits only.
bool IsCellName(QStringView name) {
  if (name.size() <= 4 || !name.startsWith(u"cell")) return false;
  for (const QChar c : name.mid(4)) {
    if (c < u'0' || c > u'9') return false;
  }
  return true;
}

bool ReadIndex(const QXmlStreamAttributes& attrs, const QString& name, int* value) {
  if (!attrs.hasAttribute(name)) return false;
  bool ok = false;
  *value = attrs.value(name).toInt(&ok, 10);
  return ok && *value >= 0;
}

void ReadCells(QXmlStreamReader& xml, QList<GridCell>& cells) {
  while (xml.readNextStartElement()) {
    if (IsCellName(xml.name())) {
      const QXmlStreamAttributes attrs = xml.attributes();
      GridCell cell;
      if (ReadIndex(attrs, QStringLiteral("column"), &cell.column) &&
          ReadIndex(attrs, QStringLiteral("row"), &cell.row) &&
          attrs.hasAttribute(QStringLiteral("text"))) {
        cell.text = attrs.value(QStringLiteral("text")).toString();
        cells.append(std::move(cell));
      }
    }
    xml.skipCurrentElement();
  }
}

// Descends through `path` (element names below the current one) and reads the cells there.
void Descend(QXmlStreamReader& xml, QList<GridCell>& cells, const QStringList& path, int depth) {
  while (xml.readNextStartElement()) {
    if (xml.name() != path[depth]) {
      xml.skipCurrentElement();
    } else if (depth + 1 == path.size()) {
      ReadCells(xml, cells);
    } else {
      Descend(xml, cells, path, depth + 1);
    }
  }
}

}  // namespace

QList<GridCell> GridFile::CellsOf(const QTableWidget& grid) {
  QList<GridCell> cells;
  for (int c = 0; c < grid.columnCount(); ++c) {
    for (int r = 0; r < grid.rowCount(); ++r) {
      const QTableWidgetItem* item = grid.item(r, c);
      if (item && !item->text().isEmpty()) cells.append(GridCell{c, r, item->text()});
    }
  }
  return cells;
}

QByteArray GridFile::ToXml(const QList<GridCell>& cells) {
  QByteArray out;
  QXmlStreamWriter xml(&out);
  xml.setAutoFormatting(true);
  xml.setAutoFormattingIndent(2);
  xml.writeStartDocument();
  xml.writeStartElement(QStringLiteral("CONFIG"));
  xml.writeStartElement(QStringLiteral("grid"));
  xml.writeAttribute(QStringLiteral("version"), QStringLiteral("3"));
  xml.writeEmptyElement(QStringLiteral("saveoptions"));
  xml.writeAttribute(QStringLiteral("content"), QStringLiteral("True"));
  xml.writeStartElement(QStringLiteral("content"));
  xml.writeStartElement(QStringLiteral("cells"));
  xml.writeAttribute(QStringLiteral("cellcount"), QString::number(cells.size()));
  for (qsizetype i = 0; i < cells.size(); ++i) {
    xml.writeEmptyElement(QStringLiteral("cell") + QString::number(i + 1));
    xml.writeAttribute(QStringLiteral("column"), QString::number(cells[i].column));
    xml.writeAttribute(QStringLiteral("row"), QString::number(cells[i].row));
    xml.writeAttribute(QStringLiteral("text"), cells[i].text);
  }
  xml.writeEndDocument();  // closes cells, content, grid, CONFIG
  return out;
}

QList<GridCell> GridFile::FromXml(const QByteArray& data, QString* error) {
  QList<GridCell> cells;
  QXmlStreamReader xml(data);
  if (xml.readNextStartElement()) {
    if (xml.name() == u"CONFIG") {
      Descend(xml, cells,
              {QStringLiteral("grid"), QStringLiteral("content"), QStringLiteral("cells")}, 0);
    } else {
      xml.raiseError(QStringLiteral("the root element is \"%1\", not \"CONFIG\"").arg(xml.name()));
    }
  }
  while (!xml.atEnd() && !xml.hasError()) xml.readNext();  // whatever follows must be sound
  if (xml.hasError() && error) {
    *error = QStringLiteral("line %1, column %2: %3")
                 .arg(xml.lineNumber())
                 .arg(xml.columnNumber())
                 .arg(xml.errorString());
  }
  return cells;
}

bool GridFile::Save(const QTableWidget& grid, const QString& path, QString* error) {
  const QByteArray data = ToXml(CellsOf(grid));
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
    if (error) *error = QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
    return false;
  }
  return true;
}

bool GridFile::Load(QTableWidget& grid, const QString& path, QString* error,
                    QStringList* problems) {
  // The one file policy of every settings file (common/ini_text.h): a regular file only,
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
    if (cell.row >= grid.rowCount() || cell.column >= grid.columnCount()) {
      ++outside;
      continue;
    }
    if (QTableWidgetItem* item = grid.item(cell.row, cell.column)) {
      item->setText(cell.text);
    } else {
      grid.setItem(cell.row, cell.column, new QTableWidgetItem(cell.text));
    }
  }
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
