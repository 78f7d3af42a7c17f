#pragma once
// A one-line health lamp of a serial link for the status bar: bytes received, frames or
// packets decoded, bytes the decoder dropped, and the time since the last byte. Polls its
// counters a few times a second (never per byte), so a busy port costs it nothing.
#include <QElapsedTimer>
#include <QLabel>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>

#include "app/widgets/paint_gate.h"

namespace pellox {

// The counters of one link, as its decoder keeps them.
struct LinkCounts {
  uint64_t bytes = 0;    // received
  uint64_t decoded = 0;  // frames or packets
  uint64_t dropped = 0;  // bytes that ended in no frame or packet
};

class LinkHealth : public QLabel {
  Q_OBJECT

 public:
  // `name` heads the line ("Scanner"), `unit` names what is decoded ("pk", "fr").
  LinkHealth(const QString& name, const QString& unit, std::function<LinkCounts()> read,
             QWidget* parent = nullptr);

  static constexpr int kRefreshMs = 250;

  // Reads the counters and redraws the line now (the timer does it every kRefreshMs,
  // through the gate when one is set).
  void Refresh();
  void SetPaintGate(PaintGate* gate) { gate_ = gate; }
  LinkCounts Counts() const { return last_; }
  // Seconds since the byte count last grew, as seen at the last refresh; negative before
  // the first byte.
  double SecondsSinceLastByte() const;

 private:
  QString name_, unit_;
  std::function<LinkCounts()> read_;
  LinkCounts last_;
  bool any_byte_ = false;
  QElapsedTimer since_byte_;
  QTimer timer_;
  PaintGate* gate_ = nullptr;
};

// "12345" as "12.3 k" and so on: short counts for the line.
QString ShortCount(uint64_t n);

}  // namespace pellox
