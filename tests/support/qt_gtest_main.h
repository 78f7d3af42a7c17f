#pragma once
// main() for a GoogleTest program whose tests need a Qt application object (event loop, timers,
// ports, widgets). Use once per test executable: PELLOX_QT_GTEST_MAIN(QCoreApplication) or
// PELLOX_QT_GTEST_MAIN(QApplication); it takes precedence over GTest::gtest_main's main.
#include <gtest/gtest.h>

#define PELLOX_QT_GTEST_MAIN(AppType)       \
  int main(int argc, char** argv) {         \
    ::testing::InitGoogleTest(&argc, argv); \
    AppType app(argc, argv);                \
    return RUN_ALL_TESTS();                 \
  }
