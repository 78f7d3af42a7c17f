// Times what the GUI thread does for the map in one control cycle, with the path already long:
// the cycle's record taken by the view and the repaint of what changed, shown as the operator
// sees it. Usage: bench_map [--help] [--version] [--points N] [--cycles N] [--screenshot FILE.png]
// Prints median, p90, p99 and max per cycle.
#include <QApplication>
#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/map/map_window.h"

namespace {

constexpr const char* kUsage =
    "Usage: bench_map [--help] [--version] [--points N] [--cycles N] [--screenshot FILE.png]\n"
    "Times one control cycle's work for the map window (record + repaint of the changed\n"
    "region) after N path points (default 10000), over --cycles cycles (default 2000).\n";

// A robot driving a slow spiral among three beacons, one record per cycle; every third cycle
// corrects with all beacons, one of them rejected.
pellox::CycleRecord Record(int i) {
  pellox::CycleRecord r;
  const double t = i * 0.05;
  const double rad = 0.5 + 0.00025 * i;
  const double a = 0.02 * i;
  r.Time = t;
  r.Xr = {1.5 + rad * std::cos(a), 1.0 + rad * std::sin(a), a + M_PI / 2};
  r.XSimul = {r.Xr[0] + 0.02 * std::sin(0.1 * i), r.Xr[1] + 0.02 * std::cos(0.1 * i), r.Xr[2]};
  r.CovP = {0.004, 0.001, 0, 0.001, 0.002, 0, 0, 0, 0.003};
  r.Simulation = true;
  r.Corrected = i % 3 == 0;
  const double beacons[4][2] = {{0, 0}, {0, 0}, {4, 0}, {2, 3}};
  for (int b = 1; b <= 3 && r.Corrected; ++b) {
    auto& s = r.Beacons[b];
    s.Measured = true;
    s.Fused = b != 2;
    s.From = r.Xr;
    const double dx = beacons[b][0] - r.Xr[0], dy = beacons[b][1] - r.Xr[1];
    s.Cluster.Dist = std::hypot(dx, dy) + (b == 2 ? 0.4 : 0.02);
    s.Cluster.Ang = std::atan2(dy, dx) - r.Xr[2];
  }
  return r;
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv) {
  int points = 10000, cycles = 2000;
  const char* screenshot = nullptr;
  for (int i = 1; i < argc; ++i) {
    auto value = [&](const char* opt) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "bench_map: %s needs a value\n", opt);
        std::exit(2);
      }
      return argv[++i];
    };
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (!std::strcmp(argv[i], "--version")) {
      std::printf("%s %s\n", "bench_map", PELLOX_VERSION);
      return 0;
    } else if (!std::strcmp(argv[i], "--points")) {
      points = std::atoi(value("--points"));
    } else if (!std::strcmp(argv[i], "--cycles")) {
      cycles = std::atoi(value("--cycles"));
    } else if (!std::strcmp(argv[i], "--screenshot")) {
      screenshot = value("--screenshot");
    } else {
      std::fprintf(stderr, "bench_map: unknown option '%s' (see --help)\n", argv[i]);
      return 2;
    }
  }
  if (points < 0 || cycles < 1) {
    std::fprintf(stderr, "bench_map: --points must be >= 0 and --cycles >= 1\n");
    return 2;
  }
  QApplication app(argc, argv);
  pellox::MapWindow win(nullptr);
  win.resize(800, 600);
  std::array<pellox::TPos, pellox::NBEACONS + 1> b{};
  b[1] = {0, 0};
  b[2] = {4, 0};
  b[3] = {2, 3};
  win.View().SetBeacons(b);
  win.View().SetDestination(true, 3, 2.5, M_PI / 4);
  win.show();
  QCoreApplication::processEvents();
  for (int i = 0; i < points; ++i) win.View().OnRecord(Record(i));
  win.View().Fit();
  QCoreApplication::processEvents();
  std::printf("path: %zu estimated, %zu simulated points\n", win.View().Model().Estimated().Size(),
              win.View().Model().Simulated().Size());

  std::vector<double> ms, take;
  ms.reserve(cycles);
  take.reserve(cycles);
  for (int i = 0; i < cycles; ++i) {
    const pellox::CycleRecord r = Record(points + i);
    const auto t0 = std::chrono::steady_clock::now();
    win.View().OnRecord(r);
    const auto t1 = std::chrono::steady_clock::now();
    QCoreApplication::processEvents();  // the repaint of the changed region
    const auto t2 = std::chrono::steady_clock::now();
    take.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    ms.push_back(std::chrono::duration<double, std::milli>(t2 - t0).count());
  }
  std::printf("per cycle: median %.3f ms  p90 %.3f ms  p99 %.3f ms  max %.3f ms  (%d cycles)\n",
              Percentile(ms, 0.5), Percentile(ms, 0.9), Percentile(ms, 0.99),
              *std::max_element(ms.begin(), ms.end()), cycles);
  std::printf("  of which the record taken (model, path segment): median %.3f ms\n",
              Percentile(take, 0.5));

  // For comparison: a whole repaint (what a view change costs).
  std::vector<double> full;
  for (int i = 0; i < 50; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    win.View().SetView(win.View().View());
    win.View().repaint();
    full.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::printf("whole redraw (view change): median %.3f ms\n", Percentile(full, 0.5));
  if (screenshot && !win.View().SavePng(QString::fromLocal8Bit(screenshot))) {
    std::fprintf(stderr, "bench_map: could not write %s\n", screenshot);
    return 1;
  }
  return 0;
}
