/*
 * Runs posted work at once while open and queues it by key while closed. Opening the gate, the
 * settle timer and the deadline timer all end in Release, which empties the queue.
 */
#include "app/widgets/paint_gate.h"

namespace pellox {

PaintGate::PaintGate(QObject* parent) : QObject(parent) {
  deadline_.setSingleShot(true);
  deadline_.setInterval(kMaxHoldMs);
  connect(&deadline_, &QTimer::timeout, this, &PaintGate::Release);
  soon_.setSingleShot(true);
  soon_.setTimerType(Qt::PreciseTimer);
  soon_.setInterval(kSettleMs);
  connect(&soon_, &QTimer::timeout, this, &PaintGate::Release);
}

void PaintGate::SetClosed(bool closed) {
  closed_ = closed;
  if (!closed_) Release();
}

void PaintGate::Post(const void* key, std::function<void()> work) {
  if (!closed_) {
    work();
    return;
  }
  for (auto& [k, w] : waiting_) {
    if (k == key) {
      w = std::move(work);
      return;
    }
  }
  waiting_.emplace_back(key, std::move(work));
  // Later posts don't restart the deadline, so a steady stream of them can't hold the first entry
  // beyond kMaxHoldMs.
  if (!deadline_.isActive()) deadline_.start();
}

void PaintGate::Post(PaintGate* gate, const void* key, std::function<void()> work) {
  if (gate) {
    gate->Post(key, std::move(work));
  } else {
    work();
  }
}

void PaintGate::ReleaseSoon() {
  if (!waiting_.empty()) soon_.start();
}

void PaintGate::Release() {
  deadline_.stop();
  soon_.stop();
  // Work may post again while it runs (it then waits for the next release).
  std::vector<std::pair<const void*, std::function<void()>>> now;
  // Swapping first leaves waiting_ empty, so work that posts again can't disturb this loop.
  now.swap(waiting_);
  for (auto& entry : now) entry.second();
}

}  // namespace pellox
