#pragma once
// A QTableWidget seen as a plain string grid: cells addressed (column, row), fixed rows and
// columns taken from the widget's dynamic properties "fixedRows"/"fixedCols".
#include <QTableWidget>

#include "common/console.h"

namespace pellox {

class TableGrid : public GridAccess {
 public:
  explicit TableGrid(QTableWidget* table) : table_(table) {}
  int RowCount() const override { return table_->rowCount(); }
  int ColCount() const override { return table_->columnCount(); }
  int FixedRows() const override { return table_->property("fixedRows").toInt(); }
  int FixedCols() const override { return table_->property("fixedCols").toInt(); }
  void SetRowCount(int n) override { table_->setRowCount(n); }
  void SetColCount(int n) override { table_->setColumnCount(n); }
  std::string Cell(int col, int row) const override {
    const QTableWidgetItem* item = table_->item(row, col);
    return item ? item->text().toStdString() : std::string();
  }
  void SetCell(int col, int row, const std::string& text) override {
    const QString t = QString::fromStdString(text);
    if (QTableWidgetItem* item = table_->item(row, col)) {
      if (item->text() != t) item->setText(t);
    } else {
      table_->setItem(row, col, new QTableWidgetItem(t));
    }
  }
  QTableWidget* Widget() const { return table_; }

 private:
  QTableWidget* table_;
};

}  // namespace pellox
