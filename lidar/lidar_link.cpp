#include "lidar/lidar_link.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/geometry.h"
#include "common/numtext.h"
#include "lidar/packet_encoder.h"

namespace pellox {

namespace {

// Beyond this many degrees the mirrored angle is first reduced by whole turns, so that an
// absurd "Offset Ang." cannot keep NormalizeAngle looping; no sane offset comes near it.
constexpr double kMaxUnreducedDeg = 36000.0;

// Two doubles side by side (GCC/Clang vector extension: SSE2 on x86-64, NEON on ARM, plain
// code elsewhere). Every operation acts on each lane as the same operation on a double would,
// so a loop over pairs gives the scalar loop's results bit for bit, with half the instructions.
using V2d = double __attribute__((vector_size(16)));

using Samples = std::array<double, kScanCapacity>;

// Entries i and i + 1 of a sample array as a pair (each index checked in a checked build).
inline V2d Load2(const Samples& s, int32_t i) { return V2d{s[i], s[i + 1]}; }

inline void Store2(Samples& s, int32_t i, V2d v) {
  s[i] = v[0];
  s[i + 1] = v[1];
}

// The raw angle (degrees) of sample i of a packet: the divisor is N, so the last sample lies
// one step short of the end angle. T is double or V2d.
template <class T>
T SampleAngle(T i, double DeltaAngle, double N, double start) {
  return i * DeltaAngle / N + start;
}

// The scanner's raw angle mirrored into the robot's sense of rotation (mirror = OffsetAng +
// 360, which turns the whole scan), plus the distance correction for samples with a return.
template <class T>
T MirroredAngle(double mirror, T raw_angle, T D, T correction) {
  const T a = mirror - raw_angle;
  return D > 0 ? a + correction : a;  // no return (D = 0): no correction
}

// Robot-frame angle (rad, wrapped into (-pi, pi]) of a mirrored angle `a` in degrees.
double ScanAngleFull(double a) {
  if (std::fabs(a) > kMaxUnreducedDeg) a = std::fmod(a, 360.0);
  return NormalizeAngle(a * kDegToRad);
}

// ScanAngleFull for a mirrored angle |a| < 530 degrees, bit for bit: no pre-reduction, and
// in radians |r| < 3*pi, far below where NormalizeAngle reduces in one step. Its loops then
// make at most one step: r - 2*pi for r > pi, r + 2*pi for r <= -pi; that step is exact (r
// and 2*pi are within a factor of two of each other) and lands in (-pi, pi], so the loops
// stop after it. T is double or V2d.
template <class T>
T ScanAngleOneTurn(T a) {
  const T r = a * kDegToRad;
  return r > kPi ? r - k2Pi : r <= -kPi ? r + k2Pi : r;
}

// One scan entry, field by field: a whole-struct copy goes through the stack here and stalls.
inline void PutScanEntry(TScanDist& e, int32_t i, double angle, double D) {
  e.I = i;
  e.Angle = angle;
  e.D = D;
}

// Scan entries 0..count-1 from the gathered samples, into `scan` and, with kBoth, the same
// into `proc`. Every mirrored angle must be known to lie within 530 degrees (one_turn) or
// each takes the full path.
template <bool kBoth>
void MakeScan(const Samples& dist, const Samples& raw_angle, const Samples& correction,
              int32_t count, double mirror, bool one_turn, TScan& scan, TScan& proc) {
  auto put = [&](int32_t i, double angle, double D) {
    PutScanEntry(scan[i], i, angle, D);
    if constexpr (kBoth) PutScanEntry(proc[i], i, angle, D);
  };
  int32_t i = 0;
  if (one_turn) {
    for (; i + 2 <= count; i += 2) {  // two samples at a time
      const V2d D = Load2(dist, i);
      const V2d w =
          ScanAngleOneTurn(MirroredAngle(mirror, Load2(raw_angle, i), D, Load2(correction, i)));
      put(i, w[0], D[0]);
      put(i + 1, w[1], D[1]);
    }
  }
  for (; i < count; ++i) {
    const double a = MirroredAngle(mirror, raw_angle[i], dist[i], correction[i]);
    put(i, one_turn ? ScanAngleOneTurn(a) : ScanAngleFull(a), dist[i]);
  }
}

}  // namespace

const char* DataStateText(TDataState s) {
  switch (s) {
    case TDataState::kAA:
      return "AA";
    case TDataState::k55:
      return "55";
    case TDataState::kSP:
      return "SP";
    case TDataState::kEmpty:
      break;
  }
  return "";
}

double AngCorrect(double D) { return std::atan(21.8 * (155.3 - D) / (155.3 * D)) * kRadToDeg; }

namespace {

// AngCorrect of every sample word (D = word / 4 mm), worked out once: a revolution then
// costs a look-up per sample instead of an arctangent. Entry 0 (no return) is unused.
const std::vector<double>& AngCorrectByWord() {
  static const std::vector<double> table = [] {
    std::vector<double> t(65536, 0.0);
    for (size_t w = 1; w < t.size(); ++w) t[w] = AngCorrect(w * 0.25);
    return t;
  }();
  return table;
}

}  // namespace

LidarLink::LidarLink(TState& state, Console& console)
    : st_(state), console_(console), ang_correct_(AngCorrectByWord()) {
  if (st_.Scan.size() != static_cast<size_t>(kScanCapacity)) st_.Scan.resize(kScanCapacity);
  if (st_.ProcScan.size() != static_cast<size_t>(kScanCapacity)) st_.ProcScan.resize(kScanCapacity);
  if (st_.ProcScanTime.size() != static_cast<size_t>(kScanCapacity))
    st_.ProcScanTime.resize(kScanCapacity);
}

void LidarLink::SerialRxData(std::string_view chunk) {
  if (chunk.empty()) return;
  // Decodes exactly as ProcessSerialData called for every byte in order, with two shortcuts
  // over runs of bytes whose handling is known in advance (see below).
  RxBytes += chunk.size();
  const auto* p = reinterpret_cast<const uint8_t*>(chunk.data());
  const uint8_t* const end = p + chunk.size();
  while (p < end) {
    if (DataState == TDataState::kEmpty) {
      // Hunting ignores every byte but 0xAA and changes nothing, so skip straight to it.
      const auto* aa =
          static_cast<const uint8_t*>(std::memchr(p, 0xAA, static_cast<size_t>(end - p)));
      DroppedBytes += static_cast<uint64_t>((aa ? aa : end) - p);
      p = aa;
      if (p == nullptr) break;
      // A whole valid header in the chunk: its ten bytes leave the decoder where they would
      // one at a time (state "SP", ByteCount 10, the same fields), and nothing outside is
      // called on the way, so take them at once.
      if (end - p >= 10 && p[1] == 0x55 && p[2] <= 0x01 && p[3] <= kMaxPacketSamples) {
        DataState = TDataState::kSP;
        StartBody(p[3]);
        RawStartAngle = ((uint32_t{p[5]} << 8) | p[4]) >> 1;
        RawEndAngle = ((uint32_t{p[7]} << 8) | p[6]) >> 1;
        CheckCode = (uint32_t{p[9]} << 8) | p[8];
        ByteCount = 10;
        p += 10;
        continue;
      }
    } else if (DataState == TDataState::kSP && ByteCount >= 10 && ByteCount - 10 < 2 * DataPoints) {
      p += SampleRun(p, static_cast<size_t>(end - p));
      continue;
    }
    ProcessSerialData(*p++);
  }
  if (!console_.Checked(Switch::CBRawDebug)) return;
  if (console_.Checked(Switch::CBHexView)) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    debug_.clear();
    debug_.reserve(chunk.size() * 3);
    for (char c : chunk) {
      const auto b = static_cast<uint8_t>(c);
      debug_.push_back(kHex[b >> 4]);
      debug_.push_back(kHex[b & 0x0F]);
      debug_.push_back(' ');
    }
  } else {
    debug_.assign(chunk);
  }
  console_.Log(debug_);
}

void LidarLink::ProcessSerialData(uint8_t B) {
  switch (DataState) {
    case TDataState::kEmpty:
      if (B == 0xAA) {
        DataState = TDataState::kAA;
        ByteCount = 1;
      } else {
        ++DroppedBytes;  // any other byte is ignored while hunting
      }
      return;
    case TDataState::kAA:
      DataState = B == 0x55 ? TDataState::k55 : TDataState::kEmpty;
      if (DataState == TDataState::kEmpty) DroppedBytes += 2;  // AA and the breaking byte
      ByteCount += 1;
      return;
    case TDataState::k55:
      DataState = (B == 0x00 || B == 0x01) ? TDataState::kSP : TDataState::kEmpty;
      if (DataState == TDataState::kEmpty) DroppedBytes += 3;
      ByteCount += 1;
      return;
    case TDataState::kSP:
      BodyByte(B);
      ByteCount += 1;
      return;
  }
}

void LidarLink::BodyByte(uint8_t B) {
  switch (ByteCount) {
    case 3:
      if (B > kMaxPacketSamples) {  // would not fit RawDistData: drop the whole packet
        DataState = TDataState::kEmpty;
        DroppedBytes += 4;  // the header so far; the body goes while hunting
        return;
      }
      StartBody(B);
      return;
    case 4:
      RawStartAngle = B;
      return;
    case 5:
      RawStartAngle = ((uint32_t{B} << 8) | RawStartAngle) >> 1;
      return;
    case 6:
      RawEndAngle = B;
      return;
    case 7:
      RawEndAngle = ((uint32_t{B} << 8) | RawEndAngle) >> 1;
      return;
    case 8:
      CheckCode = B;
      return;
    case 9:
      CheckCode = (uint32_t{B} << 8) | CheckCode;
      return;
    default:
      break;
  }
  // Sample byte. DataPoints <= 128 keeps Idx <= 255 below.
  const int32_t Idx = ByteCount - 10;
  if (Idx >= 2 * DataPoints) {  // only for N = 0: the byte after the check code is consumed
    DataState = TDataState::kEmpty;
    DroppedBytes += kPacketHeaderSize + 1;
    return;
  }
  if (Idx % 2 == 0) {
    RawDistData[Idx] = B;
  } else {
    RawDistData[Idx] = (uint32_t{B} << 8) | RawDistData[Idx - 1];
  }
  if (Idx == 2 * DataPoints - 1) PacketComplete();
}

// Sample count byte of an accepted packet (at most kMaxPacketSamples).
void LidarLink::StartBody(uint8_t N) {
  DataPoints = N;
  // All 257 entries of RawDistData become 0. Only this decoder writes them, and only below
  // 2 * DataPoints of the packet that wrote them, so zeroing up to raw_used_ is the same as
  // zeroing them all.
  std::fill_n(RawDistData.begin(), raw_used_, 0u);
  raw_used_ = 2 * DataPoints;
}

// Fast path for the sample bytes of the packet under way (state "SP", 10 <= ByteCount and
// Idx < 2 * DataPoints): takes as many of them as `avail` holds, up to the packet's last one,
// and returns how many it took. The writes to RawDistData are those of BodyByte byte by byte
// (even Idx: the low byte; odd Idx: the word with the low byte before it); ByteCount counts
// every byte and stands at the last byte's offset while the packet completes, as it would.
size_t LidarLink::SampleRun(const uint8_t* p, size_t avail) {
  int32_t Idx = ByteCount - 10;
  const int32_t last = 2 * DataPoints;  // one past the last sample byte
  const int32_t stop = Idx + static_cast<int32_t>(std::min<size_t>(avail, last - Idx));
  const uint8_t* q = p;
  if (Idx % 2 == 1) {  // high byte of a sample whose low byte came in an earlier chunk
    RawDistData[Idx] = (uint32_t{*q++} << 8) | RawDistData[Idx - 1];
    ++Idx;
  }
  for (; Idx + 1 < stop; Idx += 2, q += 2) {  // whole samples
    RawDistData[Idx] = q[0];
    RawDistData[Idx + 1] = (uint32_t{q[1]} << 8) | q[0];
  }
  if (Idx < stop) {  // low byte of a sample whose high byte is in the next chunk
    RawDistData[Idx] = *q++;
    ++Idx;
  }
  const auto n = static_cast<int32_t>(q - p);
  if (Idx == last) {
    ByteCount += n - 1;
    PacketComplete();
    ByteCount += 1;
  } else {
    ByteCount += n;
  }
  return static_cast<size_t>(n);
}

void LidarLink::PacketComplete() {
  DataState = TDataState::kEmpty;
  ++Packets;
  StartAngle = RawStartAngle * 0.015625;  // 1/64 degree
  EndAngle = RawEndAngle * 0.015625;
  if (console_.Checked(Switch::CBPackets)) {
    console_.Log(Format("[%d] %2g : %2g (%2g)\r\n",
                        {DataPoints, StartAngle, EndAngle, EndAngle - StartAngle}));
  }
  // Locals: the compiler cannot tell that the stores below leave these fields alone.
  const double start = StartAngle;
  const double N = DataPoints;
  double DeltaAngle = EndAngle - StartAngle;
  if (StartAngle > EndAngle) DeltaAngle += 360;
  // Samples beyond kScanCapacity are dropped until the revolution completes.
  const int32_t take = std::min(DataPoints, kScanCapacity - DataCount);
  DroppedSamples += DataPoints - take;
  const int32_t at = DataCount;  // where this packet's samples go
  // Besides distance and angle, the correction the revolution will add for D > 0: it depends
  // on the sample word alone, and looked up here it stays off the revolution's critical path.
  int32_t i = 0;
  for (; i + 2 <= take; i += 2) {  // two samples at a time
    const uint32_t w0 = RawDistData[2 * i + 1], w1 = RawDistData[2 * i + 3];
    Store2(DistData, at + i, V2d{static_cast<double>(w0), static_cast<double>(w1)} * 0.25);
    Store2(AngleData, at + i, SampleAngle(V2d{i + 0.0, i + 1.0}, DeltaAngle, N, start));
    corr_data_[at + i] = ang_correct_[w0];
    corr_data_[at + i + 1] = ang_correct_[w1];
  }
  for (; i < take; ++i) {
    const uint32_t word = RawDistData[2 * i + 1];
    DistData[at + i] = word * 0.25;  // mm
    AngleData[at + i] = SampleAngle(i + 0.0, DeltaAngle, N, start);
    corr_data_[at + i] = ang_correct_[word];
  }
  // A packet's angles move monotonically (rounding keeps the order) from the first to the
  // last, so those two bound them; the revolution's bounds let it skip the full wrap.
  if (take > 0) {
    angle_lo_ = std::min({angle_lo_, AngleData[at], AngleData[at + take - 1]});
    angle_hi_ = std::max({angle_hi_, AngleData[at], AngleData[at + take - 1]});
  }
  DataCount += take;
  if (StartAngle > EndAngle) RevolutionComplete();
}

// The revolution period from the intervals between completions: arrival is jittered by the
// serial chunking by a few ms, so the intervals are averaged (1/8 weight for the newest);
// an interval far from the period (a revolution lost or merged, a stop) is left out.
void LidarLink::TimeRevolution(double now_ms) {
  if (last_rev_ms_ >= 0) {
    const double dt = now_ms - last_rev_ms_;
    if (!period_timed_) {
      if (dt >= 20 && dt <= 1000) {
        RevolutionMs = dt;
        period_timed_ = true;
      }
    } else if (dt > 0.5 * RevolutionMs && dt < 1.5 * RevolutionMs) {
      RevolutionMs += (dt - RevolutionMs) / 8;
    }
  }
  last_rev_ms_ = now_ms;
}

// When each sample of the revolution was measured, into ProcScanTime. The scanner turns at
// a constant rate, so a sample's time follows from its angle within the revolution and the
// measured period: exact to the period's accuracy, where the arrival of its packet would
// carry the serial chunking's jitter (a chunk holds several packets, or part of one) and
// the wire's queueing. The anchor is the last sample: the scanner sends a packet once it
// has measured it, so the last sample was taken one packet's transmission time before that
// packet's last byte arrived (now). Angles grow through the revolution (the closing
// packet's run on beyond 360°); walking back from the last sample, an angle that jumps
// up by more than half a turn has wrapped (a closing packet lost on the way), and the
// turns before count whole.
void LidarLink::SampleTimes(int32_t count, double now_ms) {
  if (count <= 0) return;
  const double wire_ms = (kPacketHeaderSize + 2.0 * DataPoints) / kScannerWireBytesPerSecond * 1e3;
  const double t_last = now_ms - wire_ms;
  const double ms_per_deg = RevolutionMs / 360;
  double* T = st_.ProcScanTime.data();
  double offset = 0;  // degrees of whole turns taken off the angles walked so far
  double after = AngleData[count - 1];
  const double last = after;
  T[count - 1] = t_last;
  for (int32_t k = count - 2; k >= 0; --k) {
    double u = AngleData[k] + offset;
    while (u > after + 180) {
      offset -= 360;
      u -= 360;
    }
    T[k] = t_last - (last - u) * ms_per_deg;
    after = u;
  }
}

void LidarLink::RevolutionComplete() {
  ++Revolutions;
  // One reading of the tick clock serves the period, the sample times and "ms".
  const uint64_t now = console_.TickMs();
  TimeRevolution(static_cast<double>(now));
  if (DroppedSamples > 0) {
    console_.Log(Format("Scan overflow: %d samples dropped\r\n", {DroppedSamples}));
    DroppedSamples = 0;
  }

  st_.ScanCount = DataCount;
  const int32_t count = DataCount;
  // Hand-over: at most one processing pending, on its own copy of the whole Scan. Rather than
  // copying Scan afterwards, each entry is written to both while it is worked out (nothing is
  // called in between, so nobody sees the difference); see the copy below for the rest.
  const bool hand_over = st_.ProcScanDone;
  // Mirror the scanner's sense of rotation into the robot's; OffsetAng turns the whole scan.
  const double mirror = st_.OffsetAng + 360;
  // Every mirrored angle lies within 90 degrees (an arctangent's worth of correction) of
  // mirror - raw angle; with the raw angles between angle_lo_ and angle_hi_, this shows all
  // of them within 520 degrees, inside the 530 that the one-turn path asks for.
  const bool one_turn =
      std::isfinite(mirror) && mirror - angle_hi_ > -430 && mirror - angle_lo_ < 430;
  if (hand_over) {
    MakeScan<true>(DistData, AngleData, corr_data_, count, mirror, one_turn, st_.Scan,
                   st_.ProcScan);
  } else {
    MakeScan<false>(DistData, AngleData, corr_data_, count, mirror, one_turn, st_.Scan,
                    st_.ProcScan);
  }
  angle_lo_ = kNoAngle;
  angle_hi_ = -kNoAngle;
  const TScanDist* scan = st_.Scan.data();
  scan_changed_ = std::max(scan_changed_, count);
  if (hand_over) {
    st_.ProcScanCount = st_.ScanCount;
    // Entries of Scan beyond this revolution that earlier revolutions changed since the last
    // hand-over (or all of them before the first): with these, ProcScan equals Scan whole,
    // as a copy of all its entries would leave it. Only this decoder writes Scan and ProcScan.
    std::copy(scan + count, scan + scan_changed_, st_.ProcScan.begin() + count);
    scan_changed_ = 0;
    if (st_.ProcScanTime.size() >= static_cast<size_t>(count))
      SampleTimes(count, static_cast<double>(now));
    st_.ProcScanDone = false;
    console_.QueueAsyncProc();
  }

  // Chart: one refill per revolution.
  size_t n = 0;
  if (console_.Checked(Switch::CBShowScan)) {
    const bool xy = console_.Checked(Switch::CBShowXY);
    const double max_dist = st_.MAX_DIST;  // a local: the stores below cannot change it
    for (int32_t i = 0; i < count; ++i) {
      const double D = scan[i].D;
      if (!(D / 1000 < max_dist)) continue;
      chart_[n++] = ScanChartPoint(D, scan[i].Angle, xy);
    }
  }
  console_.ChartRefill(chart_.data(), n);

  st_.ms = now;
  console_.Show(Display::Label_MS, std::to_string(st_.ms - st_.Last_ms));
  st_.Last_ms = st_.ms;

  DataCount = 0;
}

void LidarLink::StartScanning() { console_.WriteLidar(std::string(kLidarStartScan)); }

void LidarLink::StopScanning() { console_.WriteLidar(std::string(kLidarStopScan)); }

}  // namespace pellox
