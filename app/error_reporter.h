#pragma once
// Shows the core's errors to the operator without ever blocking the GUI thread: the first
// occurrence of a message opens a non-modal message box, repeats (for instance one per
// control cycle) only count up in the status bar, so boxes never pile up.
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>

class QStatusBar;
class QWidget;

namespace pellox {

class ErrorReporter : public QObject {
  Q_OBJECT
 public:
  ErrorReporter(QWidget* parent_window, QStatusBar* status_bar);

  // Reports one error. Never blocks and never throws.
  void Report(const QString& message);

  // The box currently shown, if any (tests read its text).
  QMessageBox* OpenBox() const { return box_.data(); }
  int RepeatCount() const { return repeats_; }
  QString LastMessage() const { return last_; }

 private:
  QWidget* parent_window_;
  QStatusBar* status_bar_;
  QPointer<QMessageBox> box_;
  QString last_;
  int repeats_ = 0;  // how often `last_` came since it was first shown
};

}  // namespace pellox
