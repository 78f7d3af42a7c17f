// Pellox: drives and localizes a small differential-drive robot from one window.
#include <QApplication>

#include "app/tfmain.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Pellox"));
  pellox::TFMain FMain;
  FMain.show();
  return QApplication::exec();
}
