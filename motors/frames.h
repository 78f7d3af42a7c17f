#pragma once
// The motor board's wire format, both directions: a channel character and four upper-case
// hexadecimal digits, no terminator. One encoder and one decoder, used by the window's link,
// the device emulator, the tests and the benchmarks.
#include <cstdint>
#include <string>
#include <string_view>

namespace pellox {

// The stop frame: both wheels to zero.
inline constexpr const char* kStopFrame = "S0000";

// Wheel-speed magnitude bits (0-11) and the direction flag (bit 12) of "L"/"R" frames.
inline constexpr int32_t kWheelFlag = 4096;

// "0".."9" and "A".."F" only: a lower-case letter is not a digit on this wire.
bool IsHexDigit(char C);

// A character that may start a received frame: G..Z [ \ ], g..z { | }, and ';'.
bool IsChannelChar(char C);

// Channel and the low 16 bits of value as four upper-case hex digits ("l0015").
std::string EncodeFrame(char channel, int32_t value);

// Encoded wheel values of signed speeds (ticks/cycle, |v| ≤ 4095, already rounded or not):
// the two wheels carry the direction flag in opposite senses, the left one flagged when
// driving forward, the right one when driving backward.
double LeftWheelValue(double V1);
double RightWheelValue(double V2);
// The "L" and "R" frames of signed speeds, rounded to the nearest tick, ties to even.
std::string LeftWheelFrame(double V1);
std::string RightWheelFrame(double V2);
// Signed speeds (ticks/cycle, positive forward) back from received frame values.
int32_t LeftWheelTicks(int32_t value);
int32_t RightWheelTicks(int32_t value);

// The board's reports: encoder counts "l"/"r" (16 bits, wrapping; the left encoder counts
// backwards when its wheel drives forward) and motor currents "i"/"j".
std::string EncoderReport(char channel, uint32_t count);
std::string CurrentReport(char channel, uint32_t value);

// Byte-at-a-time frame decoder: a channel character starts a frame, four hex digits end it;
// any other character breaks the frame being read (and starts none). Counts what it drops.
class MotorFrameDecoder {
 public:
  // Feeds one character; returns true with the frame in channel/value when one is complete.
  bool Feed(char C, char& channel, int32_t& value);

  uint64_t frames() const { return frames_; }
  uint64_t dropped() const { return dropped_; }  // bytes that ended in no frame

 private:
  int32_t Frame_ = -1;  // -1 idle, else digits collected
  char Channel_ = 0;
  int32_t Value_ = 0;
  uint64_t frames_ = 0;
  uint64_t dropped_ = 0;
};

}  // namespace pellox
