#include "tools/devices/usb_adapter.h"

#include <cmath>

namespace pellox::devices {

void UsbSerialAdapter::Take(std::string_view bytes, double now) {
  if (bytes.empty()) return;
  if (waiting_.empty() && flush_s_ > 0 && now > last_)
    last_ += std::floor((now - last_) / flush_s_) * flush_s_;
  waiting_.append(bytes);
}

std::string UsbSerialAdapter::HandOver(double now) {
  std::string out;
  // A timer that ran out (with or without bytes) starts again; so does a hand-over.
  if (now >= TimerDue() - 1e-12) {
    out.swap(waiting_);
    last_ = now;
  } else if (waiting_.size() >= packet_) {
    const size_t n = waiting_.size() - waiting_.size() % packet_;
    out = waiting_.substr(0, n);
    waiting_.erase(0, n);
    last_ = now;
  }
  return out;
}

}  // namespace pellox::devices
