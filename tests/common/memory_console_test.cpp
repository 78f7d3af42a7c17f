/*
 * Runs one fixed sequence of console calls under four keep settings and compares what can be read
 * back. Display texts and two of the grids depend on the displays flag, the lists on the
 * transcript flag, while the log text, the Pini grid, the motor callback and the counters work
 * under any of the four. A second test covers the settable clock.
 */
#include "common/memory_console.h"

#include <gtest/gtest.h>

namespace pellox {
namespace {

// What each setting keeps of the same calls: a batch run (displays off) must still keep
// the Pini grid the reset reads and the log text, and no lists grow without the transcript.
TEST(MemoryConsole, KeepsWhatItIsAskedToKeep) {
  struct Case {
    const char* name;
    MemoryConsoleKeeps keeps;
    bool displays, lists;
  } cases[] = {
      {"window-like", {}, true, false},
      {"batch", {.displays = false}, false, false},
      {"test", {.transcript = true}, true, true},
      {"test of a batch run", {.displays = false, .transcript = true}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new console for each case, so the counters and lists below start empty.
    MemoryConsole con(c.keeps);
    std::string motors;
    con.on_motors = [&](const std::string& b) { motors += b; };
    con.Show(Display::Edit_X, "1.5");
    con.Grid(GridId::StringGrid_covP).SetCell(0, 0, "1.00E-01");
    con.Grid(GridId::StringGridDebug).SetCell(1, 1, "2.00E-01");
    con.Grid(GridId::StringGrid_Pini).SetCell(2, 2, "0.9");
    con.Log("line\r\n");
    con.WriteMotors("S0000");
    const ChartPoint p[2] = {{1, 2}, {3, 4}};
    con.ChartRefill(p, 2);
    con.QueueAsyncProc();
    con.Checked(Switch::CBShowXY);
    con.Text(Box::Edit_time);

    EXPECT_EQ(con.DisplaysOn(), c.displays);
    EXPECT_EQ(con.Shown(Display::Edit_X), c.displays ? "1.5" : "");
    EXPECT_EQ(con.Grid(GridId::StringGrid_covP).Cell(0, 0), c.displays ? "1.00E-01" : "");
    EXPECT_EQ(con.Grid(GridId::StringGridDebug).Cell(1, 1), c.displays ? "2.00E-01" : "");
    // This cell was never set here: the value is there from construction, even with displays off.
    EXPECT_EQ(con.Grid(GridId::StringGrid_Pini).Cell(0, 0), "0.1");  // as designed
    EXPECT_EQ(con.Grid(GridId::StringGrid_Pini).Cell(2, 2), "0.9");
    EXPECT_EQ(con.LogText(), "MemoDebug\r\nline\r\n");
    EXPECT_EQ(motors, "S0000");  // the callback whatever is kept

    const MemoryConsole::Transcript& t = con.Kept();
    // The counters run without the transcript too. Text() adds to reads, while Checked() is
    // counted under its own switch, so reads stays at 1.
    EXPECT_EQ(t.queued, 1);
    EXPECT_EQ(t.reads, 1);
    EXPECT_EQ(t.checks[static_cast<size_t>(Switch::CBShowXY)], 1);
    const size_t n = c.lists ? 1 : 0;
    EXPECT_EQ(t.shows.size(), n);
    EXPECT_EQ(t.log.size(), n);
    EXPECT_EQ(t.motors.size(), n);
    // Fatal on a mismatch, because refills[0] is indexed below.
    ASSERT_EQ(t.refills.size(), n);
    if (c.lists) {
      EXPECT_EQ(t.shows[0], std::make_pair(Display::Edit_X, std::string("1.5")));
      EXPECT_EQ(t.refills[0].size(), 2u);
      EXPECT_EQ(t.refills[0][1].y, 4);
    }
  }
}

TEST(MemoryConsole, TickAdvancesByItsStepAfterEachRead) {
  MemoryConsole con;
  EXPECT_EQ(con.TickMs(), 0u);
  con.SetTickMs(1000, 40);
  EXPECT_EQ(con.TickMs(), 1000u);
  EXPECT_EQ(con.TickMs(), 1040u);
  // Leaving out the step sets it to 0 and does not keep the earlier 40, so both reads give 7.
  con.SetTickMs(7);
  EXPECT_EQ(con.TickMs(), 7u);
  EXPECT_EQ(con.TickMs(), 7u);
}

}  // namespace
}  // namespace pellox
