#include "motors/frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellox {
namespace {

// Frames written by hand from the wire format: channel, four upper-case hex digits.
TEST(MotorFrames, EncodersAgainstHandWrittenBytes) {
  struct Case {
    std::string got, bytes;
  };
  const Case cases[] = {
      {LeftWheelFrame(5), "L1005"},    // left forward carries the flag
      {LeftWheelFrame(-5), "L0005"},   // left backward does not
      {RightWheelFrame(5), "R0005"},   // right forward does not
      {RightWheelFrame(-5), "R1005"},  // right backward carries it
      {LeftWheelFrame(0), "L1000"},    // zero counts as forward on the left...
      {RightWheelFrame(0), "R0000"},   // ...and on the right
      {LeftWheelFrame(2.5), "L1002"},  // ties to even
      {RightWheelFrame(-4095), "R1FFF"},
      {EncoderReport('l', 0x15), "l0015"},
      {EncoderReport('r', 65536 + 0x2A), "r002A"},  // counts wrap at 65536
      {CurrentReport('i', 300), "i012C"},
      {CurrentReport('j', 0), "j0000"},
      {std::string(kStopFrame), "S0000"},
  };
  for (const Case& k : cases) EXPECT_EQ(k.got, k.bytes);
}

// Every frame the encoders write decodes to its channel and value; wheel values map back to
// the signed speed.
TEST(MotorFrames, RoundTripThroughTheDecoder) {
  MotorFrameDecoder dec;
  for (int v : {-4095, -1000, -1, 0, 1, 17, 4095}) {
    for (const std::string& frame : {LeftWheelFrame(v), RightWheelFrame(v)}) {
      char channel = 0;
      int32_t value = -1;
      int complete = 0;
      for (char c : frame) complete += dec.Feed(c, channel, value);
      ASSERT_EQ(complete, 1) << frame;
      EXPECT_EQ(channel, frame[0]);
      EXPECT_EQ(EncodeFrame(channel, value), frame);
      EXPECT_EQ(channel == 'L' ? LeftWheelTicks(value) : RightWheelTicks(value), v) << frame;
    }
  }
  EXPECT_EQ(dec.dropped(), 0u);
}

// Junk and broken frames are dropped and counted; the next good frame decodes.
TEST(MotorFrames, DecoderDropsBrokenFramesAndCountsThem) {
  struct Case {
    std::string bytes;
    std::vector<std::string> frames;
    uint64_t dropped;
  };
  const Case cases[] = {
      {"l0015r0025", {"l0015", "r0025"}, 0},
      {"\r\n!l0015", {"l0015"}, 3},  // idle junk
      {"l00r0025", {}, 8},           // a channel breaks the frame and starts none
      {"l00a5r0001", {"r0001"}, 5},  // lower case is not a digit
      {"l001", {}, 0},               // incomplete: waits for more
      {"i012Cj0000S0000", {"i012C", "j0000", "S0000"}, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.bytes);
    MotorFrameDecoder dec;
    std::vector<std::string> got;
    for (char c : k.bytes) {
      char channel;
      int32_t value;
      if (dec.Feed(c, channel, value)) got.push_back(EncodeFrame(channel, value));
    }
    EXPECT_EQ(got, k.frames);
    EXPECT_EQ(dec.frames(), k.frames.size());
    EXPECT_EQ(dec.dropped(), k.dropped);
  }
}

}  // namespace
}  // namespace pellox
