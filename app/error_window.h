#pragma once
// The operator's list of errors: one non-modal window with each distinct message, how often it
// came, when it was last seen and where it came from (a box, a grid cell, a file, a port).
// It comes to the front for a new message, or for a known one after the operator closed it.
#include <QDateTime>
#include <QString>
#include <QWidget>
#include <vector>

class QTableWidget;

namespace pellox {

class ErrorWindow : public QWidget {
  Q_OBJECT

 public:
  struct Entry {
    QString message;
    QString origin;  // where the last one came from; empty when unknown
    int count = 0;
    QDateTime last_seen;
  };

  // A window of its own, owned by `owner` (closed and destroyed with it).
  explicit ErrorWindow(QWidget* owner);

  // Lists one occurrence. Shows and raises the window when the message is new, or when it is
  // known and the window is closed; otherwise it only counts. Never blocks.
  void Add(const QString& message, const QString& origin = {});

  const std::vector<Entry>& Entries() const { return entries_; }
  // The message that last brought the window to the front.
  QString text() const { return raised_by_; }
  int RaiseCount() const { return raises_; }  // times it was brought to the front
  QTableWidget* Table() const { return table_; }

  // Empties the list ("Clear").
  void Clear();

 private:
  void ShowRow(int row);

  QTableWidget* table_;
  std::vector<Entry> entries_;
  QString raised_by_;
  int raises_ = 0;
};

}  // namespace pellox
