/*
 * Builds and reads the motor board's five-character frames. Signed speeds become a magnitude plus
 * a direction flag before encoding, and the Ticks functions reverse that. MotorFrameDecoder keeps
 * the partial frame in its members, so input may be split at any character.
 */
#include "motors/frames.h"

#include "common/numtext.h"

namespace pellox {

bool IsHexDigit(char C) { return (C >= '0' && C <= '9') || (C >= 'A' && C <= 'F'); }

bool IsChannelChar(char C) {
  const auto u = static_cast<unsigned char>(C);
  // These ranges exclude every hex digit, so a digit arriving while idle cannot start a frame.
  return (u >= 0x47 && u <= 0x5D) || (u >= 0x67 && u <= 0x7D) || u == 0x3B;
}

std::string EncodeFrame(char channel, int32_t value) {
  return channel + IntToHex(static_cast<uint32_t>(value) & 0xFFFFu, 4);
}

// 100 becomes 4196 (hex 1064) and -100 becomes 100 (0064); a zero speed counts as forward here and
// carries the flag.
double LeftWheelValue(double V1) { return V1 < 0 ? -V1 : V1 + kWheelFlag; }
double RightWheelValue(double V2) { return V2 < 0 ? -V2 + kWheelFlag : V2; }

std::string LeftWheelFrame(double V1) { return "L" + IntToHex(RoundEven(LeftWheelValue(V1)), 4); }
std::string RightWheelFrame(double V2) { return "R" + IntToHex(RoundEven(RightWheelValue(V2)), 4); }

int32_t LeftWheelTicks(int32_t value) { return value >= kWheelFlag ? value - kWheelFlag : -value; }
int32_t RightWheelTicks(int32_t value) {
  return value >= kWheelFlag ? -(value - kWheelFlag) : value;
}

std::string EncoderReport(char channel, uint32_t count) {
  return EncodeFrame(channel, static_cast<int32_t>(count & 0xFFFFu));
}
std::string CurrentReport(char channel, uint32_t value) {
  return EncodeFrame(channel, static_cast<int32_t>(value & 0xFFFFu));
}

bool MotorFrameDecoder::Feed(char C, char& channel, int32_t& value) {
  if (Frame_ == -1) {
    if (IsChannelChar(C)) {
      Frame_ = 0;
      Channel_ = C;
      Value_ = 0;
    } else {
      ++dropped_;
    }
    return false;
  }
  if (!IsHexDigit(C)) {
    // The channel, its digits and C: "L12" followed by "x" adds 1 + 2 + 1 = 4.
    dropped_ += 1 + Frame_ + 1;  // the broken frame and C, which starts none
    Frame_ = -1;
    return false;
  }
  Value_ = Value_ * 16 + (C <= '9' ? C - '0' : C - 'A' + 10);
  if (++Frame_ < 4) return false;
  Frame_ = -1;
  ++frames_;
  channel = Channel_;
  value = Value_;
  return true;
}

}  // namespace pellox
