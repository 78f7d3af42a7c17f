#pragma once
// A USB-serial adapter between the scanner's wire and the program: it gathers what the
// wire brings and hands it over in USB packets, whole packets as soon as `packet_bytes`
// wait, and everything waiting when its latency timer runs out (`flush_s` after the last
// hand-over; with nothing waiting the timer just starts again). Limits: time is the
// caller's (s); the host is assumed to take every packet at once.
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace pellox::devices {

class UsbSerialAdapter {
 public:
  UsbSerialAdapter(double flush_s, size_t packet_bytes)
      : flush_s_(flush_s), packet_(packet_bytes > 0 ? packet_bytes : 1) {}

  // Bytes that came off the wire at `now`. The timer runs on while nothing waits: bytes
  // after a pause wait for its next expiry, not a whole period.
  void Take(std::string_view bytes, double now);
  // What the adapter hands over at `now` (empty when nothing is due).
  std::string HandOver(double now);
  // When the latency timer runs out next (s).
  double TimerDue() const { return last_ + flush_s_; }
  size_t Waiting() const { return waiting_.size(); }
  // Bytes still to come before a packet's worth waits (0 when one does).
  size_t ToFill() const { return waiting_.size() >= packet_ ? 0 : packet_ - waiting_.size(); }
  // Unplugged or stopped: what waits is gone; the timer starts again at `now`.
  void Clear(double now) {
    waiting_.clear();
    last_ = now;
  }

 private:
  double flush_s_;
  size_t packet_;
  std::string waiting_;
  double last_ = 0;  // s, the last hand-over or expiry of the timer
};

}  // namespace pellox::devices
