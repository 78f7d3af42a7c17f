#include "tests/support/wait_until.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

namespace pellox::test {

bool WaitUntil(const std::function<bool()>& cond, int timeout_ms) {
  QDeadlineTimer deadline(timeout_ms);
  // Wakes the dispatcher when nothing else does, so conditions on plain file descriptors and
  // the deadline are checked at least once a millisecond.
  QTimer tick;
  tick.start(1);
  for (;;) {
    if (cond()) return true;
    if (deadline.hasExpired()) return cond();
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
}

void ProcessPendingEvents() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace pellox::test
