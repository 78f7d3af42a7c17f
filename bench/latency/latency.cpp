// Measures how fast the window answers the motor board: a board thread plays the board on a
// pseudo-terminal (an "l" frame, then an "r" frame) and times from the write of the "r"
// frame until the program's whole "L....R...." pair has been read back, cycle after cycle.
// The window runs as the operator uses it, real-robot mode with motion on, on its own GUI
// thread, with the platform of QT_QPA_PLATFORM (offscreen by default, or xcb under Xvfb).
// Optionally a second process plays the scanner at its wire rate on a second pseudo-terminal,
// and every event the GUI thread handles is timed, to show what a report waited behind.
// With a bare answer in place of the window the same run shows the machine's own floor.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTabWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/tfmain.h"
#include "tests/app/window/window_probe.h"
#include "tests/lidar/lidar_stream.h"
#include "tests/support/pty_pair.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kUsage =
    "usage: bench_latency [--cycles N] [--period-ms P] [--scanner silent|stream]\n"
    "                     [--page trajectory|lidarscan] [--profile] [--answer window|bare]\n"
    "  --cycles N      control cycles to time (default 2000)\n"
    "  --period-ms P   the board waits for each answer, then P ms plus a random 0..P/5 ms\n"
    "                  before its next report (default 2; the real board reports every 50)\n"
    "  --scanner       silent (default): no scanner; stream: a second process plays the\n"
    "                  scanner at its wire rate (12.8 kB/s, 1440-sample revolutions)\n"
    "  --page          the page shown: trajectory (default) or lidarscan (the scan chart,\n"
    "                  XY view, markers on, every point drawn)\n"
    "  --profile       time every event the GUI thread handles; print the longest stretches\n"
    "                  and what the slowest 1% of reports waited behind\n"
    "  --answer        window (default): the program answers; bare: a plain loop of ours\n"
    "                  answers each \"r\" with a fixed pair, written as the window writes it\n"
    "                  (\"L\" then \"R\"), and reads the scanner's bytes: what the machine's\n"
    "                  pseudo-terminals and scheduler cost, without the program\n"
    "  --live-clients N  tick \"Live view\" and connect N published clients of the viewer's\n"
    "                  protocol (node, tests/tools/live_check/client.js) subscribed to every\n"
    "                  channel; their counts and the poses' latency are printed at the end\n"
    "  --live-stalled N  with the live view, N more clients that subscribe to everything and\n"
    "                  never read; the window's memory is printed at the start and the end\n"
    "The platform is QT_QPA_PLATFORM's (offscreen if unset); for a real X session:\n"
    "  QT_QPA_PLATFORM=xcb xvfb-run -a -s \"-screen 0 1280x1024x24\" bench_latency ...\n";

// This process's resident memory, MB (from /proc/self/status).
double RssMb() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  double kb = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmRSS: %lf kB", &kb) == 1) break;
  std::fclose(f);
  return kb / 1024;
}

bool WriteAll(int fd, const char* s, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, s, n);
    if (w < 0) {
      if (errno == EAGAIN || errno == EINTR) {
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

// Reads from the master until an "R" frame has come whole or 10 s passed (a loaded machine
// can stall a process for a second).
bool ReadUntilRightFrame(int fd, std::string& buf) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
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

// The scanner at its wire rate: 128000 baud is 12800 bytes/s; revolutions of 36 packets of
// 40 samples (1440 samples), each packet written when its last byte would have arrived.
// Runs in a child process until killed; its parent's death ends it too.
[[noreturn]] void StreamScanner(int fd) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  constexpr double kBytesPerSecond = 12800;
  const std::string rev = pellox::lidartest::Revolution(36, 40);
  const size_t packet = rev.size() / 36;
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  const long packet_ns = static_cast<long>(1e9 * static_cast<double>(packet) / kBytesPerSecond);
  for (;;) {
    for (size_t off = 0; off < rev.size(); off += packet) {
      next.tv_nsec += packet_ns;
      while (next.tv_nsec >= 1000000000L) {
        next.tv_nsec -= 1000000000L;
        ++next.tv_sec;
      }
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
      }
      if (!WriteAll(fd, rev.data() + off, packet)) _exit(0);
    }
  }
}

// One event handled on the GUI thread.
struct EventRecord {
  int64_t start_ns, end_ns;  // steady clock
  int64_t cpu_ns;            // GUI thread's CPU time spent on it (not waiting, not preempted)
  const char* cls;           // receiver's class
  int type;                  // QEvent::Type
  int fd;                    // socket notifiers: the descriptor; else -1
  int depth;                 // 0: straight from the event loop
};

int64_t ThreadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// QApplication that times every event delivered on the GUI thread into a preallocated list.
class TimedApplication : public QApplication {
 public:
  TimedApplication(int& argc, char** argv) : QApplication(argc, argv) {
    records_.reserve(4'000'000);
  }
  bool notify(QObject* receiver, QEvent* event) override {
    if (!recording_ || records_.size() == records_.capacity() ||
        QThread::currentThread() != thread())
      return QApplication::notify(receiver, event);
    int fd = -1;
    if (event->type() == QEvent::SockAct)
      if (auto* n = qobject_cast<QSocketNotifier*>(receiver)) fd = static_cast<int>(n->socket());
    const size_t i = records_.size();
    records_.push_back({NowNs(), 0, ThreadCpuNs(), receiver->metaObject()->className(),
                        static_cast<int>(event->type()), fd, depth_});
    ++depth_;
    const bool r = QApplication::notify(receiver, event);
    --depth_;
    records_[i].end_ns = NowNs();
    records_[i].cpu_ns = ThreadCpuNs() - records_[i].cpu_ns;
    return r;
  }
  // Called from any thread; the GUI thread sees the change at its next event.
  void StartRecording() { recording_ = true; }
  void StopRecording() { recording_ = false; }
  const std::vector<EventRecord>& Records() const { return records_; }

 private:
  std::vector<EventRecord> records_;
  std::atomic<bool> recording_{false};
  int depth_ = 0;
};

std::string FdName(int fd) {
  char path[64], target[256];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(path, target, sizeof target - 1);
  if (n <= 0) return "fd " + std::to_string(fd);
  return std::string(target, static_cast<size_t>(n));
}

struct Cycle {
  int64_t write_ns;  // "r" frame written
  int64_t read_ns;   // "R" frame read whole
};

double Pct(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// The profile: the longest stretches of top-level GUI-thread work, by kind, and for the
// slowest 1% of cycles what the report waited behind.
void PrintProfile(const std::vector<EventRecord>& recs, const std::vector<Cycle>& cycles,
                  const std::map<int, std::string>& fd_names) {
  auto kind = [&](const EventRecord& e) {
    std::string k = e.cls;
    k += " ev" + std::to_string(e.type);
    if (e.fd >= 0) {
      auto it = fd_names.find(e.fd);
      k += " " + (it != fd_names.end() ? it->second : std::to_string(e.fd));
    }
    return k;
  };
  std::map<std::string, std::vector<double>> by_kind, by_kind_cpu, nested;
  std::vector<const EventRecord*> top;
  std::vector<double> flush;  // window repaints less the paint events inside them
  for (size_t i = 0; i < recs.size(); ++i) {
    const EventRecord& e = recs[i];
    if (e.end_ns == 0) continue;
    const double us = static_cast<double>(e.end_ns - e.start_ns) / 1e3;
    if (e.depth == 1) nested[kind(e)].push_back(us);
    if (e.depth != 0) continue;
    top.push_back(&e);
    by_kind[kind(e)].push_back(us);
    by_kind_cpu[kind(e)].push_back(static_cast<double>(e.cpu_ns) / 1e3);
    if (e.type == QEvent::UpdateRequest) {
      double painted = 0;
      for (size_t j = i + 1; j < recs.size() && recs[j].start_ns < e.end_ns; ++j)
        if (recs[j].depth == 1 && recs[j].type == QEvent::Paint)
          painted += static_cast<double>(recs[j].end_ns - recs[j].start_ns) / 1e3;
      flush.push_back(us - painted);
    }
  }
  auto table = [](const char* title, std::map<std::string, std::vector<double>>& m, size_t n) {
    std::vector<std::pair<double, std::string>> rows;
    for (auto& [k, v] : m) rows.push_back({*std::max_element(v.begin(), v.end()), k});
    std::sort(rows.rbegin(), rows.rend());
    std::printf("\n%s (us): count p50 p99 max\n", title);
    for (size_t i = 0; i < rows.size() && i < n; ++i) {
      const auto& v = m[rows[i].second];
      std::printf("  %-60s %7zu %7.0f %7.0f %7.0f\n", rows[i].second.c_str(), v.size(), Pct(v, 0.5),
                  Pct(v, 0.99), rows[i].first);
    }
  };
  table("Top-level GUI-thread work by receiver class and event type, wall clock", by_kind, 14);
  table("The same in the GUI thread's CPU time (without waits and preemption)", by_kind_cpu, 14);
  table("Events inside them (paint events of each widget class, ...)", nested, 14);
  if (!flush.empty())
    std::printf(
        "\nWindow repaints less their paint events (backing store, flush to the screen):"
        " p50 %.0f  p99 %.0f  max %.0f us\n",
        Pct(flush, 0.5), Pct(flush, 0.99), *std::max_element(flush.begin(), flush.end()));

  // Every cycle split in two: from the write of "r" until the motor port's handler that read
  // it started (the kernel passing the bytes, the GUI thread waking or finishing other work),
  // and from there until the whole pair had been read back (decoding, the cycle, the write of
  // the pair, the kernel passing it back).
  std::vector<double> before, handled;
  for (const Cycle& c : cycles) {
    const EventRecord* motor = nullptr;
    for (auto it = std::lower_bound(top.begin(), top.end(), c.write_ns,
                                    [](const EventRecord*e, int64_t t) { return e->end_ns < t; });
         it != top.end() && (*it)->start_ns < c.read_ns; ++it) {
      auto name = fd_names.find((*it)->fd);
      if (name != fd_names.end() && name->second == "(motor port)") motor = *it;
    }
    if (!motor) continue;
    const int64_t start = std::max(motor->start_ns, c.write_ns);
    before.push_back(static_cast<double>(start - c.write_ns) / 1e3);
    handled.push_back(static_cast<double>(c.read_ns - start) / 1e3);
  }
  if (!before.empty()) {
    std::printf(
        "\nEvery cycle (%zu), split (us):                                 p50     p90     p99     "
        "max\n",
        before.size());
    for (auto* part : {&before, &handled})
      std::printf("  %-60s %7.0f %7.0f %7.0f %7.0f\n",
                  part == &before ? "\"r\" written -> motor port handler starts"
                                  : "handler starts -> pair read back whole",
                  Pct(*part, 0.5), Pct(*part, 0.9), Pct(*part, 0.99),
                  *std::max_element(part->begin(), part->end()));
  }

  // Slowest 1% of cycles: each top-level event overlapping [r written, R read] gets the part
  // of that span it covers; what no event covers is the loop's own time or the thread not
  // running.
  std::vector<double> lat;
  for (const Cycle& c : cycles) lat.push_back(static_cast<double>(c.read_ns - c.write_ns));
  const double cut = Pct(lat, 0.99);
  std::map<std::string, double> blame;
  double total = 0;
  int n = 0;
  for (const Cycle& c : cycles) {
    if (static_cast<double>(c.read_ns - c.write_ns) < cut) continue;
    ++n;
    total += static_cast<double>(c.read_ns - c.write_ns);
    double covered = 0;
    auto it = std::lower_bound(top.begin(), top.end(), c.write_ns,
                               [](const EventRecord* e, int64_t t) { return e->end_ns < t; });
    for (; it != top.end() && (*it)->start_ns < c.read_ns; ++it) {
      const double part = static_cast<double>(std::min((*it)->end_ns, c.read_ns) -
                                              std::max((*it)->start_ns, c.write_ns));
      if (part <= 0) continue;
      blame[kind(**it)] += part;
      covered += part;
    }
    blame["(no event: event loop, or GUI thread not running)"] +=
        static_cast<double>(c.read_ns - c.write_ns) - covered;
  }
  std::vector<std::pair<double, std::string>> brows;
  for (auto& [k, v] : blame) brows.push_back({v, k});
  std::sort(brows.rbegin(), brows.rend());
  std::printf("\nSlowest 1%% of cycles (%d, mean %.0f us): mean time per cycle by kind (us)\n", n,
              n ? total / n / 1e3 : 0.0);
  for (size_t i = 0; i < brows.size() && i < 12; ++i)
    std::printf("  %-60s %7.0f\n", brows[i].second.c_str(), brows[i].first / n / 1e3);
}

// The window as the operator uses it for the benchmark: real-robot mode, motion on in manual
// mode, the chart as heavy as it gets, both ports open. False when motion did not start.
bool SetUpWindow(pellox::TFMain& w, const pellox::test::PtyPair& motors,
                 const pellox::test::PtyPair* scanner, bool lidar_page) {
  w.resize(960, 640);
  w.show();
  QApplication::processEvents();
  auto edit = [&](const char* name) { return w.findChild<QLineEdit*>(QString::fromLatin1(name)); };
  auto check = [&](const char* name) {
    w.findChild<QCheckBox*>(QString::fromLatin1(name))->setChecked(true);
  };
  // The scan chart as heavy as it gets: shown, XY, markers, every point within range.
  check("CBShowScan");
  check("CBShowXY");
  check("CBShowPoints");
  edit("Ed_MAX_DIST")->setText("10");
  w.findChild<QPushButton*>("ToggleBox1")->toggle();
  auto* pages = w.findChild<QTabWidget*>("PageControl");
  pages->setCurrentWidget(
      w.findChild<QWidget*>(QString::fromLatin1(lidar_page ? "TabChart" : "TabSheet3")));
  if (scanner) {
    edit("EditSerialName")->setText(QString::fromStdString(scanner->SlavePath()));
    w.findChild<QPushButton*>("BOpenSerial")->click();
  }
  edit("EditSerialMotorsName")->setText(QString::fromStdString(motors.SlavePath()));
  w.findChild<QPushButton*>("BOpenSerialMotors")->click();
  w.findChild<QComboBox*>("CB_ControlMode")->setCurrentIndex(0);
  edit("Ed_VlinManual")->setText("20");
  edit("Ed_OmegaManual")->setText("0.05");
  edit("Edit_time")->setText("100000");
  // The board's first report comes after the scanner's warm-up: the silence stop must not
  // switch motion off before it.
  edit("Ed_MotorSilence")->setText("5000");
  w.findChild<QPushButton*>("Butt_StartMotion")->click();
  return pellox::WindowProbe(w).State().Do_Control;
}

// The machine's floor: a plain poll loop on this thread opens both lines as the window does,
// answers each "r" frame with a fixed pair written in two writes ("L" then "R"), as the cycle
// writes it, and reads and drops the scanner's bytes, until `done`. The reference pair's "r"
// is not answered (the window only stores those readings). True if scanner bytes came.
bool AnswerBare(const std::string& motor_path, const std::string& scanner_path,
                const std::atomic<bool>& done) {
  const int motor = open(motor_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  const int scanner = scanner_path.empty()
                          ? -1
                          : open(scanner_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (motor < 0 || (!scanner_path.empty() && scanner < 0)) {
    std::perror("bench_latency: open");
    std::exit(1);
  }
  bool scanner_bytes = false;
  bool reference = true;
  std::string buf;
  char tmp[4096];
  while (!done) {
    pollfd p[2] = {{motor, POLLIN, 0}, {scanner, POLLIN, 0}};
    if (poll(p, scanner >= 0 ? 2 : 1, 50) <= 0) continue;
    if (scanner >= 0 && (p[1].revents & POLLIN))
      while (read(scanner, tmp, sizeof tmp) > 0) scanner_bytes = true;
    if (!(p[0].revents & POLLIN)) continue;
    for (ssize_t n; (n = read(motor, tmp, sizeof tmp)) > 0;)
      buf.append(tmp, static_cast<size_t>(n));
    for (size_t r; (r = buf.find('r')) != std::string::npos && buf.size() >= r + 5;) {
      buf.erase(0, r + 5);
      if (reference) {
        reference = false;
        continue;
      }
      WriteAll(motor, "L1000", 5);
      WriteAll(motor, "R0000", 5);
    }
  }
  close(motor);
  if (scanner >= 0) close(scanner);
  return scanner_bytes;
}

}  // namespace

int main(int argc, char** argv) {
  int cycles = 2000;
  int period_ms = 2;
  bool stream = false;
  bool lidar_page = false;
  bool profile = false;
  bool bare = false;
  int live_clients = 0, live_stalled = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "bench_latency: %s needs a value\n%s", a.c_str(), kUsage);
        std::exit(2);
      }
      return argv[++i];
    };
    auto number = [&](int lo) {
      const std::string v = value();
      char* end = nullptr;
      const long n = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end || n < lo || n > 10'000'000) {
        std::fprintf(stderr, "bench_latency: bad value for %s: %s\n", a.c_str(), v.c_str());
        std::exit(2);
      }
      return static_cast<int>(n);
    };
    // An option with two values: whether the second was given; any other value ends the run.
    auto second_of = [&](const char* first, const char* second) {
      const std::string v = value();
      if (v != first && v != second) {
        std::fprintf(stderr, "bench_latency: %s is %s or %s, not %s\n", a.c_str(), first, second,
                     v.c_str());
        std::exit(2);
      }
      return v == second;
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--cycles") {
      cycles = number(1);
    } else if (a == "--period-ms") {
      period_ms = number(0);
    } else if (a == "--scanner") {
      stream = second_of("silent", "stream");
    } else if (a == "--page") {
      lidar_page = second_of("trajectory", "lidarscan");
    } else if (a == "--profile") {
      profile = true;
    } else if (a == "--answer") {
      bare = second_of("window", "bare");
    } else if (a == "--live-clients") {
      live_clients = number(0);
    } else if (a == "--live-stalled") {
      live_stalled = number(0);
    } else {
      std::fprintf(stderr, "bench_latency: unknown option %s\n%s", a.c_str(), kUsage);
      return 2;
    }
  }

  if (bare && profile) {
    std::fprintf(stderr, "bench_latency: --profile times the window's events, not --answer bare\n");
    return 2;
  }

  // The scanner's process starts before any thread of ours exists.
  pellox::test::PtyPair pty;
  pellox::test::PtyPair scanner_pty;
  pid_t scanner = -1;
  if (stream) {
    scanner = fork();
    if (scanner < 0) {
      std::perror("fork");
      return 1;
    }
    if (scanner == 0) StreamScanner(scanner_pty.MasterFd());
  }

  std::unique_ptr<TimedApplication> app;
  std::unique_ptr<QTemporaryDir> dir;
  std::unique_ptr<pellox::TFMain> window;
  if (!bare) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    app = std::make_unique<TimedApplication>(argc, argv);
    dir = std::make_unique<QTemporaryDir>();
    QDir::setCurrent(dir->path());
    window = std::make_unique<pellox::TFMain>();
    if (!SetUpWindow(*window, pty, stream ? &scanner_pty : nullptr, lidar_page)) {
      std::fprintf(stderr, "motion did not start\n");
      return 1;
    }
  }
  std::vector<std::unique_ptr<QProcess>> clients;
  if (live_clients + live_stalled > 0 && window) {
    QTcpServer probe;  // a port free a moment ago
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    window->findChild<QLineEdit*>("Ed_LivePort")->setText(QString::number(port));
    auto* live = window->findChild<QCheckBox*>("CB_LiveView");
    live->setChecked(true);
    if (!live->isChecked()) {
      std::fprintf(stderr, "the live view did not start on port %u\n", port);
      return 1;
    }
    for (int k = 0; k < live_clients + live_stalled; ++k) {
      QStringList args = {QStringLiteral(PELLOX_LIVE_CHECK_DIR "/client.js"),
                          QStringLiteral("ws://localhost:%1").arg(port), "--seconds", "100000"};
      if (k >= live_clients) args << "--stall";
      clients.push_back(std::make_unique<QProcess>());
      clients.back()->start(QStringLiteral("node"), args);
    }
  }
  const double rss_start_mb = RssMb();

  std::vector<Cycle> timed;
  timed.reserve(static_cast<size_t>(cycles));
  std::atomic<bool> failed{false};
  std::atomic<bool> done{false};
  std::map<int, std::string> port_names;  // written by the board thread before it times
  std::thread board([&] {
    const int fd = pty.MasterFd();
    std::string buf;
    char frame[8];
    std::mt19937 rng(12345);
    // The jitter keeps the reports out of lock-step with the scanner's packets.
    std::uniform_int_distribution<int> jitter_us(0, period_ms * 200);
    // Let the scanner stream for a while before timing; then the reference pair, which only
    // stores the readings.
    std::this_thread::sleep_for(std::chrono::milliseconds(stream ? 1500 : 100));
    WriteAll(fd, "l0000r0000", 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (profile && app) {
      app->StartRecording();  // start-up's layouts and first paints stay out
      // Which descriptors the ports are, while they are open (they are closed by the end).
      for (int fd = 3; fd < 256; ++fd) {
        const std::string name = FdName(fd);
        if (name == pty.SlavePath()) port_names[fd] = "(motor port)";
        if (name == scanner_pty.SlavePath()) port_names[fd] = "(scanner port)";
      }
    }
    for (int i = 1; i <= cycles; ++i) {
      std::snprintf(frame, sizeof frame, "l%04X", (65536 - 20 * i) & 0xFFFF);
      WriteAll(fd, frame, 5);
      std::snprintf(frame, sizeof frame, "r%04X", (20 * i) & 0xFFFF);
      const int64_t t0 = NowNs();
      WriteAll(fd, frame, 5);
      if (!ReadUntilRightFrame(fd, buf)) {
        failed = true;
        break;
      }
      timed.push_back({t0, NowNs()});
      if (period_ms)
        std::this_thread::sleep_for(std::chrono::microseconds(period_ms * 1000 + jitter_us(rng)));
    }
    done = true;
    if (app)
      QMetaObject::invokeMethod(
          app.get(), [] { QApplication::quit(); }, Qt::QueuedConnection);
  });
  bool revolutions = false;
  if (app) {
    QApplication::exec();
    app->StopRecording();
    board.join();
    revolutions =
        pellox::WindowProbe(*window).State().Last_ms > 0;  // the scanner completed one at least
  } else {
    revolutions = AnswerBare(pty.SlavePath(), stream ? scanner_pty.SlavePath() : "", done);
    board.join();
  }
  if (scanner > 0) {
    kill(scanner, SIGKILL);
    waitpid(scanner, nullptr, 0);
  }
  if (failed || timed.empty()) {
    std::fprintf(stderr, "no answer after %zu cycles\n", timed.size());
    return 1;
  }
  if (stream && !revolutions) {
    std::fprintf(stderr, "the scanner stream never completed a revolution\n");
    return 1;
  }
  if (!clients.empty())
    std::printf("window memory (VmRSS): %.1f MB when the clients started, %.1f MB at the end\n",
                rss_start_mb, RssMb());
  for (auto& c : clients) {
    // Each client prints what it received when told to end.
    c->terminate();
    c->waitForFinished(5000);
    std::printf("live client: %s", c->readAllStandardOutput().constData());
  }
  std::vector<double> us;
  for (const Cycle& c : timed) us.push_back(static_cast<double>(c.read_ns - c.write_ns) / 1e3);
  std::printf(
      "platform %s, scanner %s, page %s: cycles %zu  r-frame -> R-frame latency (us): "
      "p50 %.0f  p90 %.0f  p99 %.0f  max %.0f\n",
      bare ? "none (bare answer)" : qgetenv("QT_QPA_PLATFORM").constData(),
      stream ? "stream" : "silent",
      bare         ? "none"
      : lidar_page ? "lidarscan"
                   : "trajectory",
      us.size(), Pct(us, 0.50), Pct(us, 0.90), Pct(us, 0.99),
      *std::max_element(us.begin(), us.end()));
  if (profile && app) {
    std::map<int, std::string> names;
    for (const EventRecord& e : app->Records()) {
      if (e.fd < 0 || names.count(e.fd)) continue;
      auto known = port_names.find(e.fd);
      names[e.fd] = known != port_names.end() ? known->second : FdName(e.fd);
    }
    for (const auto& [fd, name] : names) std::printf("descriptor %d: %s\n", fd, name.c_str());
    PrintProfile(app->Records(), timed, names);
  }
  return 0;
}
