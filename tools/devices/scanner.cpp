#include "tools/devices/scanner.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/geometry.h"
#include "lidar/lidar_link.h"
#include "lidar/packet_encoder.h"
#include "lidar/scan_processing.h"

namespace pellox::devices {

ScannerEmulator::ScannerEmulator(const WorldConfig& world, const ScannerOptions& options,
                                 NoiseGenerator& noise)
    : world_(world), opt_(options), noise_(noise) {
  opt_.per_packet = std::clamp(opt_.per_packet, 1, kMaxPacketSamples);
  if (opt_.samples > 0) {
    packets_ = std::max(2, (opt_.samples + opt_.per_packet - 1) / opt_.per_packet);
  } else {
    const double fastest = opt_.budget_hz > 0 ? opt_.budget_hz : opt_.rev_hz;
    const double budget = kWireBytesPerSecond / std::max(fastest, 0.1);
    packets_ = std::max(2, static_cast<int>(budget / (kPacketHeaderSize + 2 * opt_.per_packet)));
  }
  // Keep within the decoder's revolution of 4096 samples.
  packets_ = std::min(packets_, kScanCapacity / opt_.per_packet);
  samples_ = packets_ * opt_.per_packet;
}

double ScannerEmulator::RevHz(double t) const {
  if (opt_.drift == 0) return opt_.rev_hz;
  return opt_.rev_hz *
         (1 + opt_.drift * std::sin(2 * kPi * t / kRevDriftPeriodS + opt_.drift_phase));
}

void ScannerEmulator::FromHost(std::string_view bytes) {
  for (char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    if (after_a5_ && (b == static_cast<uint8_t>(kLidarStartScan[1]) ||
                      b == static_cast<uint8_t>(kLidarStopScan[1]))) {
      started_ = b == static_cast<uint8_t>(kLidarStartScan[1]);
      ++commands_;
    }
    after_a5_ = b == static_cast<uint8_t>(kLidarStartScan[0]);
  }
}

double ScannerEmulator::SampleDistance(const Pose3& truth, double raw_deg) const {
  // The program turns raw angle a into the direction OffsetAng − a + AngCorrect(D) from the
  // heading, and puts the point D/1000 + kRangeOffset m from the scanner, which sits
  // kScannerBehind m behind the reference point. D depends on the direction and the
  // direction on D: a few rounds of the fixed point settle it (the correction changes
  // slowly beyond a few centimetres).
  const double sx = truth(0) - kScannerBehind * std::cos(truth(2));
  const double sy = truth(1) - kScannerBehind * std::sin(truth(2));
  const double base = world_.OffsetAng - raw_deg;  // degrees, from the heading
  double D = 1000;
  for (int round = 0; round < 4; ++round) {
    const double dir = truth(2) + (base + AngCorrect(D)) * kDegToRad;
    const double r = CastRay(world_, sx, sy, dir, opt_.max_range);
    if (r < 0) return 0;
    const double next = (r - kRangeOffset) * 1000;
    if (!(next > 0)) return 0;
    if (std::fabs(next - D) < 1e-6) return next;
    D = next;
  }
  return D;
}

std::string ScannerEmulator::NextPacket(const Pose3& truth) {
  return NextPacket([&truth](double) { return truth; });
}

std::string ScannerEmulator::NextPacket(const std::function<Pose3(double)>& truth_at) {
  std::string out;
  const double step = 360.0 / packets_;
  const int N = opt_.per_packet;
  std::vector<uint16_t> words(N);
  const int p = next_packet_;
  const double start = p * step;
  const double end = p + 1 == packets_ ? 0.0 : (p + 1) * step;  // the last one crosses zero
  // The decoder's angles are those of the words, so the samples follow the words too.
  const double start_q = (AngleWord(start) >> 1) / 64.0;
  double end_q = (AngleWord(end) >> 1) / 64.0;
  if (end_q < start_q) end_q += 360;
  for (int i = 0; i < N; ++i) {
    const double raw = start_q + i * (end_q - start_q) / N;
    double D = SampleDistance(truth_at(static_cast<double>(i) / N), raw);
    // Range noise on returns only; every draw is taken, so the sequence does not depend on
    // what the scanner sees.
    const double n = noise_.Gauss(opt_.range_noise);
    if (D > 0) D = std::max(1.0, D + n);
    // A stray return: a reflection or a speck of dust, anywhere from 5 cm to the range.
    if (opt_.stray > 0 && noise_.Uniform() < opt_.stray)
      D = 50 + noise_.Uniform() * std::max(0.0, opt_.max_range * 1000 - 50);
    words[i] = SampleWord(D);
  }
  // Hostile variants; their draws are taken only when asked for, so a clean stream stays
  // the same whatever the build of these options.
  if (opt_.junk > 0 && noise_.Uniform() < opt_.junk) {
    const int n = 1 + static_cast<int>(noise_.Uniform() * 64);
    for (int k = 0; k < n; ++k) out.push_back(static_cast<char>(noise_.Uniform() * 256));
  }
  int count = -1;
  if (opt_.oversize > 0 && noise_.Uniform() < opt_.oversize)
    count = kMaxPacketSamples + 1 + static_cast<int>(noise_.Uniform() * (255 - kMaxPacketSamples));
  std::string packet =
      ScanPacket(AngleWord(start), AngleWord(end), words, static_cast<uint8_t>(p & 1), count, 0);
  if (opt_.truncate > 0 && noise_.Uniform() < opt_.truncate)
    packet.resize(1 + static_cast<size_t>(noise_.Uniform() * (packet.size() - 1)));
  out += packet;
  if (++next_packet_ == packets_) {
    next_packet_ = 0;
    ++revolutions_;
  }
  return out;
}

std::string ScannerEmulator::Revolution(const Pose3& truth) {
  std::string out;
  do {
    out += NextPacket(truth);
  } while (next_packet_ != 0);
  return out;
}

}  // namespace pellox::devices
