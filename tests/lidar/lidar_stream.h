#pragma once
// Scanner byte streams for tests and benchmarks, built with the scanner's packet encoder
// (lidar/packet_encoder.h): packets by angle in degrees and whole revolutions.
#include <cstdint>
#include <string>
#include <vector>

#include "lidar/packet_encoder.h"

namespace pellox::lidartest {

using pellox::AngleWord;
using pellox::PutWord;

inline std::string Packet(uint16_t start_word, uint16_t end_word,
                          const std::vector<uint16_t>& samples, uint8_t type = 0x00, int count = -1,
                          uint16_t check = 0x1234) {
  return ScanPacket(start_word, end_word, samples, type, count, check);
}

// Packet from `start` to `end` degrees with `n` samples all of word `word`.
inline std::string PacketDeg(double start, double end, int n, uint16_t word = 4000) {
  return ScanPacket(AngleWord(start), AngleWord(end), std::vector<uint16_t>(n, word));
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
    s += ScanPacket(AngleWord(a0), AngleWord(a1), w, static_cast<uint8_t>(p & 1));
  }
  return s;
}

}  // namespace pellox::lidartest
