#pragma once
// The recent paired board reports with the time each arrived: the raw material for placing
// scan samples with the robot's motion. A fixed ring of the last kCapacity reports.
// Limits: plain storage; the motion maths lives in localization/motion_compensation.h.
#include <array>
#include <cstddef>
#include <cstdint>

namespace pellox {

// One paired encoder report.
struct OdoReport {
  double t = 0;       // ms on the program's tick clock (Console::TickMs) at arrival
  int32_t left = 0;   // ticks of the period, positive forward (OdoLeft)
  int32_t right = 0;  // ticks (OdoRight)
};

class OdometryHistory {
 public:
  // 1.6 s of reports at 50 ms: a revolution (1/7 s) and its hand-over fit many times over.
  static constexpr int kCapacity = 32;

  void Add(const OdoReport& r) {
    ring_[static_cast<std::size_t>(head_)] = r;
    head_ = (head_ + 1) % kCapacity;
    if (size_ < kCapacity) ++size_;
  }
  void Clear() { size_ = 0; }
  int Size() const { return size_; }
  // The i-th report, oldest first (0 <= i < Size()).
  const OdoReport& operator[](int i) const {
    return ring_[static_cast<std::size_t>((head_ - size_ + i + 2 * kCapacity) % kCapacity)];
  }

 private:
  std::array<OdoReport, kCapacity> ring_{};
  int head_ = 0;  // where the next report goes
  int size_ = 0;
};

}  // namespace pellox
