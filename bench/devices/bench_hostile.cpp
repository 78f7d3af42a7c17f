// The real window in real-robot mode against hostile emulated devices: for each case the
// emulators misbehave for a while (junk between packets, truncated and oversize packets,
// bursts far above the wire rate, a board that reports only "l", counts that jump by 30,000),
// then behave again. Measures the longest stretch the GUI thread was blocked (a 1 ms timer's
// largest gap), the peak resident memory, and whether decoding resumed on good input.
//
//   bench_hostile [--seconds S]      S seconds of hostility per case (10)
//
// Run it with QT_QPA_PLATFORM=offscreen (or under xvfb-run -a for the real look).
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "app/error_reporter.h"
#include "app/tfmain.h"
#include "lidar/lidar_link.h"
#include "motors/motor_link.h"
#include "tests/app/window/window_probe.h"
#include "tests/support/wait_until.h"
#include "tools/devices/devices.h"
#include "tools/devices/options.h"

namespace {

using pellox::devices::Devices;
using pellox::devices::DevicesThread;
using pellox::test::WaitUntil;

long ResidentKb() {
  std::ifstream f("/proc/self/statm");
  long size = 0, resident = 0;
  f >> size >> resident;
  return resident * 4;
}

struct Case {
  const char* name;
  std::vector<std::string> options;  // pellox-devices options of the hostile phase
};

struct Result {
  double worst_gap_ms = 0;
  long peak_kb = 0;
  unsigned long long dropped = 0;
  bool resumed = false;
  std::string error;  // the last error the window reported, if any
};

Result Run(const Case& c, int seconds) {
  Result r;
  QTemporaryDir dir;
  QDir::setCurrent(dir.path());
  bool help = false, status = false;
  std::vector<std::string> args = {"--world", "ideal", "--link-dir", dir.path().toStdString()};
  args.insert(args.end(), c.options.begin(), c.options.end());
  pellox::devices::DeviceOptions o = pellox::devices::ParseOptions(args, help, status);
  pellox::devices::WriteWindowConfig("config.ini", o);
  DevicesThread dev(o);
  pellox::TFMain w;
  pellox::WindowProbe inside(w);  // the session inside it
  w.resize(1100, 760);
  w.show();
  if (!WaitUntil([&] { return inside.Lidar().Revolutions >= 1 || inside.Lidar().DroppedBytes > 0; },
                 10000)) {
    r.error = "the scanner does not stream";
    return r;
  }
  w.findChild<QCheckBox*>("CBShowScan")->setChecked(true);
  w.findChild<QCheckBox*>("CBShowXY")->setChecked(true);
  w.findChild<QCheckBox*>("CBShowPoints")->setChecked(true);
  QTest::mouseClick(w.findChild<QPushButton*>("Butt_StartMotion"), Qt::LeftButton);

  // The probe: a 1 ms timer on the GUI thread; its largest gap is the longest block.
  QElapsedTimer clock;
  clock.start();
  qint64 last = clock.nsecsElapsed();
  QTimer probe;
  probe.setTimerType(Qt::PreciseTimer);
  probe.setInterval(1);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    r.worst_gap_ms = std::max(r.worst_gap_ms, (now - last) / 1e6);
    last = now;
    r.peak_kb = std::max(r.peak_kb, ResidentKb());
  });
  probe.start();
  WaitUntil([] { return false; }, seconds * 1000);
  probe.stop();

  // Good input again: a clean scanner and board.
  const uint64_t revs = inside.Lidar().Revolutions;
  dev.With([](Devices& d) {
    d.SetScannerHostility(pellox::devices::ScannerOptions{});
    return 0;
  });
  r.resumed = WaitUntil([&] { return inside.Lidar().Revolutions >= revs + 3; }, 5000);
  r.dropped = inside.Lidar().DroppedBytes + inside.Motors().decoder().dropped();
  r.error = inside.Errors().LastMessage().toStdString();
  w.close();
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--help")) {
      std::printf("usage: bench_hostile [--seconds S]\n");
      return 0;
    }
    if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) {
      seconds = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "bench_hostile: unknown option \"%s\" (try --help)\n", argv[i]);
      return 2;
    }
  }
  if (seconds <= 0) {
    std::fprintf(stderr, "bench_hostile: --seconds needs a positive number\n");
    return 2;
  }
  QApplication app(argc, argv);
  const Case cases[] = {
      {"calm devices (baseline)", {}},
      {"junk bytes before 30 % of packets", {"--junk", "0.3"}},
      {"30 % of packets truncated", {"--truncate", "0.3"}},
      {"30 % of packets oversize", {"--oversize", "0.3"}},
      {"20 extra revolutions a second (burst)", {"--burst", "20"}},
      {"board reports only \"l\"", {"--only-left"}},
      {"encoder counts jump by 30,000 per report", {"--count-jump", "30000"}},
  };
  std::printf("| case | worst GUI block | peak resident | bytes dropped | decoding resumed |\n");
  std::printf("|---|---|---|---|---|\n");
  for (const Case& c : cases) {
    const Result r = Run(c, seconds);
    std::printf("| %s | %.1f ms | %.1f MB | %llu | %s |\n", c.name, r.worst_gap_ms,
                r.peak_kb / 1024.0, r.dropped, r.resumed ? "yes" : "NO");
    if (!r.error.empty()) std::printf("|   last message: %s | | | | |\n", r.error.c_str());
    std::fflush(stdout);
  }
  return 0;
}
