#pragma once
// Keeps work that would repaint the window out of the way of the motor board's reports.
//
// While the real robot's control cycle runs, every report from the board starts a cycle on
// the GUI thread, and whatever the thread is doing when the report arrives delays the wheel
// commands. A repaint is the longest such thing (the changed widgets, the flush, under X a
// round trip to the server), so while the gate is closed, work that ends in a repaint (a new
// scan picture, the link counters, the log, texts written between cycles) waits here and
// runs just after the next cycle, 50 ms before the board reports again. If no cycle comes,
// it runs at most kMaxHoldMs later anyway; opening the gate runs it at once.
#include <QObject>
#include <QTimer>
#include <functional>
#include <utility>
#include <vector>

namespace pellox {

class PaintGate : public QObject {
  Q_OBJECT

 public:
  static constexpr int kMaxHoldMs = 100;

  explicit PaintGate(QObject* parent = nullptr);

  bool Closed() const { return closed_; }
  // Opening runs what waits.
  void SetClosed(bool closed);

  // Runs `work` now while the gate is open. While it is closed, keeps it until the next
  // Release: one entry per `key` (a later one replaces the earlier, which then never runs),
  // run in the order the keys first came.
  void Post(const void* key, std::function<void()> work);
  // The same through a gate that may be absent (a widget used without one): no gate, at once.
  static void Post(PaintGate* gate, const void* key, std::function<void()> work);

  // Runs and forgets what waits.
  void Release();
  // Releases kSettleMs from now (the window calls it when a cycle has ended): the wheel
  // commands just written are still on their way through the kernel, and a repaint started
  // at once would compete with that for the CPUs.
  void ReleaseSoon();
  static constexpr int kSettleMs = 2;

  bool Waiting() const { return !waiting_.empty(); }

 private:
  bool closed_ = false;
  std::vector<std::pair<const void*, std::function<void()>>> waiting_;
  QTimer deadline_;
  QTimer soon_;
};

}  // namespace pellox
