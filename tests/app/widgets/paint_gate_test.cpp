// The gate that keeps repaints out of the way of the motor board's reports: open, work runs
// at once; closed, it waits for the next release (the latest per key, in first-come order),
// and for no longer than the gate's limit when no cycle releases it.
#include "app/widgets/paint_gate.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <string>

#include "tests/support/qt_gtest_main.h"
#include "tests/support/wait_until.h"

namespace pellox {
namespace {

TEST(PaintGateTest, WorkWaitsForTheReleaseWhileClosed) {
  PaintGate gate;
  std::string ran;
  int a = 0, b = 0;
  gate.Post(&a, [&] { ran += "a"; });
  EXPECT_EQ(ran, "a");  // open: at once

  gate.SetClosed(true);
  gate.Post(&a, [&] { ran += "1"; });
  gate.Post(&b, [&] { ran += "b"; });
  gate.Post(&a, [&] { ran += "A"; });  // replaces "1", keeps a's place before b
  EXPECT_EQ(ran, "a");
  gate.Post(&b, [&] {
    ran += "B";
    gate.Post(&b, [&] { ran += "next"; });  // posted while released: waits for the next one
  });
  gate.Release();
  EXPECT_EQ(ran, "aAB");
  EXPECT_TRUE(gate.Waiting());
  gate.SetClosed(false);  // opening runs what waits
  EXPECT_EQ(ran, "aABnext");
  EXPECT_FALSE(gate.Waiting());
}

TEST(PaintGateTest, AReleaseSoonRunsTheWorkInAMomentNotAtOnce) {
  PaintGate gate;
  gate.SetClosed(true);
  bool ran = false;
  int key = 0;
  gate.Post(&key, [&] { ran = true; });
  gate.ReleaseSoon();
  EXPECT_FALSE(ran);
  ASSERT_TRUE(test::WaitUntil([&] { return ran; }, 5000));
}

TEST(PaintGateTest, WithoutAReleaseWorkRunsAfterTheLimit) {
  PaintGate gate;
  gate.SetClosed(true);
  bool ran = false;
  int key = 0;
  QElapsedTimer since;
  since.start();
  gate.Post(&key, [&] { ran = true; });
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran);
  ASSERT_TRUE(test::WaitUntil([&] { return ran; }, 5000));
  // The limit's timer may fire a little early (Qt's coarse timers keep to within 5 %).
  EXPECT_GE(since.elapsed(), PaintGate::kMaxHoldMs * 9 / 10);
  EXPECT_TRUE(gate.Closed());
}

}  // namespace
}  // namespace pellox

PELLOX_QT_GTEST_MAIN(QApplication)
