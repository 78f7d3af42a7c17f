#pragma once
// The robot without hardware: the emulated motor board and scanner, each on a
// pseudo-terminal, sharing one world and one true pose, run by a poll() loop on the wall
// clock. What goes on the lines when is DeviceLines' (shared with EmulatedRobot). Single-threaded:
// Step() does everything; DevicesThread (below) runs it beside a GUI for tests.
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/noise.h"
#include "tools/devices/board.h"
#include "tools/devices/device_lines.h"
#include "tools/devices/pty_port.h"
#include "tools/devices/realism.h"
#include "tools/devices/scanner.h"
#include "tools/devices/world.h"

namespace pellox::devices {

struct DeviceOptions {
  WorldConfig world;         // as the program is told it (the typed initial pose included)
  RealismOptions realism;    // the world's kind and, realistic, its spreads
  std::vector<Push> pushes;  // by hand, in either world
  BoardOptions board;
  ScannerOptions scanner;
  uint32_t seed = NoiseGenerator::kDefaultSeed;
  std::string link_dir;       // symlinks ttyBOARD and ttySCANNER there (empty: none)
  std::string truth_path;     // CSV time_s,x_m,y_m,theta_rad per report (empty: none)
  double silence_after = -1;  // s after start; the board stops reporting (negative: never)
};

// Draws the world of `o.realism.kind` for `o.seed` and sets what it makes of the board's and
// scanner's options (the ideal world: the pushes only); returns what was drawn.
DrawnWorld Realize(DeviceOptions& o);

// Traffic of one port as the emulator saw it.
struct PortCounters {
  uint64_t bytes_in = 0;    // from the program
  uint64_t bytes_out = 0;   // written to the line
  uint64_t frames_in = 0;   // frames (board) or commands (scanner) from the program
  uint64_t frames_out = 0;  // report frames (board) or packets (scanner) written
};

class Devices {
 public:
  enum class Which { kBoard, kScanner };

  // Opens both pseudo-terminals (and the links). Throws std::runtime_error on failure.
  explicit Devices(const DeviceOptions& options);
  ~Devices();
  Devices(const Devices&) = delete;
  Devices& operator=(const Devices&) = delete;

  // The first write of the truth file that failed ("cannot write FILE: reason"); "" while
  // every line went out. The file is closed and removed then: it would miss lines.
  const std::string& TruthError() const { return truth_error_; }
  // Closes the truth file; false (and TruthError) when its last lines could not be written.
  bool CloseTruth();

  // One round of the loop: waits at most `max_wait_ms` for input or the next deadline, then
  // reads, answers, reports and streams what is due.
  void Step(int max_wait_ms);
  // The two lines' descriptors to wait on for the program's bytes (-1 while unplugged).
  void PollFds(pollfd fds[2]) const {
    fds[0] = {board_pty_.MasterFd(), POLLIN, 0};
    fds[1] = {scanner_pty_.MasterFd(), POLLIN, 0};
  }

  // The device path the program opens: the link when there is one, else the slave.
  std::string Path(Which w) const;
  std::string SlavePath(Which w) const;
  // Unplugging closes the pseudo-terminal (the board stops its motors, the scanner stops
  // scanning); plugging in again opens a new one behind the same link.
  void Unplug(Which w);
  void Plug(Which w);
  bool Plugged(Which w) const { return Port(w).Plugged(); }
  void SetSilent(bool silent) { silent_ = silent; }
  void SetScannerHostility(const ScannerOptions& o) { scanner_.SetHostility(o); }

  const Pose3& Truth() const { return board_.Truth(); }
  const DrawnWorld& Drawn() const { return drawn_; }
  const BoardEmulator& Board() const { return board_; }
  const ScannerEmulator& Scanner() const { return scanner_; }
  const PortCounters& Counters(Which w) const {
    return w == Which::kBoard ? board_count_ : scanner_count_;
  }
  // Latency probe: when on, the time from writing each report to reading the "R" frame that
  // answers it is kept (µs), for the benchmarks.
  void ProbeLatency(bool on) { probing_ = on; }
  const std::vector<double>& Latencies() const { return latencies_; }
  void ClearLatencies() { latencies_.clear(); }

  // One line: true pose, frames and bytes each way, revolutions sent.
  std::string StatusLine() const;

 private:
  using Clock = std::chrono::steady_clock;
  PtyPort& Port(Which w) { return w == Which::kBoard ? board_pty_ : scanner_pty_; }
  const PtyPort& Port(Which w) const { return w == Which::kBoard ? board_pty_ : scanner_pty_; }
  void Flush(PtyPort& port, std::string& queue, PortCounters& c, size_t limit);
  double Seconds(Clock::time_point t) const;
  // The steps of Step: wait for the program's bytes or the next thing due (at most
  // `max_wait_ms`), take those bytes, then put what is queued on the lines.
  void WaitForBytesOrDue(int max_wait_ms);
  void ReadProgramBytes();
  void SendQueues(double now);
  void WriteTruthLine();  // the true pose of the report just made

  DeviceOptions opt_;
  DrawnWorld drawn_;
  NoiseGenerator noise_;
  BoardEmulator board_;
  ScannerEmulator scanner_;
  PtyPort board_pty_, scanner_pty_;
  std::string usb_out_;  // handed over by the adapter, not yet taken by the line
  PortCounters board_count_, scanner_count_;
  DeviceLines lines_;  // reports, packets and the wire's pace
  std::FILE* truth_ = nullptr;
  std::string truth_error_;
  void TruthFailed(int error_number);
  bool silent_ = false;

  Clock::time_point start_;
  bool probing_ = false;
  Clock::time_point report_at_;
  std::vector<double> latencies_;  // µs
};

// Runs a Devices loop on a thread of its own; With() gives locked access in between.
class DevicesThread {
 public:
  explicit DevicesThread(const DeviceOptions& options)
      : devices_(options), thread_([this] { Run(); }) {}
  ~DevicesThread() {
    stop_ = true;
    thread_.join();
  }
  template <class F>
  auto With(F&& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    return f(devices_);
  }

 private:
  // Waits without the lock (so With() never waits for the poll), then works with it.
  void Run() {
    while (!stop_) {
      pollfd fds[2];
      {
        std::lock_guard<std::mutex> lock(mutex_);
        devices_.PollFds(fds);
      }
      ::poll(fds, 2, 2);
      std::lock_guard<std::mutex> lock(mutex_);
      devices_.Step(0);
    }
  }
  std::mutex mutex_;
  Devices devices_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace pellox::devices
