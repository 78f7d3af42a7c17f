/*
 * Runs the emulated board and scanner on the wall clock behind two pseudo-terminals, so that a
 * program can talk to them as it would to serial devices. Each Step sleeps until bytes arrive or
 * something falls due, feeds the program's bytes to the emulators, advances the shared line
 * schedule and writes out what the ports accept. Reading comes before advancing, so a speed
 * command that has just arrived already counts in a report made in the same Step. The true pose
 * can be logged to a file along the way, and a failed write ends the log but not the emulation.
 */
#include "tools/devices/devices.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "common/geometry.h"
#include "lidar/lidar_link.h"

namespace pellox::devices {

namespace {

// An empty directory gives an empty path, which Path() takes as no link; "run" and "ttyBOARD" give
// "run/ttyBOARD".
std::string LinkPath(const std::string& dir, const char* name) {
  return dir.empty() ? std::string() : dir + "/" + name;
}

}  // namespace

Devices::Devices(const DeviceOptions& options)
    : opt_(options),
      drawn_(Realize(opt_)),
      noise_(options.seed),
      board_(opt_.world, opt_.board, noise_),
      scanner_(opt_.world, opt_.scanner, noise_),
      board_pty_(LinkPath(options.link_dir, "ttyBOARD")),
      scanner_pty_(LinkPath(options.link_dir, "ttySCANNER")),
      lines_(opt_.board, opt_.scanner, board_, scanner_),
      start_(Clock::now()) {
  // Written as a negation so that NaN is refused as well as zero and negative periods.
  if (!(opt_.board.period_s > 0)) throw std::runtime_error("the report period must be above 0");
  board_pty_.Plug();
  scanner_pty_.Plug();
  if (!opt_.truth_path.empty()) {
    truth_ = std::fopen(opt_.truth_path.c_str(), "w");
    if (!truth_)
      throw std::runtime_error("cannot write " + opt_.truth_path + ": " + std::strerror(errno));
  }
}

Devices::~Devices() {
  if (truth_) std::fclose(truth_);
}

// Needs an open truth_. The caller passes the error number because the calls below may change
// errno. Clearing truth_ stops later Steps from writing and the destructor from closing the file
// twice.
void Devices::TruthFailed(int error_number) {
  truth_error_ = "cannot write " + opt_.truth_path + ": " + std::strerror(error_number);
  std::fclose(truth_);
  truth_ = nullptr;
  // Not left as if it were whole; a device (/dev/full) is no file of ours to remove.
  std::error_code ec;
  if (std::filesystem::is_regular_file(opt_.truth_path, ec))
    std::filesystem::remove(opt_.truth_path, ec);
}

// True when no log was asked for or it was closed whole; an earlier write failure still gives
// false here, through truth_error_.
bool Devices::CloseTruth() {
  if (!truth_) return truth_error_.empty();
  errno = 0;
  if (std::fflush(truth_) != 0) {
    TruthFailed(errno);
    return false;
  }
  const bool closed = std::fclose(truth_) == 0;
  truth_ = nullptr;
  if (!closed) truth_error_ = "cannot write " + opt_.truth_path + ": " + std::strerror(errno);
  return closed;
}

// The one time scale handed to lines_: seconds since construction.
double Devices::Seconds(Clock::time_point t) const {
  return std::chrono::duration<double>(t - start_).count();
}

std::string Devices::Path(Which w) const {
  return Port(w).Link().empty() ? Port(w).SlavePath() : Port(w).Link();
}

std::string Devices::SlavePath(Which w) const { return Port(w).SlavePath(); }

// Queued bytes are dropped so that a replugged port does not begin with stale data. The scanner's
// may wait in two places here, the line's queue and usb_out_.
void Devices::Unplug(Which w) {
  Port(w).Unplug();
  if (w == Which::kBoard) {
    board_.Disconnected();
    lines_.BoardQueue().clear();
  } else {
    scanner_.PowerOff();
    lines_.ScannerQueue().clear();
    usb_out_.clear();
  }
}

void Devices::Plug(Which w) { Port(w).Plug(); }

// A port may take only part: the accepted bytes leave the queue and the rest waits for a later
// Step. `limit` caps one write, for the wire's pace.
void Devices::Flush(PtyPort& port, std::string& queue, PortCounters& c, size_t limit) {
  if (queue.empty() || !port.Plugged()) return;
  const size_t n = port.Write(queue.data(), std::min(queue.size(), limit));
  c.bytes_out += n;
  queue.erase(0, n);
}

void Devices::Step(int max_wait_ms) {
  WaitForBytesOrDue(max_wait_ms);
  ReadProgramBytes();
  const double now = Seconds(Clock::now());
  // A negative silence_after means no timed silence. The board's clock runs on while quiet, since
  // reports are still made.
  const bool quiet = silent_ || (opt_.silence_after >= 0 && board_.Time() >= opt_.silence_after);
  const DeviceLines::Done done =
      lines_.Advance(now, quiet, board_pty_.Plugged(), scanner_pty_.Plugged());
  board_count_.frames_out += done.board_frames;
  scanner_count_.frames_out += done.packets;
  if (done.reported && truth_) WriteTruthLine();
  SendQueues(now);
}

// The floors of 2 ms and 1 ms keep an overdue packet or hand-over from turning the loop into a
// busy spin. A scanner started but not yet streaming is due at once, so that Advance begins its
// spin-up. Waits round up, so as not to wake just before the due time: 12.3 ms becomes 13, an
// overdue report 0.
void Devices::WaitForBytesOrDue(int max_wait_ms) {
  const double now = Seconds(Clock::now());
  double due = lines_.NextReport();
  if (lines_.Streaming())
    due = std::min({due, std::max(lines_.NextPacket(), now + 0.002),
                    lines_.Usb() ? std::max(lines_.UsbDue(), now + 0.001) : due});
  else if (scanner_.Started())
    due = now;
  // Clamped as a double: a report due in years is no int of milliseconds.
  const int wait = static_cast<int>(
      std::clamp(std::ceil((due - now) * 1000), 0.0, static_cast<double>(max_wait_ms)));
  pollfd fds[2] = {{board_pty_.MasterFd(), POLLIN, 0}, {scanner_pty_.MasterFd(), POLLIN, 0}};
  ::poll(fds, 2, wait);
}

void Devices::ReadProgramBytes() {
  const std::string to_board = board_pty_.Read();
  if (!to_board.empty()) {
    const auto read_at = Clock::now();
    const uint64_t rights = board_.Answers().right;
    board_count_.bytes_in += to_board.size();
    board_.FromHost(to_board);
    // An "R" frame completes the answer to a report, so only a read that brings one yields a
    // latency, in microseconds and at most one per read.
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
}

void Devices::WriteTruthLine() {
  const Pose3& p = board_.Truth();
  char line[128];
  std::snprintf(line, sizeof line, "%.3f,%.6f,%.6f,%.6f\n", board_.Time(), p(0), p(1), p(2));
  // Line by line, so that a reader (or a kill) sees every report so far.
  const size_t n = std::strlen(line);
  // Cleared first, so that a short write is not blamed on an older error.
  errno = 0;
  if (std::fwrite(line, 1, n, truth_) != n || std::fflush(truth_) != 0) TruthFailed(errno);
}

void Devices::SendQueues(double now) {
  std::string& board_out = lines_.BoardQueue();
  if (!board_out.empty()) {
    Flush(board_pty_, board_out, board_count_, board_out.size());
    if (board_out.empty()) report_at_ = Clock::now();  // the whole report is on the line
  }
  // UsbHandOver charges the wire's allowance itself; the direct branch must do so after the write,
  // for just the bytes the port took.
  if (lines_.Usb()) {
    // Through the adapter; while the line takes nothing, the adapter holds on too.
    if (lines_.Streaming() && usb_out_.empty()) usb_out_ = lines_.UsbHandOver(now);
    Flush(scanner_pty_, usb_out_, scanner_count_, usb_out_.size());
  } else if (lines_.Streaming()) {
    const uint64_t before = scanner_count_.bytes_out;
    Flush(scanner_pty_, lines_.ScannerQueue(), scanner_count_, lines_.ScannerAllowance());
    lines_.ScannerSent(static_cast<size_t>(scanner_count_.bytes_out - before));
  }
}

// The heading is kept in radians and shown in degrees: 1.5708 reads 90.0.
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
