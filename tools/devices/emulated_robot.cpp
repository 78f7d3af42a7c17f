#include "tools/devices/emulated_robot.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace pellox::devices {

EmulatedRobot::EmulatedRobot(const DeviceOptions& options, double chunk_s)
    : opt_(options),
      drawn_(Realize(opt_)),
      noise_(options.seed),
      board_(opt_.world, opt_.board, noise_),
      scanner_(opt_.world, opt_.scanner, noise_),
      lines_(opt_.board, opt_.scanner, board_, scanner_),
      chunk_s_(chunk_s) {
  if (!(opt_.board.period_s > 0)) throw std::runtime_error("the report period must be above 0");
  if (!(chunk_s_ > 0)) throw std::runtime_error("the chunk interval must be above 0");
}

LineOutput EmulatedRobot::Step() {
  LineOutput out;
  // Instants where only a packet was swept put nothing on a line: go on to the next.
  while (out.board.empty() && out.scanner.empty()) {
    // A scanner started since the last step begins streaming now.
    if (scanner_.Started() && !lines_.Streaming()) lines_.Advance(now_, false, true, true);
    double t = lines_.NextReport();
    if (lines_.Streaming() && lines_.Usb()) {
      // The adapter's hand-overs: at its timer, or as soon as a packet's worth waits.
      t = std::min({t, lines_.NextPacket(), lines_.UsbDue()});
    } else if (lines_.Streaming()) {
      // Chunks on a fixed grid of chunk_s; a packet swept between two waits for the next.
      if (next_chunk_ <= now_) next_chunk_ = (std::floor(now_ / chunk_s_ + 1e-9) + 1) * chunk_s_;
      t = std::min({t, lines_.NextPacket(), next_chunk_});
    }
    now_ = std::max(t, now_);
    out.t = now_;
    lines_.Advance(now_, false, true, true);
    out.board.swap(lines_.BoardQueue());
    if (lines_.Streaming() && lines_.Usb()) {
      out.scanner = lines_.UsbHandOver(now_);
    } else if (lines_.Streaming() && now_ >= next_chunk_) {
      std::string& q = lines_.ScannerQueue();
      const size_t n = std::min(q.size(), lines_.ScannerAllowance());
      out.scanner = q.substr(0, n);
      q.erase(0, n);
      lines_.ScannerSent(n);
    }
  }
  return out;
}

}  // namespace pellox::devices
