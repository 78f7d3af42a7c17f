// The real window in real-robot mode against the emulated board and scanner, as an operator
// runs it: the scanner streaming at its full wire rate into the scan chart (XY, markers on)
// while a go-to-pose runs and then holds at "Stop", one control cycle per board report.
//
//   bench_devices --cycles N [--no-scan]  "r" written -> "R" read latency over N cycles
//                                         after the go-to-pose stopped (--no-scan: scanner off)
//   bench_devices --soak SECONDS      bytes, answers and resident memory over a long run
//   bench_devices --screenshot FILE   the window at the end of a go-to-pose as a picture
//                                     (FILE), and its scan page (FILE-scan.png)
//
// Run it with QT_QPA_PLATFORM=offscreen (or under xvfb-run -a for the real look).
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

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
using Which = Devices::Which;

long ResidentKb() {
  std::ifstream f("/proc/self/statm");
  long size = 0, resident = 0;
  f >> size >> resident;
  return resident * 4;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5));
  return v[i];
}

int Fail(const char* what) {
  std::fprintf(stderr, "bench_devices: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  long cycles = 0, soak_s = 0;
  const char* screenshot = nullptr;
  bool no_scan = false;  // baseline: the scanner stopped while measuring
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--no-scan")) no_scan = true;
  }
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--no-scan")) --i;
    if (!std::strcmp(argv[i], "--cycles"))
      cycles = std::atol(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--soak"))
      soak_s = std::atol(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--screenshot"))
      screenshot = argv[i + 1];
  }
  if (cycles <= 0 && soak_s <= 0 && !screenshot) {
    std::fprintf(stderr,
                 "usage: bench_devices --cycles N | --soak SECONDS | --screenshot FILE.png\n");
    return 2;
  }
  QApplication app(argc, argv);
  const QString shot = screenshot ? QDir::current().absoluteFilePath(screenshot) : QString();
  QTemporaryDir dir;
  QDir::setCurrent(dir.path());

  // The emulated robot and a window set up to match it (first-run set, ports on the links).
  bool help = false, status = false;
  pellox::devices::DeviceOptions o = pellox::devices::ParseOptions(
      {"--world", "ideal", "--link-dir", dir.path().toStdString()}, help, status);
  pellox::devices::WriteWindowConfig("config.ini", o);
  DevicesThread dev(o);
  pellox::TFMain w;
  pellox::WindowProbe probe(w);  // the session and the map inside it
  w.resize(1100, 760);
  w.show();
  auto check = [&](const char* name) { return w.findChild<QCheckBox*>(name); };
  auto button = [&](const char* name) { return w.findChild<QPushButton*>(name); };
  auto* pages = w.findChild<QTabWidget*>("PageControl");
  if (!WaitUntil([&] { return probe.Lidar().Revolutions >= 2; }, 10000))
    return Fail("the scanner does not stream");
  check("CBShowScan")->setChecked(true);
  check("CBShowXY")->setChecked(true);
  check("CBShowPoints")->setChecked(true);
  const auto t0 = std::chrono::steady_clock::now();
  const uint64_t scanner_bytes0 = probe.Lidar().RxBytes;

  // Latencies are kept only when asked for: a soak keeps nothing that grows.
  dev.With([&](Devices& d) {
    d.ProbeLatency(cycles > 0);
    return 0;
  });
  QTest::mouseClick(button("Butt_StartMotion"), Qt::LeftButton);
  if (!probe.State().Do_Control) return Fail("motion did not start");
  if (!WaitUntil([&] { return probe.State().State == pellox::STOP && probe.State().Time > 0; },
                 60000))
    return Fail("the go-to-pose did not stop");

  if (screenshot) {
    pages->setCurrentWidget(w.findChild<QWidget*>("TabSheet3"));
    WaitUntil([] { return false; }, 500);  // a few revolutions and repaints
    if (!w.grab().save(shot)) return Fail("could not write the picture");
    std::printf("saved %s\n", shot.toLocal8Bit().constData());
  }
  // The chart shown while measuring.
  for (QWidget* p = w.findChild<QWidget*>("Chart"); p; p = p->parentWidget()) {
    const int page = pages->indexOf(p);
    if (page >= 0) pages->setCurrentIndex(page);
  }
  if (screenshot) {  // and the scan as a second picture, FILE-scan.png, posts in reach
    w.findChild<QLineEdit*>("Ed_MAX_DIST")
        ->setText(QString::number(pellox::devices::kWindowMaxDist));
    w.findChild<QPushButton*>("ToggleBox1")->toggle();
    WaitUntil([] { return false; }, 500);
    QString scan = shot;
    scan.insert(scan.endsWith(".png") ? scan.size() - 4 : scan.size(), "-scan");
    if (!w.grab().save(scan)) return Fail("could not write the picture");
    std::printf("saved %s\n", scan.toLocal8Bit().constData());
  }

  if (cycles > 0) {
    if (no_scan) QTest::mouseClick(button("BStop"), Qt::LeftButton);
    dev.With([](Devices& d) {
      d.ClearLatencies();
      return 0;
    });
    if (!WaitUntil(
            [&] {
              return dev.With([](Devices& d) { return d.Latencies().size(); }) >=
                     static_cast<size_t>(cycles);
            },
            static_cast<int>(cycles * 50 * 2 + 10000)))
      return Fail("not enough cycles");
    const std::vector<double> lat = dev.With([](Devices& d) { return d.Latencies(); });
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf(
        "cycles %zu  p50 %.0f us  p90 %.0f us  p99 %.0f us  max %.0f us  "
        "(scanner %.1f kB/s, %llu revolutions)\n",
        lat.size(), Percentile(lat, 0.5), Percentile(lat, 0.9), Percentile(lat, 0.99),
        Percentile(lat, 1.0), (probe.Lidar().RxBytes - scanner_bytes0) / s / 1000,
        static_cast<unsigned long long>(probe.Lidar().Revolutions));
  }

  if (soak_s > 0) {
    std::vector<long> rss;
    for (long t = 0; t <= soak_s; t += 10) {
      if (t > 0) WaitUntil([] { return false; }, 10000);
      rss.push_back(ResidentKb());
      std::printf("t %4ld s  resident %ld kB  scanner %llu B  board %llu B\n", t, rss.back(),
                  static_cast<unsigned long long>(probe.Lidar().RxBytes),
                  static_cast<unsigned long long>(probe.Motors().RxBytes()));
      std::fflush(stdout);
    }
    // Quiet devices, then every byte written must have been counted.
    QTest::mouseClick(button("Butt_StartMotion"), Qt::LeftButton);
    QTest::mouseClick(button("BStop"), Qt::LeftButton);
    dev.With([](Devices& d) {
      d.SetSilent(true);
      return 0;
    });
    uint64_t board_out = 0, scanner_out = 0;
    WaitUntil(
        [&] {
          board_out = dev.With([](Devices& d) { return d.Counters(Which::kBoard).bytes_out; });
          scanner_out = dev.With([](Devices& d) { return d.Counters(Which::kScanner).bytes_out; });
          return probe.Motors().RxBytes() == board_out && probe.Lidar().RxBytes == scanner_out;
        },
        5000);
    const auto a = dev.With([](Devices& d) { return d.Board().Answers(); });
    const auto reports = dev.With([](Devices& d) { return d.Board().Reports(); });
    const long cycles_run = std::lround(probe.State().Time / pellox::TCONTROL);
    std::printf("board: sent %llu B, window counted %llu B, dropped %llu\n",
                static_cast<unsigned long long>(board_out),
                static_cast<unsigned long long>(probe.Motors().RxBytes()),
                static_cast<unsigned long long>(probe.Motors().decoder().dropped()));
    std::printf(
        "scanner: sent %llu B, window counted %llu B, dropped %llu, %llu packets, "
        "%llu revolutions\n",
        static_cast<unsigned long long>(scanner_out),
        static_cast<unsigned long long>(probe.Lidar().RxBytes),
        static_cast<unsigned long long>(probe.Lidar().DroppedBytes),
        static_cast<unsigned long long>(probe.Lidar().Packets),
        static_cast<unsigned long long>(probe.Lidar().Revolutions));
    std::printf("reports %llu, cycles %ld, answers L %llu R %llu out of order %llu, stops %llu\n",
                static_cast<unsigned long long>(reports), cycles_run,
                static_cast<unsigned long long>(a.left), static_cast<unsigned long long>(a.right),
                static_cast<unsigned long long>(a.out_of_order),
                static_cast<unsigned long long>(a.stops));
    std::printf("resident: first %ld kB, last %ld kB, min %ld kB, max %ld kB\n", rss.front(),
                rss.back(), *std::min_element(rss.begin(), rss.end()),
                *std::max_element(rss.begin(), rss.end()));
  }
  w.close();
  return 0;
}
