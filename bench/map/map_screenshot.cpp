// Saves a picture of the map after a simulated go-to-pose run in the real window, started
// from the first-run set in a scratch folder (the caller's config.ini is not touched).
// Usage: map_screenshot [--help] [--version] --out FILE.png [--timeout S]
// Run it under xvfb-run -a with QT_QPA_PLATFORM=xcb to get the real look.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/map/map_window.h"
#include "app/tfmain.h"
#include "tests/app/window/window_probe.h"

namespace {

constexpr const char* kUsage =
    "Usage: map_screenshot [--help] [--version] --out FILE.png [--timeout S]\n"
    "Runs the first-run go-to-pose in simulation in the Pellox window (in a scratch folder),\n"
    "with the map open, until the robot stops at its destination (or S seconds, default 60),\n"
    "and saves the map as FILE.png.\n";

bool RunUntil(const std::function<bool()>& cond, int ms) {
  QDeadlineTimer deadline(ms);
  while (!cond()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QString out;
  int timeout_s = 60;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (!std::strcmp(argv[i], "--version")) {
      std::printf("%s %s\n", "map_screenshot", PELLOX_VERSION);
      return 0;
    }
    const bool has_value = i + 1 < argc;
    if (!std::strcmp(argv[i], "--out") && has_value) {
      out = QFileInfo(QString::fromLocal8Bit(argv[++i])).absoluteFilePath();
    } else if (!std::strcmp(argv[i], "--timeout") && has_value) {
      timeout_s = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "map_screenshot: bad option '%s' (see --help)\n", argv[i]);
      return 2;
    }
  }
  if (out.isEmpty() || timeout_s < 1) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  QApplication app(argc, argv);
  QTemporaryDir scratch;
  if (!scratch.isValid() || !QDir::setCurrent(scratch.path())) {
    std::fprintf(stderr, "map_screenshot: no scratch folder\n");
    return 1;
  }
  pellox::TFMain w;
  pellox::WindowProbe probe(w);  // the session and the map inside it
  w.show();
  RunUntil([&] { return probe.ShownOnce(); }, 5000);
  w.findChild<QCheckBox*>(QStringLiteral("CB_Simulation"))->setChecked(true);
  w.findChild<QComboBox*>(QStringLiteral("CB_ControlMode"))->setCurrentIndex(1);
  w.findChild<QPushButton*>(QStringLiteral("Butt_Map"))->click();
  probe.Map()->resize(760, 560);
  w.findChild<QPushButton*>(QStringLiteral("Butt_StartMotion"))->click();
  bool left_stop = false;
  const bool stopped = RunUntil(
      [&] {
        if (probe.State().State != pellox::STOP) left_stop = true;
        return left_stop && probe.State().State == pellox::STOP;
      },
      timeout_s * 1000);
  w.findChild<QPushButton*>(QStringLiteral("Butt_StartMotion"))->click();
  probe.Map()->View().Fit();
  RunUntil([] { return false; }, 200);  // let the window settle and repaint
  if (!probe.Map()->View().SavePng(out)) {
    std::fprintf(stderr, "map_screenshot: could not write %s\n", qPrintable(out));
    return 1;
  }
  std::printf("%s: %s\n", qPrintable(out),
              stopped ? "the robot stopped at its destination" : "timed out, saved as it stood");
  return 0;
}
