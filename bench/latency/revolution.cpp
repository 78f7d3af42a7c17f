// GUI-thread time per scanner revolution in the real window: the last packet of a
// revolution of 4096 samples is handed to the decoder as it would come from the port, then
// the chart is repainted and the queued beacon extraction runs. Chart shown, XY view, markers
// on, every point inside the drawing distance: the heaviest case.
//
//   bench_revolution [--revs N] [--screenshot FILE.png]     (default 500 revolutions)
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/chart/scan_chart.h"
#include "app/tfmain.h"
#include "lidar/lidar_link.h"
#include "tests/app/window/window_probe.h"
#include "tests/lidar/lidar_stream.h"

int main(int argc, char** argv) {
  int revs = 500;
  const char* screenshot = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--revs") && i + 1 < argc) {
      revs = std::max(1, std::atoi(argv[++i]));
    } else if (!std::strcmp(argv[i], "--screenshot") && i + 1 < argc) {
      screenshot = argv[++i];
    } else if (!std::strcmp(argv[i], "--help")) {
      std::printf(
          "Usage: bench_revolution [--revs N] [--screenshot FILE.png]\n"
          "GUI-thread time of one 4096-sample revolution: decode, chart, processing.\n");
      return 0;
    } else if (!std::strcmp(argv[i], "--version")) {
      std::printf("bench_revolution %s\n", PELLOX_VERSION);
      return 0;
    } else {
      std::fprintf(stderr, "bench_revolution: unknown option \"%s\" (try --help)\n", argv[i]);
      return 2;
    }
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QTemporaryDir dir;
  QDir::setCurrent(dir.path());

  pellox::TFMain w;
  pellox::WindowProbe probe(w);  // the session and the map inside it
  w.resize(960, 640);
  w.show();
  QApplication::processEvents();
  w.findChild<QTabWidget*>("PageControl")->setCurrentIndex(0);  // the chart is visible
  w.findChild<QCheckBox*>("CBShowScan")->setChecked(true);
  w.findChild<QCheckBox*>("CBShowXY")->setChecked(true);
  w.findChild<QCheckBox*>("CBShowPoints")->setChecked(true);
  w.findChild<QLineEdit*>("Ed_MAX_DIST")->setText("10");
  w.findChild<QPushButton*>("ToggleBox1")->toggle();
  auto* chart = w.findChild<ScanChart*>("Chart");
  QApplication::processEvents();

  // 128 packets of 32 samples: 4096 samples, the last packet crossing zero.
  const std::string rev = pellox::lidartest::Revolution(128, 32);
  const size_t last_packet = rev.size() - (10 + 2 * 32);
  std::vector<double> ms;
  for (int r = 0; r < revs + 5; ++r) {
    probe.Lidar().SerialRxData(std::string_view(rev).substr(0, last_packet));
    const auto t0 = std::chrono::steady_clock::now();
    probe.Lidar().SerialRxData(std::string_view(rev).substr(last_packet));
    chart->repaint();
    QApplication::processEvents();  // the queued beacon extraction
    const auto t1 = std::chrono::steady_clock::now();
    if (r >= 5) ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  if (probe.State().ScanCount != 4096 || chart->PointCount() != 4096) {
    std::fprintf(stderr, "unexpected revolution: %d samples, %d points\n", probe.State().ScanCount,
                 chart->PointCount());
    return 1;
  }
  if (screenshot && !w.grab().save(QString::fromLocal8Bit(screenshot))) {
    std::fprintf(stderr, "could not write %s\n", screenshot);
  }
  std::sort(ms.begin(), ms.end());
  auto pct = [&](double p) {
    return ms[std::min(ms.size() - 1, static_cast<size_t>(p * ms.size()))];
  };
  std::printf(
      "revolutions %zu, 4096 samples, markers on: GUI thread per revolution (ms): "
      "median %.3f  p90 %.3f  p99 %.3f  max %.3f\n",
      ms.size(), pct(0.5), pct(0.9), pct(0.99), ms.back());
  return 0;
}
