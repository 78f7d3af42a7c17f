#pragma once
// Shows the core's errors to the operator without ever blocking the GUI thread: every error
// goes to one non-modal error window that lists each distinct message with its count, and
// to the status bar. The window comes to the front only for what the operator has not seen.
#include <QObject>
#include <QPointer>
#include <QString>
#include <exception>

#include "app/error_window.h"

class QLineEdit;
class QStatusBar;
class QTableWidget;
class QWidget;

namespace pellox {

// Longest message the window lists, in characters; longer ones are cut with "…" (a message
// quoting a text cuts the text itself already; this guards every other source).
inline constexpr int kMessageMax = 300;

class ErrorReporter : public QObject {
  Q_OBJECT
 public:
  ErrorReporter(QWidget* parent_window, QStatusBar* status_bar);
  ~ErrorReporter() override;

  // Reports one error, `origin` telling where it came from (a box, a file). Never blocks
  // and never throws.
  void Report(const QString& message, const QString& origin = {});

  // The error window while it is shown, else nullptr; its text() is the message that last
  // brought it to the front.
  ErrorWindow* OpenBox() const;
  ErrorWindow& Window() const { return *window_; }
  int RepeatCount() const { return repeats_; }  // how often LastMessage came in a row
  QString LastMessage() const { return last_; }

 signals:
  // Every report as it comes, repeats included (message as listed, origin).
  void Reported(const QString& message, const QString& origin);

 private:
  QStatusBar* status_bar_;
  QPointer<ErrorWindow> window_;
  QString last_;
  int repeats_ = 0;
};

// Where a conversion error's text came from: the edit box or grid cell under `root` that holds
// the quoted text ("Ed_VMAX (page Config)", "StringGrid_Pini cell (1, 2), from Pini.ini"), or
// "" when none does. `hint` names a box to try first.
// Read-only displays are never searched: the operator types nothing there.
QString ConversionOrigin(QWidget* root, const QString& message, const QString& hint = {});

// "Ed_VMAX (page Config)"; "StringGrid_Pini cell (1, 2), from Pini.ini".
QString BoxOrigin(const QLineEdit* edit);
QString CellOrigin(const QTableWidget* grid, int col, int row);

}  // namespace pellox
