/*
 * Keeps a list of distinct messages and mirrors it in a table: entry i is row i, since a new
 * message is appended to both and Clear empties both. Each addition updates one entry, rewrites
 * its row and then decides whether the window must come to the front.
 */
#include "app/error_window.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace pellox {

namespace {
enum Column { kMessage, kCount, kLastSeen, kOrigin, kColumns };
}  // namespace

ErrorWindow::ErrorWindow(QWidget* owner) : QWidget(owner, Qt::Window) {
  setObjectName(QStringLiteral("ErrorWindow"));
  setWindowTitle(QStringLiteral("Pellox - Errors"));
  // Closing just hides the window, so the list survives and a later message can show it again.
  setAttribute(Qt::WA_DeleteOnClose, false);
  resize(640, 220);

  table_ = new QTableWidget(0, kColumns, this);
  table_->setObjectName(QStringLiteral("ErrorTable"));
  table_->setHorizontalHeaderLabels({QStringLiteral("Message"), QStringLiteral("Count"),
                                     QStringLiteral("Last seen"), QStringLiteral("From")});
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setWordWrap(true);
  table_->verticalHeader()->setVisible(false);
  table_->horizontalHeader()->setSectionResizeMode(kMessage, QHeaderView::Stretch);
  for (int c : {kCount, kLastSeen, kOrigin})
    table_->horizontalHeader()->setSectionResizeMode(c, QHeaderView::ResizeToContents);

  auto* clear = new QPushButton(QStringLiteral("Clear"), this);
  clear->setObjectName(QStringLiteral("ErrorClear"));
  connect(clear, &QPushButton::clicked, this, &ErrorWindow::Clear);
  auto* close = new QPushButton(QStringLiteral("Close"), this);
  connect(close, &QPushButton::clicked, this, &QWidget::close);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(clear);
  buttons->addWidget(close);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(table_);
  layout->addLayout(buttons);
}

void ErrorWindow::Add(const QString& message, const QString& origin) {
  // A linear search by exact text; when nothing matches, row ends at the size of the list, which
  // is the index the new entry gets.
  int row = 0;
  while (row < static_cast<int>(entries_.size()) && entries_[row].message != message) ++row;
  const bool known = row < static_cast<int>(entries_.size());
  if (!known) {
    entries_.push_back(Entry{message, {}, 0, {}});
    table_->insertRow(row);
  }
  Entry& e = entries_[row];
  e.count += 1;
  e.last_seen = QDateTime::currentDateTime();
  // A repeat without an origin keeps the one known from before.
  if (!origin.isEmpty()) e.origin = origin;
  ShowRow(row);

  if (known && isVisible()) return;  // a repeat while the operator has the list open
  raised_by_ = message;
  ++raises_;
  show();
  raise();
  activateWindow();
  // The item exists by now because ShowRow has created the cells of a new row.
  table_->scrollToItem(table_->item(row, kMessage));
}

void ErrorWindow::ShowRow(int row) {
  const Entry& e = entries_[row];
  const QString texts[kColumns] = {e.message, QString::number(e.count),
                                   e.last_seen.toString(QStringLiteral("HH:mm:ss.zzz")), e.origin};
  for (int c = 0; c < kColumns; ++c) {
    QTableWidgetItem* item = table_->item(row, c);
    if (!item) {
      item = new QTableWidgetItem;
      table_->setItem(row, c, item);
    }
    if (item->text() != texts[c]) item->setText(texts[c]);
  }
}

// After this a message listed before counts as new, so it starts at 1 and raises the window again;
// raised_by_ and raises_ keep their values.
void ErrorWindow::Clear() {
  entries_.clear();
  table_->setRowCount(0);
}

}  // namespace pellox
