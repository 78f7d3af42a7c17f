// The scanner decoder against a plain reference decoder written from the wire format: any
// byte stream, cut into chunks in any way, must give the same packets (log lines) and the
// same revolutions, sample for sample.
//
// Input: one byte of switches, four bytes that choose the chunk sizes, then the stream.
// Invariants, checked after every chunk and every revolution:
//   - every packet the reference decodes is logged once, in order, with the same text, and
//     nothing else is (no packet is dropped or made up);
//   - every revolution has the reference's samples: count, distances, angles;
//   - a revolution handed over leaves ProcScan equal to Scan in all 4096 entries;
//   - the buffers stay within their sizes; angles lie in (-pi, pi]; chart points are finite;
//   - the scan processing of a handed-over revolution leaves finite beacon clusters.
#include <cmath>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "common/geometry.h"
#include "common/memory_console.h"
#include "common/numtext.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "lidar/lidar_link.h"
#include "lidar/scan_processing.h"

namespace pellox {
namespace {

// The wire format read byte by byte, as simply as it can be written: header AA 55, type 0 or
// 1, count N (over 128: the packet is dropped), start and end angle words (bit 0 dropped,
// 1/64 degree), check code, N little-endian sample words (distance x 4, in mm). A packet whose
// start angle exceeds its end angle closes the revolution; one of N = 0 swallows the byte
// after its check code. A revolution keeps its first 4096 samples.
struct Sample {
  double D;      // mm
  double angle;  // raw scanner degrees
};

class ReferenceDecoder {
 public:
  std::deque<std::string> logs;                 // expected log lines, in order
  std::deque<std::vector<Sample>> revolutions;  // expected revolutions, in order

  void Feed(uint8_t b) {
    if (pkt_.empty()) {
      if (b == 0xAA) pkt_.push_back(static_cast<char>(b));
      return;
    }
    pkt_.push_back(static_cast<char>(b));
    const size_t n = pkt_.size();
    if (n == 2 && b != 0x55) return pkt_.clear();
    if (n == 3 && b > 1) return pkt_.clear();
    if (n == 4 && b > 128) return pkt_.clear();
    if (n < 10) return;
    const size_t count = Byte(3);
    if (count == 0) {
      if (n == 11) pkt_.clear();  // the byte after the check code is consumed
      return;
    }
    if (n == 10 + 2 * count) {
      Complete(count);
      pkt_.clear();
    }
  }

 private:
  uint32_t Byte(size_t i) const { return static_cast<uint8_t>(pkt_[i]); }
  uint32_t Word(size_t i) const { return Byte(i) | Byte(i + 1) << 8; }

  void Complete(size_t count) {
    const double start = (Word(4) >> 1) / 64.0;
    const double end = (Word(6) >> 1) / 64.0;
    logs.push_back(
        Format("[%d] %2g : %2g (%2g)\r\n", {static_cast<int>(count), start, end, end - start}));
    const double delta = start > end ? end - start + 360 : end - start;
    for (size_t i = 0; i < count; ++i) {
      if (rev_.size() == kScanCapacity) {
        ++dropped_;
        continue;
      }
      rev_.push_back({Word(10 + 2 * i) * 0.25, i * delta / count + start});
    }
    if (start > end) {
      if (dropped_ > 0) logs.push_back(Format("Scan overflow: %d samples dropped\r\n", {dropped_}));
      dropped_ = 0;
      revolutions.push_back(std::move(rev_));
      rev_.clear();
    }
  }

  std::string pkt_;  // bytes of the packet under way, from its 0xAA
  std::vector<Sample> rev_;
  int dropped_ = 0;
};

// The robot-frame angle (rad) of a sample, straight from its definition.
double ExpectedAngle(double offset_deg, const Sample& s) {
  double a = offset_deg + 360 - s.angle;
  if (s.D > 0) a += std::atan(21.8 * (155.3 - s.D) / (155.3 * s.D)) * kRadToDeg;
  return NormalizeAngle(a * kDegToRad);
}

// Checks each hand-over and each chart refill against the reference when it happens; the
// log lines are compared with the reference's from the transcript after every chunk.
class CheckingConsole : public MemoryConsole {
 public:
  CheckingConsole(TState& st, ReferenceDecoder& ref)
      : MemoryConsole({.transcript = true}), st_(st), ref_(ref) {}

  void QueueAsyncProc() override {
    FUZZ_CHECK(Kept().queued == 0, "a second hand-over while one is pending");
    MemoryConsole::QueueAsyncProc();
    FUZZ_CHECK(st_.ProcScanCount == st_.ScanCount, "ProcScanCount %d, ScanCount %d",
               st_.ProcScanCount, st_.ScanCount);
    for (int i = 0; i < kScanCapacity; ++i) {
      const TScanDist& a = st_.Scan[i];
      const TScanDist& b = st_.ProcScan[i];
      FUZZ_CHECK(a.I == b.I && a.D == b.D && a.Angle == b.Angle, "ProcScan[%d] differs", i);
    }
  }
  // Called once per revolution, after Scan has been filled.
  void ChartRefill(const ChartPoint* points, size_t count) override {
    FUZZ_CHECK(!ref_.revolutions.empty(), "a revolution the wire format does not close");
    const std::vector<Sample> want = std::move(ref_.revolutions.front());
    ref_.revolutions.pop_front();
    FUZZ_CHECK(st_.ScanCount == static_cast<int32_t>(want.size()), "%d samples, expected %zu",
               st_.ScanCount, want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      const TScanDist& d = st_.Scan[i];
      FUZZ_CHECK(d.I == static_cast<int32_t>(i) && d.D == want[i].D,
                 "sample %zu: D %g, expected %g", i, d.D, want[i].D);
      const double angle = ExpectedAngle(st_.OffsetAng, want[i]);
      FUZZ_CHECK(
          std::abs(d.Angle - angle) < 1e-9 || std::abs(std::abs(d.Angle - angle) - k2Pi) < 1e-9,
          "sample %zu: angle %.17g, expected %.17g", i, d.Angle, angle);
      FUZZ_CHECK(d.Angle > -kPi && d.Angle <= kPi, "angle %.17g outside (-pi, pi]", d.Angle);
    }
    FUZZ_CHECK(count <= want.size(), "%zu chart points for %zu samples", count, want.size());
    for (size_t i = 0; i < count; ++i)
      FUZZ_CHECK(std::isfinite(points[i].x) && std::isfinite(points[i].y), "chart point %zu", i);
  }

 private:
  TState& st_;
  ReferenceDecoder& ref_;
};

// Every line logged since the last call is the reference's next, in order.
void CheckLogs(MemoryConsole& con, ReferenceDecoder& ref) {
  for (const std::string& line : con.Kept().log) {
    FUZZ_CHECK(!ref.logs.empty(), "unexpected log line: %s", line.c_str());
    FUZZ_CHECK(line == ref.logs.front(), "log line %s, expected %s", line.c_str(),
               ref.logs.front().c_str());
    ref.logs.pop_front();
  }
  con.Kept().log.clear();
  con.Kept().shows.clear();  // one a revolution; nothing to check
}

}  // namespace
}  // namespace pellox

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pellox;
  fuzz::FuzzInput in(data, size);
  const uint8_t switches = in.Byte();
  uint32_t split = in.U32() | 1;  // xorshift state choosing the chunk sizes
  const std::string_view stream = in.Rest();

  TState st;
  static const double kOffsets[] = {0, -30, 359.5, 90};
  st.OffsetAng = kOffsets[switches & 3];
  st.MAX_DIST = (switches & 4) ? 0.95 : 20;
  st.MIN_DIST = 0.04;
  st.VALID_BEACON = 0.2;
  st.Xr = Mzeros(3, 1);
  st.Xr_Last = Mzeros(3, 1);
  st.BeaconPos[1] = {1, 0};
  st.BeaconPos[2] = {0, 1};
  st.BeaconPos[3] = {-1, -1};
  ReferenceDecoder ref;
  CheckingConsole con(st, ref);
  con.Set(Switch::CBPackets, true);
  con.Set(Switch::CBShowScan, switches & 8);
  con.Set(Switch::CBShowXY, switches & 16);
  LidarLink link(st, con);
  ScanProcessing proc(st, con);

  size_t pos = 0;
  while (pos < stream.size()) {
    split ^= split << 13;
    split ^= split >> 17;
    split ^= split << 5;
    const size_t n = std::min<size_t>(1 + split % 300, stream.size() - pos);
    for (size_t i = 0; i < n; ++i) ref.Feed(static_cast<uint8_t>(stream[pos + i]));
    if (split & 0x10000) {
      for (size_t i = 0; i < n; ++i) link.ProcessSerialData(static_cast<uint8_t>(stream[pos + i]));
    } else {
      link.SerialRxData(stream.substr(pos, n));
    }
    pos += n;
    CheckLogs(con, ref);
    FUZZ_CHECK(ref.logs.empty(), "%zu packet log lines missing, next: %s", ref.logs.size(),
               ref.logs.front().c_str());
    FUZZ_CHECK(ref.revolutions.empty(), "%zu revolutions missing", ref.revolutions.size());
    FUZZ_CHECK(link.DataCount >= 0 && link.DataCount <= kScanCapacity, "DataCount %d",
               link.DataCount);
    FUZZ_CHECK(link.DataPoints >= 0 && link.DataPoints <= kMaxPacketSamples, "DataPoints %d",
               link.DataPoints);
    if (con.Kept().queued > 0 && (split & 0x20000)) {  // the event loop runs the queued processing
      con.Kept().queued = 0;
      proc.AsyncProc(0);
      FUZZ_CHECK(st.ProcScanDone, "processing left pending");
      CheckLogs(con, ref);
      for (int b = 1; b <= NBEACONS; ++b) {
        const TClusterPos& c = st.BeaconCluster[b];
        FUZZ_CHECK(std::isfinite(c.X) && std::isfinite(c.Y) && std::isfinite(c.Dist) &&
                       std::isfinite(c.Ang) && c.N >= 0,
                   "beacon %d cluster not finite", b);
      }
    }
  }
  return 0;
}
