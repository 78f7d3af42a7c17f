#pragma once
// The emulated laser scanner: answers the start (A5 60) and stop (A5 65) commands and, while
// started, produces revolutions of packets ray-cast from the true pose, in the raw angles and
// sample words the program's decoder expects, with the scanner's mounting offset, range
// offset and angle correction undone so that a post is found where it stands. Optional
// hostile packets: junk, truncated, and oversize counts.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "lidar/lidar_link.h"
#include "localization/motion_model.h"
#include "sim/noise.h"
#include "tools/devices/realism.h"
#include "tools/devices/world.h"

namespace pellox::devices {

inline constexpr double kWireBytesPerSecond = kScannerWireBytesPerSecond;  // 128000 baud 8N1

struct ScannerOptions {
  double rev_hz = 7;        // revolutions per second
  int samples = 0;          // per revolution; 0: as many as the wire carries at rev_hz
  int per_packet = 40;      // samples per packet (1..128)
  double range_noise = 10;  // mm, standard deviation (0: exact); about 0.5 % of a range of
                            // 2 m, as a small triangulating scanner gives
  double max_range = 8.0;   // m; farther gives no return
  double junk = 0;          // probability, per packet, of 1..64 junk bytes before it
  double truncate = 0;      // probability that a packet is cut short
  double oversize = 0;      // probability that a packet announces 129..255 samples
  int burst = 0;            // revolutions per second sent on top of the wire rate, unpaced

  // The world's own, set from its kind and seed (Realize, devices.h); these defaults are
  // the ideal world.
  double drift = 0;        // fraction: the rate is rev_hz·(1 + drift·sin(2πt/40 s + phase))
  double drift_phase = 0;  // rad
  double budget_hz = 0;    // the fastest rate, for the samples the wire carries (0: rev_hz)
  double spin_up_s = 0;    // s from the start command to the first packet
  double stray = 0;        // probability per sample of a stray return (0: no draws)
  double usb_flush_s = 0;  // s: a USB-serial adapter's latency timer (0: none, see DeviceLines)
  int usb_bytes = 62;      // bytes waiting that make the adapter hand them over
};

class ScannerEmulator {
 public:
  ScannerEmulator(const WorldConfig& world, const ScannerOptions& options, NoiseGenerator& noise);

  // Bytes from the program, in any chunking: the two commands; anything else is ignored.
  void FromHost(std::string_view bytes);
  bool Started() const { return started_; }
  // Changes the hostile options (junk, truncate, oversize, burst) from the next revolution.
  void SetHostility(const ScannerOptions& o) {
    opt_.junk = o.junk;
    opt_.truncate = o.truncate;
    opt_.oversize = o.oversize;
    opt_.burst = o.burst;
  }
  int Burst() const { return opt_.burst; }
  // Power lost (unplugged): stopped until the next start command.
  void PowerOff() {
    started_ = false;
    after_a5_ = false;
  }
  // The next packet of the sweep seen from `truth` (the scanner sweeps while the robot
  // moves, so each packet is taken at its own time), hostile variants included as the
  // options say. Packets run from raw angle 0 round to the one that crosses zero.
  std::string NextPacket(const Pose3& truth);
  // The same with each sample seen from its own moment: `truth_at(f)` is the pose at the
  // fraction f (0 <= f < 1) of the packet's sweep.
  std::string NextPacket(const std::function<Pose3(double)>& truth_at);
  // The rest of the revolution under way (a whole one from its start) seen from `truth`.
  std::string Revolution(const Pose3& truth);

  // Revolutions per second at `t` s of the line's time.
  double RevHz(double t) const;
  const ScannerOptions& Options() const { return opt_; }

  int SamplesPerRevolution() const { return samples_; }
  int PacketsPerRevolution() const { return packets_; }
  uint64_t Revolutions() const { return revolutions_; }
  uint64_t Commands() const { return commands_; }

  // Raw scanner distance (mm) of the sample at raw angle `raw_deg` seen from `truth`, the
  // angle correction included; 0 for no return. No noise.
  double SampleDistance(const Pose3& truth, double raw_deg) const;

 private:
  WorldConfig world_;
  ScannerOptions opt_;
  NoiseGenerator& noise_;
  int samples_ = 0, packets_ = 0;
  bool started_ = false;
  bool after_a5_ = false;
  uint64_t revolutions_ = 0;
  uint64_t commands_ = 0;
  int next_packet_ = 0;
};

}  // namespace pellox::devices
