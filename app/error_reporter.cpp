/*
 * Sends every reported error to the Reported signal, the status bar and the error window, and
 * counts how often the same message came in a row. Separate functions trace a failed number
 * conversion to its source: they take the quoted text out of the message and compare it with the
 * edit boxes, then with the grid cells, and the first match names the origin.
 */
#include "app/error_reporter.h"

#include <QLineEdit>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>

#include "app/error_window.h"

namespace pellox {

ErrorReporter::ErrorReporter(QWidget* parent_window, QStatusBar* status_bar)
    : QObject(parent_window), status_bar_(status_bar), window_(new ErrorWindow(parent_window)) {}

ErrorReporter::~ErrorReporter() = default;

ErrorWindow* ErrorReporter::OpenBox() const {
  return window_ && window_->isVisible() ? window_.data() : nullptr;
}

void ErrorReporter::Report(const QString& message_in, const QString& origin) {
  QString message = message_in;
  // Cutting comes before the comparison with last_, so two long messages with the same first 300
  // characters count as a repeat.
  if (message.size() > kMessageMax) message = message.left(kMessageMax) + QChar(0x2026);
  emit Reported(message, origin);
  if (message == last_) {
    ++repeats_;
  } else {
    last_ = message;
    repeats_ = 1;
  }
  if (status_bar_) status_bar_->showMessage(message);
  // The parent widget owns the window and may destroy it first; the QPointer then reads null and
  // this step is skipped.
  if (window_) window_->Add(message, origin);
}

namespace {

// The quoted text at the start of `"text" is an invalid float`; `cut` tells whether it ends in
// "…" (only its beginning is known then).
bool QuotedText(const QString& message, QString* text, bool* cut) {
  if (!message.startsWith(u'"')) return false;
  // The last occurrence is taken, so a quote inside the text does not end it early. An empty
  // quoted text gives end = 1 and still passes.
  const qsizetype end = message.lastIndexOf(QLatin1String("\" is an invalid float"));
  if (end < 1) return false;
  *text = message.mid(1, end - 1);
  *cut = text->endsWith(QChar(0x2026));
  if (*cut) text->chop(1);
  return true;
}

bool Matches(const QString& candidate, const QString& text, bool cut) {
  return cut ? candidate.startsWith(text) && candidate.size() > text.size() : candidate == text;
}

// QTabWidget keeps its pages in an inner stack, so the tab widget is the page's grandparent.
// Climbing outwards finds the innermost page first; without one the result is empty.
QString PageOf(const QWidget* w) {
  for (QWidget* p = w ? w->parentWidget() : nullptr; p; p = p->parentWidget()) {
    auto* stack = p->parentWidget();
    if (auto* tabs = qobject_cast<QTabWidget*>(stack ? stack->parentWidget() : nullptr)) {
      const int i = tabs->indexOf(p);
      if (i >= 0) return tabs->tabText(i);
    }
  }
  return {};
}

}  // namespace

QString BoxOrigin(const QLineEdit* edit) {
  const QString page = PageOf(edit);
  return page.isEmpty() ? edit->objectName()
                        : QStringLiteral("%1 (page %2)").arg(edit->objectName(), page);
}

QString CellOrigin(const QTableWidget* grid, int col, int row) {
  QString where = QStringLiteral("%1 cell (%2, %3)").arg(grid->objectName()).arg(col).arg(row);
  if (grid->objectName() == QLatin1String("StringGrid_Pini")) where += ", from Pini.ini";
  return where;
}

QString ConversionOrigin(QWidget* root, const QString& message, const QString& hint) {
  QString text;
  bool cut = false;
  if (!root || !QuotedText(message, &text, &cut)) return {};
  if (!hint.isEmpty()) {
    if (auto* edit = root->findChild<QLineEdit*>(hint); edit && Matches(edit->text(), text, cut))
      return BoxOrigin(edit);
  }
  for (QLineEdit* edit : root->findChildren<QLineEdit*>()) {
    // Skips boxes of other windows and the line edits Qt builds into its own widgets, such as spin
    // boxes.
    if (edit->window() != root || edit->isReadOnly() || edit->objectName().isEmpty() ||
        edit->objectName().startsWith(QLatin1String("qt_")))
      continue;
    if (Matches(edit->text(), text, cut)) return BoxOrigin(edit);
  }
  for (QTableWidget* grid : root->findChildren<QTableWidget*>()) {
    if (grid->window() != root) continue;
    for (int r = 0; r < grid->rowCount(); ++r) {
      for (int c = 0; c < grid->columnCount(); ++c) {
        const QTableWidgetItem* item = grid->item(r, c);
        if (Matches(item ? item->text() : QString(), text, cut)) return CellOrigin(grid, c, r);
      }
    }
  }
  return {};
}

}  // namespace pellox
