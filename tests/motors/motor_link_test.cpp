/*
 * Feeds motor board bytes to a MotorLink and checks the odometry and control cycles that come out.
 * Chunks enter through ReceiveData, or decoded values through ProcessFrame; a reading turns into a
 * movement against the one before it, and a left and a right movement together form a pair. A pair
 * adds to the totals and runs the cycle callback while Do_Control is set. The first reading of a
 * wheel only sets its baseline, so the tests send one throwaway reading per wheel before they
 * expect movement.
 */
#include "motors/motor_link.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "common/memory_console.h"

namespace pellox {
namespace {

// The link comes last because members are built in order and it takes st and con. Its callbacks
// hold this, so a copied Board would still count into the original.
struct Board {
  TState st;
  MemoryConsole con{{.transcript = true}};
  int cycles = 0;
  std::vector<std::string> errors;
  MotorLink link{st, con, [this] { ++cycles; },
                 [this](const std::exception& e) { errors.push_back(e.what()); }};
};

TEST(MotorLink, FirstReadingsOnlyStoreThenPairsDriveTheCycle) {
  Board b;
  b.st.Do_Control = true;
  b.link.ReceiveData("l0010r0020");
  EXPECT_EQ(b.cycles, 0);
  EXPECT_EQ(b.con.Shown(Display::Edit_TotOdoLeft), "");
  // Left goes from 16 to 21 and is mirrored to -5; right goes from 32 to 37 and gives 5.
  b.link.ReceiveData("l0015r0025");
  EXPECT_EQ(b.st.OdoLeft, -5);
  EXPECT_EQ(b.st.OdoRight, 5);
  EXPECT_EQ(b.link.TotOdoLeft(), -5);
  EXPECT_EQ(b.link.TotOdoRight(), 5);
  EXPECT_EQ(b.con.Shown(Display::Edit_TotOdoLeft), "-5");
  EXPECT_EQ(b.con.Shown(Display::Edit_VelRight), "5");
  EXPECT_EQ(b.cycles, 1);
  // Without Do_Control the pair still counts into the totals, 5 + 1 = 6 on the right, but runs no
  // cycle.
  b.st.Do_Control = false;
  b.link.ReceiveData("l0016r0026");
  EXPECT_EQ(b.cycles, 1);
  EXPECT_EQ(b.link.TotOdoRight(), 6);
}

TEST(MotorLink, DecodesAcrossAnyChunking) {
  // Junk sits between frames and a command channel ends the stream, so resynchronising is tested
  // at every byte boundary too.
  const std::string stream = "i0123j00FFl0010r0020!l0015#r0025;0000L1032";
  Board whole, bytes;
  whole.link.ReceiveData(stream);
  for (char c : stream) bytes.link.ReceiveData(std::string(1, c));
  for (Board* b : {&whole, &bytes}) {
    EXPECT_EQ(b->con.Shown(Display::Edit_CurLeft), "291");
    EXPECT_EQ(b->con.Shown(Display::Edit_CurRight), "255");
    EXPECT_EQ(b->link.TotOdoLeft(), -5);
    EXPECT_EQ(b->link.TotOdoRight(), 5);
  }
  Board split;
  split.link.ReceiveData("l00");
  split.link.ReceiveData("12");
  EXPECT_EQ(split.link.ActOdoLeft(), 0x12);
}

// The case with a zero byte passes its length, 7, because a view made from the bare literal would
// end at that byte.
TEST(MotorLink, BrokenFramesAreDropped) {
  struct Case {
    std::string_view text;
    int32_t act_left, act_right;
    bool first_left, first_right;
  } cases[] = {
      {"l12r0034", 0, 0, true, true},   // r breaks the frame and does not start one
      {"l00a0", 0, 0, true, true},      // lower-case a is not a digit
      {"a0010", 0, 0, true, true},      // nor can it start a frame
      {"l0010", 0x10, 0, false, true},  // control
      {std::string_view("\xff\x00r00FF", 7), 0, 0xFF, true, false},
      {"L1032R0032", 0, 0, true, true},  // our own commands echoed: other channels
  };
  for (const auto& c : cases) {
    Board b;
    b.link.ReceiveData(c.text);
    EXPECT_EQ(b.link.ActOdoLeft(), c.act_left) << c.text;
    EXPECT_EQ(b.link.ActOdoRight(), c.act_right) << c.text;
    EXPECT_EQ(b.link.FirstLeft(), c.first_left) << c.text;
    EXPECT_EQ(b.link.FirstRight(), c.first_right) << c.text;
  }
}

// Differences fold by 65536 into -30000 to 35535, not into symmetric halves: 0 to 35535 stays
// forward, while 0 to 35536 becomes -30000. Likewise 65530 to 4 is -65526 + 65536 = 10.
TEST(MotorLink, EncoderWrap) {
  struct Case {
    int32_t prev, value, odo_right;
  } cases[] = {
      {65530, 4, 10},     {0, 30000, 30000}, {0, 30001, 30001}, {0, 35535, 35535},
      {0, 35536, -30000}, {30001, 0, 35535}, {65535, 0, 1},     {0, 65535, -1},
  };
  for (const auto& c : cases) {
    Board b;
    b.link.ProcessFrame('r', c.prev);
    b.link.ProcessFrame('r', c.value);
    EXPECT_EQ(b.st.OdoRight, c.odo_right) << c.prev << "->" << c.value;
  }
  // 65534 - 3 = 65531 folds to -5, and the left mirror makes it 5.
  Board left;
  left.link.ProcessFrame('l', 3);
  left.link.ProcessFrame('l', 0xFFFE);
  EXPECT_EQ(left.st.OdoLeft, 5);
}

TEST(MotorLink, LargeMovementsAreLoggedAboveFiveHundred) {
  Board b;
  b.link.ReceiveData("r0000r01F4");  // 500
  EXPECT_TRUE(b.con.Kept().log.empty());
  // 0x3E9 is 1001, and 1001 - 500 = 501 is the first size logged; the left case shows that the
  // sign does not matter.
  b.link.ReceiveData("r03E9");  // 501
  EXPECT_EQ(b.con.Kept().log.back(), "Rigth. Ant.:500 Value.:1001 Odo:501)\r\n");
  b.link.ReceiveData("l0000l01F5");
  EXPECT_EQ(b.con.Kept().log.back(), "Left. Ant.:0 Value.:501 Odo:-501)\r\n");
}

TEST(MotorLink, SecondLeftReplacesFirstAndLoneRightWaits) {
  Board b;
  b.st.Do_Control = true;
  b.link.ReceiveData("l0000r0000");
  // The replaced left movement still moves the baseline: 3 is measured from 1, not from 0, hence
  // -2.
  b.link.ReceiveData("l0001l0003r0001");
  EXPECT_EQ(b.link.TotOdoLeft(), -2);  // only the second left movement is paired
  EXPECT_EQ(b.cycles, 1);
  b.link.ReceiveData("r0002r0004");  // no fresh left movement: no pair
  EXPECT_EQ(b.cycles, 1);
  // The right reading closes the pair, not the left one. Had l0004 paired with the waiting
  // movement of 2, the right total would have become 3 before r0005 arrived.
  b.link.ReceiveData("l0004r0005");
  EXPECT_EQ(b.link.TotOdoRight(), 1 + 1);  // the waiting right movement was replaced
  EXPECT_EQ(b.cycles, 2);
}

TEST(MotorLink, OpenAndResetOdo) {
  Board b;
  b.link.ReceiveData("l0000r0000l0005r0005");
  b.link.ReceiveData("l0006");  // waiting left movement
  b.link.ResetOnOpen();
  EXPECT_EQ(b.link.TotOdoLeft(), 0);
  EXPECT_EQ(b.con.Shown(Display::Edit_TotOdoLeft), "0");
  EXPECT_TRUE(b.link.FirstLeft());
  EXPECT_FALSE(b.st.OdoLeft_Valid);
  // Measured from the old baseline of 5 this would be a movement of 251, so the reset has to
  // forget the baselines as well as the totals.
  b.link.ReceiveData("r0100");  // first reading after opening: stored only
  EXPECT_EQ(b.link.TotOdoRight(), 0);
}

TEST(MotorLink, ErrorInACycleIsReportedAndDecodingGoesOn) {
  TState st;
  MemoryConsole con{{.transcript = true}};
  std::vector<std::string> errors;
  int cycles = 0;
  MotorLink link(
      st, con,
      [&] {
        if (++cycles == 1) throw std::runtime_error("\"x\" is an invalid float");
      },
      [&](const std::exception& e) { errors.push_back(e.what()); });
  st.Do_Control = true;
  // Everything arrives in one chunk, so the throw of the first pair must not lose the second pair
  // or the current frame behind it.
  link.ReceiveData("l0000r0000l0001r0001l0002r0002i0007");
  EXPECT_EQ(errors, std::vector<std::string>{"\"x\" is an invalid float"});
  EXPECT_EQ(cycles, 2);
  EXPECT_EQ(con.Shown(Display::Edit_CurLeft), "7");
}

TEST(MotorLink, RawDebugGetsEveryChunk) {
  Board b;
  b.con.Set(Switch::CBRawDebug, true);
  b.link.ReceiveData("l00");
  b.link.ReceiveData("");
  b.link.ReceiveData("12");
  EXPECT_EQ(b.con.Kept().debug, (std::vector<std::string>{"l00", "12"}));
}

TEST(MotorLink, BoardReportsRoundTripThroughTheOdometryAndAreCounted) {
  // The board counts the left encoder backwards when its wheel drives forward; the link
  // mirrors it back. 20 periods forward at 7 ticks with a wrap of both counters on the way.
  TState st;
  MemoryConsole con{{.transcript = true}};
  int cycles = 0;
  MotorLink link(
      st, con, [&] { ++cycles; }, [](const std::exception&) {});
  st.Do_Control = true;
  // Left passes zero after ten periods (70 / 7) and right passes 65535 in the sixth, so both wraps
  // fall inside the loop.
  uint32_t left = 70, right = 65500;
  link.ReceiveData(EncoderReport('l', left) + EncoderReport('r', right));
  for (int k = 0; k < 20; ++k) {
    left -= 7;
    right += 7;
    link.ReceiveData(EncoderReport('l', left) + EncoderReport('r', right) + CurrentReport('i', 12) +
                     CurrentReport('j', 13));
    EXPECT_EQ(st.OdoLeft, 7);
    EXPECT_EQ(st.OdoRight, 7);
  }
  EXPECT_EQ(cycles, 20);
  EXPECT_EQ(link.TotOdoLeft(), 140);
  EXPECT_EQ(link.TotOdoRight(), 140);
  // Two baseline frames and four per period make 82 frames, or 410 bytes at five bytes each.
  EXPECT_EQ(link.decoder().frames(), 2u + 20 * 4);
  EXPECT_EQ(link.decoder().dropped(), 0u);
  EXPECT_EQ(link.RxBytes(), (2u + 20 * 4) * 5);
}

}  // namespace
}  // namespace pellox
