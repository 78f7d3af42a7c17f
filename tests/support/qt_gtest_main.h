#pragma once
// main() for a GoogleTest program whose tests need a Qt application object (event loop, timers,
// ports, widgets). Use once per test executable: PELLOX_QT_GTEST_MAIN(QCoreApplication) or
// PELLOX_QT_GTEST_MAIN(QApplication); it takes precedence over GTest::gtest_main's main.
// Widgets are drawn offscreen unless QT_QPA_PLATFORM says otherwise (test discovery at build
// time runs the program without the test's environment and without a display).
#include <gtest/gtest.h>

#include <QtGlobal>

#define PELLOX_QT_GTEST_MAIN(AppType)                                                            \
  int main(int argc, char** argv) {                                                              \
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen"); \
    ::testing::InitGoogleTest(&argc, argv);                                                      \
    AppType app(argc, argv);                                                                     \
    return RUN_ALL_TESTS();                                                                      \
  }
