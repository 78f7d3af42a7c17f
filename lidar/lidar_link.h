#pragma once
// The scanner's link: decodes its packets byte by byte into revolutions, hands each
// revolution to the scan processing, refills the scan chart and sends the two commands.
// Limits: a packet announcing more than 128 samples is dropped whole; a revolution keeps at
// most 4096 samples (the rest are dropped and counted in one log line).
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/console.h"
#include "common/geometry.h"
#include "common/state.h"

namespace pellox {

inline constexpr int kMaxPacketSamples = 128;  // RawDistData keeps every index <= 256

// The scanner's line: 128000 baud, 8N1, ten bits a byte.
inline constexpr double kScannerWireBytesPerSecond = 12800;
// The scanner's nominal revolution (7 per second), until revolutions have been timed.
inline constexpr double kNominalRevolutionMs = 1000.0 / 7;

// Scanner commands, two bytes each, nothing appended.
inline constexpr std::string_view kLidarStartScan{"\xA5\x60", 2};
inline constexpr std::string_view kLidarStopScan{"\xA5\x65", 2};

// Header state machine: hunting for 0xAA (""), after 0xAA ("AA"), after 0x55 ("55"),
// inside the packet body ("SP").
enum class TDataState : uint8_t { kEmpty, kAA, k55, kSP };
const char* DataStateText(TDataState s);  // "", "AA", "55", "SP"

// Distance-dependent angle correction of a sample at D > 0 mm, in degrees: the beam leaves
// beside the rotation axis, so near targets appear turned (0 at 155.3 mm).
double AngCorrect(double D);

// Where a sample of D mm at Angle rad from the heading goes in the scan chart: in the XY view
// (x, y) mm from the scanner with x along the heading, otherwise (angle in degrees, D mm).
inline ChartPoint ScanChartPoint(double D, double Angle, bool xy) {
  if (xy) return {D * std::cos(Angle), D * std::sin(Angle)};
  return {Angle * kRadToDeg, D};
}

class LidarLink {
 public:
  // Makes sure Scan and ProcScan hold kScanCapacity entries; nothing is allocated later.
  LidarLink(TState& state, Console& console);

  // The port's received-data handler: decodes the whole chunk, then, with "Raw Debug"
  // ticked, logs it as hex ("A5 5A ") or as the raw bytes. An empty chunk does nothing.
  void SerialRxData(std::string_view chunk);

  // One received byte, in arrival order.
  void ProcessSerialData(uint8_t B);

  // "Start" and "Stop": A5 60 and A5 65 to the scanner port.
  void StartScanning();
  void StopScanning();

  // --- Decoder working fields (state between calls; read them, do not write them) ---
  TDataState DataState = TDataState::kEmpty;
  int32_t ByteCount = 0;                          // offset in the packet of the byte being handled
  int32_t DataPoints = 0;                         // sample count N of the current packet
  std::array<uint32_t, 257> RawDistData{};        // 2k: low byte of sample k; 2k+1: its word
  uint32_t RawStartAngle = 0;                     // 1/64 degree
  uint32_t RawEndAngle = 0;                       // 1/64 degree
  uint32_t CheckCode = 0;                         // stored, never compared
  std::array<double, kScanCapacity> DistData{};   // mm, revolution under way
  std::array<double, kScanCapacity> AngleData{};  // raw scanner degrees
  int32_t DataCount = 0;                          // samples gathered for the revolution
  double StartAngle = 0;                          // degrees, last complete packet
  double EndAngle = 0;                            // degrees
  int64_t DroppedSamples = 0;                     // beyond kScanCapacity in this revolution

  // --- Link health, counted since start-up ---
  uint64_t RxBytes = 0;       // bytes received through SerialRxData
  uint64_t Packets = 0;       // packets decoded whole
  uint64_t DroppedBytes = 0;  // bytes that ended in no packet: hunting, broken headers,
                              // packets announcing too many samples or none
  uint64_t Revolutions = 0;   // revolutions completed
  double RevolutionMs = kNominalRevolutionMs;  // measured revolution period, ms

 private:
  void BodyByte(uint8_t B);
  void StartBody(uint8_t N);
  size_t SampleRun(const uint8_t* p, size_t avail);
  void PacketComplete();
  void RevolutionComplete();
  void TimeRevolution(double now_ms);
  void SampleTimes(int32_t count, double now_ms);

  static constexpr double kNoAngle = 1e300;  // degrees, beyond any angle of a packet

  TState& st_;
  Console& console_;
  std::array<ChartPoint, kScanCapacity> chart_{};  // one revolution's chart points
  std::string debug_;                              // reused "Raw Debug" text
  const std::vector<double>& ang_correct_;         // AngCorrect by sample word
  // Bookkeeping of the fast paths (see lidar_link.cpp), never seen from outside:
  std::array<double, kScanCapacity> corr_data_{};      // AngCorrect of each DistData entry, degrees
  double angle_lo_ = kNoAngle, angle_hi_ = -kNoAngle;  // bounds of AngleData[0..DataCount)
  int32_t raw_used_ = 257;                // RawDistData entries from here on are known to be 0
  int32_t scan_changed_ = kScanCapacity;  // Scan entries [0, this) may differ from ProcScan
  double last_rev_ms_ = -1;               // tick of the last revolution's completion
  bool period_timed_ = false;             // RevolutionMs measured, not nominal
};

}  // namespace pellox
