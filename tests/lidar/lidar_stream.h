#pragma once
// Builds scanner byte streams for tests and benchmarks: packets with header AA 55, type,
// count, start/end angle words, check code and 16-bit little-endian sample words.
#include <cstdint>
#include <string>
#include <vector>

namespace pellox::lidartest {

// Angle word of `deg` degrees: bits 15..1 in 1/64 degree, bit 0 set (the scanner's flag).
inline uint16_t AngleWord(double deg) {
  return static_cast<uint16_t>((static_cast<uint32_t>(deg * 64 + 0.5) << 1) | 1u);
}

inline void PutWord(std::string& s, uint16_t w) {
  s.push_back(static_cast<char>(w & 0xFF));
  s.push_back(static_cast<char>(w >> 8));
}

inline std::string Packet(uint16_t start_word, uint16_t end_word,
                          const std::vector<uint16_t>& samples, uint8_t type = 0x00, int count = -1,
                          uint16_t check = 0x1234) {
  std::string s = {'\xAA', '\x55', static_cast<char>(type),
                   static_cast<char>(count < 0 ? samples.size() : count)};
  PutWord(s, start_word);
  PutWord(s, end_word);
  PutWord(s, check);
  for (uint16_t w : samples) PutWord(s, w);
  return s;
}

// Packet from `start` to `end` degrees with `n` samples all of word `word`.
inline std::string PacketDeg(double start, double end, int n, uint16_t word = 4000) {
  return Packet(AngleWord(start), AngleWord(end), std::vector<uint16_t>(n, word));
}

// One revolution of `packets` packets of `per_packet` samples, the last crossing zero.
// Distances vary along the turn so the stream looks like a room.
inline std::string Revolution(int packets, int per_packet) {
  std::string s;
  const double step = 360.0 / packets;
  for (int p = 0; p < packets; ++p) {
    const double a0 = 1.0 + p * step;  // degrees
    double a1 = a0 + step;
    if (a1 >= 360.0) a1 -= 360.0;
    std::vector<uint16_t> w(per_packet);
    for (int i = 0; i < per_packet; ++i)
      w[i] = static_cast<uint16_t>(4 * (300 + (p * 37 + i * 11) % 2700));  // 300..3000 mm
    s += Packet(AngleWord(a0), AngleWord(a1), w, static_cast<uint8_t>(p & 1));
  }
  return s;
}

}  // namespace pellox::lidartest
