#pragma once
// Waits for a condition while the Qt event loop of this thread keeps running (ports, timers,
// queued calls). Needs a QCoreApplication (or QApplication); the deadline bounds every wait.
#include <functional>

namespace pellox::test {

// Runs the event loop until `cond` holds or `timeout_ms` has passed; returns the last value of
// `cond`. The loop sleeps in the event dispatcher between checks (woken by any event and at least
// every millisecond), so a condition on something outside Qt (a pty master) is seen promptly.
bool WaitUntil(const std::function<bool()>& cond, int timeout_ms);

// Runs the event loop for everything already queued (posted events, queued calls, ready
// descriptors) without waiting for anything new.
void ProcessPendingEvents();

}  // namespace pellox::test
