/*
 * Callers first scale angles and distances to 16-bit words; ScanPacket then serialises those
 * through PutWord behind the fixed header.
 */
#include "lidar/packet_encoder.h"

#include <cmath>

namespace pellox {

uint16_t AngleWord(double deg) {
  // Adding 0.5 before the truncating cast rounds to nearest: 90 degrees gives 5760, then 11521
  // once shifted and flagged.
  return static_cast<uint16_t>((static_cast<uint32_t>(deg * 64 + 0.5) << 1) | 1u);
}

uint16_t SampleWord(double D) {
  if (!(D > 0) || !std::isfinite(D)) return 0;
  const double w = std::nearbyint(D * 4);
  // Clamped before the cast, because converting an out-of-range double to uint16_t is undefined;
  // 1000 mm gives 4000.
  return w >= 65535 ? uint16_t{65535} : static_cast<uint16_t>(w);
}

void PutWord(std::string& s, uint16_t w) {
  s.push_back(static_cast<char>(w & 0xFF));
  s.push_back(static_cast<char>(w >> 8));
}

std::string ScanPacket(uint16_t start_word, uint16_t end_word, const std::vector<uint16_t>& samples,
                       uint8_t type, int count, uint16_t check) {
  std::string s;
  s.reserve(kPacketHeaderSize + 2 * samples.size());
  s.push_back(static_cast<char>(kPacketHeader0));
  s.push_back(static_cast<char>(kPacketHeader1));
  s.push_back(static_cast<char>(type));
  s.push_back(static_cast<char>(count < 0 ? samples.size() : count));
  PutWord(s, start_word);
  PutWord(s, end_word);
  PutWord(s, check);
  for (uint16_t w : samples) PutWord(s, w);
  return s;
}

}  // namespace pellox
