#include "tools/devices/device_lines.h"

#include <algorithm>
#include <limits>

namespace pellox::devices {

namespace {
constexpr size_t kBoardQueueLimit = 64 * 1024;          // reports nobody reads are dropped
constexpr size_t kScannerQueueLimit = 4 * 1024 * 1024;  // bursts nobody reads are dropped
constexpr size_t kScannerPacketLimit = 1024;            // paced packets queue no further
}  // namespace

DeviceLines::DeviceLines(const BoardOptions& board_options, const ScannerOptions& scanner_options,
                         BoardEmulator& board, ScannerEmulator& scanner)
    : board_opt_(board_options),
      scanner_opt_(scanner_options),
      board_(board),
      scanner_(scanner),
      next_report_(board_options.period_s),
      before_(board.Truth()),
      usb_(scanner_options.usb_flush_s,
           static_cast<size_t>(std::max(scanner_options.usb_bytes, 1))) {}

double DeviceLines::PacketPeriod() const {
  return 1.0 / std::max(scanner_.RevHz(next_packet_), 0.1) / scanner_.PacketsPerRevolution();
}

Pose3 DeviceLines::TruthAt(double now) const {
  if (now >= last_report_) return board_.TruthAhead(now - last_report_);
  const double f = std::clamp(1 - (last_report_ - now) / board_opt_.period_s, 0.0, 1.0);
  return MotionStep(before_, f * before_step_.D, f * before_step_.Delta_Theta);
}

DeviceLines::Done DeviceLines::Advance(double now, bool board_quiet, bool board_plugged,
                                       bool scanner_plugged) {
  Done done;
  AdvanceBoard(now, board_quiet, board_plugged, done);
  AdvanceScanner(now, scanner_plugged, done);
  return done;
}

void DeviceLines::AdvanceBoard(double now, bool board_quiet, bool board_plugged, Done& done) {
  // One report per period, on a fixed schedule (a late loop catches up one by one).
  if (now >= next_report_) {
    const double at = next_report_;
    next_report_ += board_opt_.period_s;
    if (now - next_report_ > 1.0) next_report_ = now + board_opt_.period_s;  // suspended
    before_ = board_.Truth();
    before_step_ = board_.GroundStep();
    const std::string report = board_.Report();
    last_report_ = at;
    if (!board_quiet && board_plugged) {
      done.reported = true;
      if (board_out_.size() < kBoardQueueLimit) {
        board_out_ += report;
        done.board_frames = 4;
      }
    }
  }
}

void DeviceLines::AdvanceScanner(double now, bool scanner_plugged, Done& done) {
  // Packets at the sweep's pace, bytes no faster than the wire (bursts aside).
  if (!(scanner_.Started() && scanner_plugged)) {
    was_started_ = false;
    scanner_out_.clear();
    usb_.Clear(now);
    return;
  }
  if (!was_started_) {
    was_started_ = true;
    next_packet_ = now + scanner_opt_.spin_up_s;  // the motor comes up to speed first
    usb_.Clear(now);
    last_pace_ = now;
    next_burst_ = now;
    credit_ = 0;
    burst_bytes_ = 0;
  }
  // An idle wire banks nothing: a packet's bytes leave at the wire's pace from when it is
  // ready, not all at once after a pause.
  if (scanner_out_.empty()) {
    credit_ = 0;
    last_pace_ = now;
  }
  const double period = PacketPeriod();
  while (now >= next_packet_ + period && scanner_out_.size() < kScannerPacketLimit) {
    const double start = next_packet_;
    scanner_out_ += scanner_.NextPacket([&](double f) { return TruthAt(start + f * period); });
    ++done.packets;
    next_packet_ += period;
    if (now - next_packet_ > 10 * period) next_packet_ = now;
  }
  credit_ = std::min(credit_ + (now - last_pace_) * kWireBytesPerSecond, kWireBytesPerSecond);
  last_pace_ = now;
  if (scanner_.Burst() > 0 && now >= next_burst_) {
    next_burst_ = now + 1.0;
    for (int k = 0; k < scanner_.Burst() && scanner_out_.size() < kScannerQueueLimit; ++k) {
      const std::string rev = scanner_.Revolution(TruthAt(now));
      scanner_out_ += rev;
      burst_bytes_ += static_cast<double>(rev.size());  // on top of the wire rate
      done.packets += static_cast<uint64_t>(scanner_.PacketsPerRevolution());
    }
  }
}

void DeviceLines::ScannerSent(size_t n) {
  // A burst's bytes go first; the wire's allowance pays for the rest.
  const double sent = static_cast<double>(n);
  const double from_burst = std::min(sent, burst_bytes_);
  burst_bytes_ -= from_burst;
  credit_ -= sent - from_burst;
}

std::string DeviceLines::UsbHandOver(double now) {
  const size_t n = std::min(scanner_out_.size(), ScannerAllowance());
  usb_.Take(std::string_view(scanner_out_).substr(0, n), now);
  scanner_out_.erase(0, n);
  ScannerSent(n);
  return usb_.HandOver(now);
}

double DeviceLines::UsbDue() const {
  double due = std::numeric_limits<double>::infinity();
  if (usb_.Waiting() > 0) due = usb_.TimerDue();
  const size_t need = usb_.ToFill();
  if (need > 0 && scanner_out_.size() >= need) {
    // A hair past the instant, so that the allowance then holds the bytes whole.
    const double in = (static_cast<double>(need) - credit_ - burst_bytes_) / kWireBytesPerSecond;
    due = std::min(due, last_pace_ + std::max(in, 0.0) + 1e-7);
  }
  return due;
}

}  // namespace pellox::devices
