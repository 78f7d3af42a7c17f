// Pellox: drives and localizes a small differential-drive robot from one window.
#include <QApplication>
#include <cstdio>
#include <cstring>

#include "app/tfmain.h"

namespace {

constexpr const char* kUsage =
    "Usage: pellox [--help] [--version] [Qt options such as -platform offscreen]\n"
    "\n"
    "Opens the Pellox window, with which an operator drives and localizes a small\n"
    "differential-drive robot: the scanner and motor board ports, the scan chart, the\n"
    "estimator, go-to-pose, simulation, the map of the run and the error window.\n"
    "Settings are read from and kept in config.ini and Pini.ini in the working directory.\n"
    "\n"
    "  --help     show this text and exit\n"
    "  --version  show the program's version and exit\n";

int UnknownOption(const char* arg) {
  std::fprintf(stderr, "pellox: unknown option '%s' (see pellox --help)\n", arg);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Answered before any window system is touched, so they work without a display.
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (!std::strcmp(argv[i], "--version")) {
      std::printf("pellox %s\n", PELLOX_VERSION);
      return 0;
    }
  }
  // Qt's own options have one dash; anything else is refused before a display is needed.
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != '-' || argv[i][1] == '-') return UnknownOption(argv[i]);
  }
  QApplication app(argc, argv);  // takes out the options Qt knows
  if (argc > 1) return UnknownOption(argv[1]);
  QApplication::setApplicationName(QStringLiteral("Pellox"));
  QApplication::setApplicationVersion(QStringLiteral(PELLOX_VERSION));
  pellox::TFMain FMain;
  FMain.show();
  return QApplication::exec();
}
