// The board's report frames and the program's wheel frames against bytes written by hand,
// then through the frame decoder and the odometry that the window runs.
#include "motors/frames.h"

#include <gtest/gtest.h>

#include "motors/motor_link.h"
#include "tests/support/recording_console.h"

namespace pellox {
namespace {

TEST(BoardFrames, ReportsByHand) {
  EXPECT_EQ(EncoderReport('l', 0x0015), "l0015");
  EXPECT_EQ(EncoderReport('r', 65535), "rFFFF");
  EXPECT_EQ(EncoderReport('r', 65536 + 0x2A), "r002A");  // counts wrap at 65536
  EXPECT_EQ(CurrentReport('i', 300), "i012C");
  EXPECT_EQ(CurrentReport('j', 0), "j0000");
  EXPECT_EQ(LeftWheelFrame(100), "L1064");
  EXPECT_EQ(RightWheelFrame(100), "R0064");
  EXPECT_EQ(LeftWheelFrame(-3), "L0003");
  EXPECT_EQ(RightWheelFrame(-3), "R1003");
  EXPECT_EQ(std::string(kStopFrame), "S0000");
}

TEST(BoardFrames, WheelFramesRoundTripThroughTheDecoder) {
  MotorFrameDecoder dec;
  for (int v : {-4095, -100, -1, 0, 1, 37, 4095}) {
    SCOPED_TRACE(v);
    for (const std::string& f : {LeftWheelFrame(v), RightWheelFrame(v)}) {
      char ch = 0;
      int32_t value = -1;
      bool done = false;
      for (char c : f) done = dec.Feed(c, ch, value);
      ASSERT_TRUE(done);
      EXPECT_EQ(ch == 'L' ? LeftWheelTicks(value) : RightWheelTicks(value), v);
    }
  }
  EXPECT_EQ(dec.dropped(), 0u);
}

TEST(BoardFrames, EncoderReportsRoundTripThroughTheOdometry) {
  // The board counts the left encoder backwards when its wheel drives forward; the link
  // mirrors it back. 20 periods forward at 7 ticks with a wrap of both counters on the way.
  TState st;
  testing::RecordingConsole con;
  int cycles = 0;
  MotorLink link(
      st, con, [&] { ++cycles; }, [](const std::exception&) {});
  st.Do_Control = true;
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
  EXPECT_EQ(link.decoder().frames(), 2u + 20 * 4);
  EXPECT_EQ(link.decoder().dropped(), 0u);
  EXPECT_EQ(link.RxBytes(), (2u + 20 * 4) * 5);
}

}  // namespace
}  // namespace pellox
