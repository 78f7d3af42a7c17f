#include "tools/devices/devices.h"

#include <poll.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "common/geometry.h"
#include "lidar/lidar_link.h"

namespace pellox::devices {

namespace {

constexpr size_t kBoardQueueLimit = 64 * 1024;          // reports nobody reads are dropped
constexpr size_t kScannerQueueLimit = 4 * 1024 * 1024;  // bursts nobody reads are dropped

std::string LinkPath(const std::string& dir, const char* name) {
  return dir.empty() ? std::string() : dir + "/" + name;
}

}  // namespace

Devices::Devices(const DeviceOptions& options)
    : opt_(options),
      noise_(options.seed),
      board_(options.world, options.board, noise_),
      scanner_(options.world, options.scanner, noise_),
      board_pty_(LinkPath(options.link_dir, "ttyBOARD")),
      scanner_pty_(LinkPath(options.link_dir, "ttySCANNER")),
      start_(Clock::now()) {
  if (!(opt_.board.period_s > 0)) throw std::runtime_error("the report period must be above 0");
  board_pty_.Plug();
  scanner_pty_.Plug();
  if (!opt_.truth_path.empty()) {
    truth_.open(opt_.truth_path, std::ios::out | std::ios::trunc);
    if (!truth_) throw std::runtime_error("cannot write " + opt_.truth_path);
  }
  next_report_ = opt_.board.period_s;
}

double Devices::Seconds(Clock::time_point t) const {
  return std::chrono::duration<double>(t - start_).count();
}

std::string Devices::Path(Which w) const {
  return Port(w).Link().empty() ? Port(w).SlavePath() : Port(w).Link();
}

std::string Devices::SlavePath(Which w) const { return Port(w).SlavePath(); }

void Devices::Unplug(Which w) {
  Port(w).Unplug();
  if (w == Which::kBoard) {
    board_.Disconnected();
    board_out_.clear();
  } else {
    scanner_.PowerOff();
    scanner_out_.clear();
  }
}

void Devices::Plug(Which w) { Port(w).Plug(); }

void Devices::Flush(PtyPort& port, std::string& queue, PortCounters& c, size_t limit) {
  if (queue.empty() || !port.Plugged()) return;
  const size_t n = port.Write(queue.data(), std::min(queue.size(), limit));
  c.bytes_out += n;
  queue.erase(0, n);
}

void Devices::Step(int max_wait_ms) {
  // Wait for the program's bytes or the next thing due.
  double now = Seconds(Clock::now());
  double due = next_report_;
  if (scanner_.Started()) due = std::min(due, std::max(next_rev_, now + 0.002));
  const int wait = std::clamp(static_cast<int>(std::ceil((due - now) * 1000)), 0, max_wait_ms);
  pollfd fds[2] = {{board_pty_.MasterFd(), POLLIN, 0}, {scanner_pty_.MasterFd(), POLLIN, 0}};
  ::poll(fds, 2, wait);

  // The program's bytes.
  const std::string to_board = board_pty_.Read();
  if (!to_board.empty()) {
    const auto read_at = Clock::now();
    const uint64_t rights = board_.Answers().right;
    board_count_.bytes_in += to_board.size();
    board_.FromHost(to_board);
    if (probing_ && board_.Answers().right > rights)
      latencies_.push_back(std::chrono::duration<double, std::micro>(read_at - report_at_).count());
    board_count_.frames_in = board_.Decoder().frames();
  }
  const std::string to_scanner = scanner_pty_.Read();
  if (!to_scanner.empty()) {
    scanner_count_.bytes_in += to_scanner.size();
    scanner_.FromHost(to_scanner);
    scanner_count_.frames_in = scanner_.Commands();
  }

  now = Seconds(Clock::now());
  // The board: one report per period, on a fixed schedule (a late loop catches up one by one).
  if (now >= next_report_) {
    next_report_ += opt_.board.period_s;
    if (now - next_report_ > 1.0) next_report_ = now + opt_.board.period_s;  // suspended
    const bool quiet = silent_ || (opt_.silence_after >= 0 && board_.Time() >= opt_.silence_after);
    const std::string report = board_.Report();
    if (!quiet && board_pty_.Plugged()) {
      if (board_out_.size() < kBoardQueueLimit) {
        board_out_ += report;
        board_count_.frames_out += 4;
      }
      if (truth_) {
        const Pose3& p = board_.Truth();
        char line[128];
        std::snprintf(line, sizeof line, "%.3f,%.6f,%.6f,%.6f\n", board_.Time(), p(0), p(1), p(2));
        truth_ << line;
        truth_.flush();
      }
    }
  }
  if (!board_out_.empty()) {
    Flush(board_pty_, board_out_, board_count_, board_out_.size());
    if (board_out_.empty()) report_at_ = Clock::now();  // the whole report is on the line
  }

  // The scanner: packets at the sweep's pace, bytes no faster than the wire (bursts aside).
  if (scanner_.Started() && scanner_pty_.Plugged()) {
    if (!was_started_) {
      was_started_ = true;
      next_rev_ = now;
      last_pace_ = now;
      next_burst_ = now;
      credit_ = 0;
      burst_bytes_ = 0;
    }
    // Packet by packet at the sweep's pace, each from the truth of its moment.
    const double packet_period =
        1.0 / std::max(opt_.scanner.rev_hz, 0.1) / scanner_.PacketsPerRevolution();
    while (now >= next_rev_ && scanner_out_.size() < 1024) {
      scanner_out_ += scanner_.NextPacket(board_.Truth());
      ++scanner_count_.frames_out;
      next_rev_ += packet_period;
      if (now - next_rev_ > 10 * packet_period) next_rev_ = now + packet_period;
    }
    credit_ = std::min(credit_ + (now - last_pace_) * kWireBytesPerSecond, kWireBytesPerSecond);
    last_pace_ = now;
    if (scanner_.Burst() > 0 && now >= next_burst_) {
      next_burst_ = now + 1.0;
      for (int k = 0; k < scanner_.Burst() && scanner_out_.size() < kScannerQueueLimit; ++k) {
        const std::string rev = scanner_.Revolution(board_.Truth());
        scanner_out_ += rev;
        burst_bytes_ += static_cast<double>(rev.size());  // on top of the wire rate
        scanner_count_.frames_out += static_cast<uint64_t>(scanner_.PacketsPerRevolution());
      }
    }
    const size_t before = scanner_count_.bytes_out;
    Flush(scanner_pty_, scanner_out_, scanner_count_, static_cast<size_t>(credit_ + burst_bytes_));
    // A burst's bytes go first; the wire's allowance pays for the rest.
    const double sent = static_cast<double>(scanner_count_.bytes_out - before);
    const double from_burst = std::min(sent, burst_bytes_);
    burst_bytes_ -= from_burst;
    credit_ -= sent - from_burst;
  } else {
    was_started_ = false;
    scanner_out_.clear();
  }
}

std::string Devices::StatusLine() const {
  const Pose3& p = board_.Truth();
  char line[256];
  std::snprintf(line, sizeof line,
                "x %.3f m  y %.3f m  θ %.1f°  | board in %llu fr %llu B, out %llu fr %llu B%s"
                "  | scanner in %llu cmd %llu B, out %llu pk %llu B, %llu rev%s",
                p(0), p(1), p(2) * kRadToDeg,
                static_cast<unsigned long long>(board_count_.frames_in),
                static_cast<unsigned long long>(board_count_.bytes_in),
                static_cast<unsigned long long>(board_count_.frames_out),
                static_cast<unsigned long long>(board_count_.bytes_out),
                board_pty_.Plugged() ? "" : " (unplugged)",
                static_cast<unsigned long long>(scanner_count_.frames_in),
                static_cast<unsigned long long>(scanner_count_.bytes_in),
                static_cast<unsigned long long>(scanner_count_.frames_out),
                static_cast<unsigned long long>(scanner_count_.bytes_out),
                static_cast<unsigned long long>(scanner_.Revolutions()),
                scanner_pty_.Plugged() ? "" : " (unplugged)");
  return line;
}

}  // namespace pellox::devices
