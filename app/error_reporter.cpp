#include "app/error_reporter.h"

#include <QMessageBox>
#include <QStatusBar>

namespace pellox {

ErrorReporter::ErrorReporter(QWidget* parent_window, QStatusBar* status_bar)
    : QObject(parent_window), parent_window_(parent_window), status_bar_(status_bar) {}

void ErrorReporter::Report(const QString& message) {
  if (message == last_) {
    ++repeats_;
  } else {
    last_ = message;
    repeats_ = 1;
  }
  if (status_bar_) {
    status_bar_->showMessage(
        repeats_ > 1 ? QStringLiteral("%1  (%2 times)").arg(message).arg(repeats_) : message);
  }
  // One box at a time, and a message already seen does not open another one.
  if (box_ || repeats_ > 1) return;
  auto* box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Pellox"), message,
                              QMessageBox::Ok, parent_window_);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::NonModal);
  box_ = box;
  box->show();
}

}  // namespace pellox
