// Measures how fast the window answers the motor board: a board thread plays the board on a
// pseudo-terminal (an "l" frame, then an "r" frame) and times from the write of the "r"
// frame until the program's "R" frame has been read back, cycle after cycle. The window
// runs as the operator uses it, real-robot mode with motion on, on its own GUI thread.
//
//   bench_latency [--cycles N] [--period-ms P]
// The board waits for each answer and then P ms (default 2) before its next report; the real
// board reports every 50 ms, which only makes the run longer.
#include <poll.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/tfmain.h"
#include "tests/support/pty_pair.h"

namespace {

using Clock = std::chrono::steady_clock;

// Reads from the master until `want` bytes ending a frame "R...." have come or 1 s passed.
bool ReadUntilRightFrame(int fd, std::string& buf) {
  const auto deadline = Clock::now() + std::chrono::seconds(1);
  while (Clock::now() < deadline) {
    const size_t r = buf.find('R');
    if (r != std::string::npos && buf.size() >= r + 5) {
      buf.erase(0, r + 5);
      return true;
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      char tmp[256];
      const ssize_t n = read(fd, tmp, sizeof tmp);
      if (n > 0) buf.append(tmp, static_cast<size_t>(n));
    }
  }
  return false;
}

bool WriteAll(int fd, const char* s, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, s, n);
    if (w < 0) {
      if (errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 10);
        continue;
      }
      return false;
    }
    s += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int cycles = 2000;
  int period_ms = 2;
  for (int i = 1; i + 1 < argc; ++i) {
    if (!std::strcmp(argv[i], "--cycles")) cycles = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--period-ms")) period_ms = std::max(0, std::atoi(argv[i + 1]));
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QTemporaryDir dir;
  QDir::setCurrent(dir.path());

  pellox::test::PtyPair pty;
  pellox::TFMain w;
  w.show();
  QApplication::processEvents();
  auto edit = [&](const char* name) { return w.findChild<QLineEdit*>(QString::fromLatin1(name)); };
  edit("EditSerialMotorsName")->setText(QString::fromStdString(pty.SlavePath()));
  w.findChild<QPushButton*>("BOpenSerialMotors")->click();
  w.findChild<QComboBox*>("CB_ControlMode")->setCurrentIndex(0);
  edit("Ed_VlinManual")->setText("20");
  edit("Ed_OmegaManual")->setText("0.05");
  edit("Edit_time")->setText("100000");
  w.findChild<QPushButton*>("Butt_StartMotion")->click();
  if (!w.State().Do_Control) {
    std::fprintf(stderr, "motion did not start\n");
    return 1;
  }

  std::vector<double> us;
  us.reserve(static_cast<size_t>(cycles));
  std::atomic<bool> failed{false};
  std::thread board([&] {
    const int fd = pty.MasterFd();
    std::string buf;
    char frame[8];
    // References first: the first pair only stores the readings.
    WriteAll(fd, "l0000r0000", 10);
    for (int i = 1; i <= cycles; ++i) {
      std::snprintf(frame, sizeof frame, "l%04X", (65536 - 20 * i) & 0xFFFF);
      WriteAll(fd, frame, 5);
      std::snprintf(frame, sizeof frame, "r%04X", (20 * i) & 0xFFFF);
      const auto t0 = Clock::now();
      WriteAll(fd, frame, 5);
      if (!ReadUntilRightFrame(fd, buf)) {
        failed = true;
        break;
      }
      us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      if (period_ms) std::this_thread::sleep_for(std::chrono::milliseconds(period_ms));
    }
    QMetaObject::invokeMethod(
        &app, [] { QApplication::quit(); }, Qt::QueuedConnection);
  });
  QApplication::exec();
  board.join();
  if (failed || us.empty()) {
    std::fprintf(stderr, "no answer from the window after %zu cycles\n", us.size());
    return 1;
  }
  std::vector<double> s = us;
  std::sort(s.begin(), s.end());
  auto pct = [&](double p) { return s[std::min(s.size() - 1, static_cast<size_t>(p * s.size()))]; };
  std::printf(
      "cycles %zu  r-frame -> R-frame latency (us): p50 %.0f  p90 %.0f  p99 %.0f  max %.0f\n",
      s.size(), pct(0.50), pct(0.90), pct(0.99), s.back());
  return 0;
}
