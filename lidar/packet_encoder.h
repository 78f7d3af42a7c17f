#pragma once
// The scanner's packet format from the scanner's side: header AA 55, type, sample count,
// start and end angle words, check code and 16-bit sample words, all little-endian. The one
// encoder, used by the device emulator, the tests and the benchmarks; LidarLink decodes it.
#include <cstdint>
#include <string>
#include <vector>

namespace pellox {

inline constexpr uint8_t kPacketHeader0 = 0xAA;
inline constexpr uint8_t kPacketHeader1 = 0x55;
inline constexpr int kPacketHeaderSize = 10;  // bytes before the first sample word

// Angle word of `deg` degrees (0 <= deg < 512): bits 15..1 carry the angle in 1/64 degree,
// rounded to the nearest step; bit 0 is always set, as the scanner sends it.
uint16_t AngleWord(double deg);

// Sample word of a distance in millimetres: D·4 rounded, 0 (no return) for D <= 0 or a
// distance that is not finite, and at most 65535 (16383.75 mm).
uint16_t SampleWord(double D);

// Appends a 16-bit word, low byte first.
void PutWord(std::string& s, uint16_t w);

// One packet. `count` < 0 announces the number of samples given; any other value (0..255)
// is written as the count whatever the samples are, which is how a damaged packet is made.
std::string ScanPacket(uint16_t start_word, uint16_t end_word, const std::vector<uint16_t>& samples,
                       uint8_t type = 0x00, int count = -1, uint16_t check = 0x1234);

}  // namespace pellox
