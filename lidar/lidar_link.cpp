#include "lidar/lidar_link.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/geometry.h"
#include "common/numtext.h"

namespace pellox {

namespace {

// Beyond this many degrees the mirrored angle is first reduced by whole turns, so that an
// absurd "Offset Ang." cannot keep NormalizeAngle looping; no sane offset comes near it.
constexpr double kMaxUnreducedDeg = 36000.0;

// Robot-frame angle (rad, wrapped into (-pi, pi]) of a mirrored scan angle `a` in degrees.
double ScanAngleFull(double a) {
  if (std::fabs(a) > kMaxUnreducedDeg) a = std::fmod(a, 360.0);
  return NormalizeAngle(a * kDegToRad);
}

// The same, bit for bit, made cheap for the usual case: |a| within 36000 degrees needs no
// pre-reduction and stays in radians far below where NormalizeAngle reduces in one step;
// then at most one 2*pi step, made exactly as NormalizeAngle's loops make it, brings it into
// the range. Anything else (two or more turns out, NaN) takes the full path.
inline double ScanAngle(double a) {
  if (std::fabs(a) <= kMaxUnreducedDeg) {
    const double r = a * kDegToRad;
    const double w = r > kPi ? r - k2Pi : r <= -kPi ? r + k2Pi : r;
    if (w > -kPi && w <= kPi) return w;
  }
  return ScanAngleFull(a);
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
}

void LidarLink::SerialRxData(std::string_view chunk) {
  if (chunk.empty()) return;
  // Decodes exactly as ProcessSerialData called for every byte in order, with two shortcuts
  // over runs of bytes whose handling is known in advance (see below).
  const auto* p = reinterpret_cast<const uint8_t*>(chunk.data());
  const uint8_t* const end = p + chunk.size();
  while (p < end) {
    if (DataState == TDataState::kEmpty) {
      // Hunting ignores every byte but 0xAA and changes nothing, so skip straight to it.
      p = static_cast<const uint8_t*>(std::memchr(p, 0xAA, static_cast<size_t>(end - p)));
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
    } else if (DataState == TDataState::kSP && ByteCount >= 10 &&
               ByteCount - 10 < 2 * DataPoints) {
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
      }
      return;  // any other byte is ignored while hunting
    case TDataState::kAA:
      DataState = B == 0x55 ? TDataState::k55 : TDataState::kEmpty;
      ByteCount += 1;
      return;
    case TDataState::k55:
      DataState = (B == 0x00 || B == 0x01) ? TDataState::kSP : TDataState::kEmpty;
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
  uint32_t* raw = RawDistData.data();
  const uint8_t* q = p;
  if (Idx % 2 == 1) {  // high byte of a sample whose low byte came in an earlier chunk
    raw[Idx] = (uint32_t{*q++} << 8) | raw[Idx - 1];
    ++Idx;
  }
  for (; Idx + 1 < stop; Idx += 2, q += 2) {  // whole samples
    raw[Idx] = q[0];
    raw[Idx + 1] = (uint32_t{q[1]} << 8) | q[0];
  }
  if (Idx < stop) {  // low byte of a sample whose high byte is in the next chunk
    raw[Idx] = *q++;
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
  double* dist = DistData.data() + DataCount;
  double* ang = AngleData.data() + DataCount;
  double* corr = corr_data_.data() + DataCount;
  const uint32_t* raw = RawDistData.data();
  const double* correct = ang_correct_.data();
  for (int32_t i = 0; i < take; ++i) {
    const uint32_t word = raw[2 * i + 1];
    dist[i] = word * 0.25;  // mm
    ang[i] = i * DeltaAngle / N + start;
    // The correction the revolution will add (for D > 0): it depends on the word alone, and
    // looking it up here, beside the division, keeps it off the revolution's critical path.
    corr[i] = correct[word];
  }
  DataCount += take;
  if (StartAngle > EndAngle) RevolutionComplete();
}

void LidarLink::RevolutionComplete() {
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
  TScanDist* scan = st_.Scan.data();
  TScanDist* proc = st_.ProcScan.data();
  // Mirror the scanner's sense of rotation into the robot's; OffsetAng turns the whole scan.
  const double mirror = st_.OffsetAng + 360;
  auto entry = [&](int32_t i) {
    const double D = DistData[i];
    double a = mirror - AngleData[i];
    if (D > 0) a = a + corr_data_[i];  // no return (D = 0): no correction
    return TScanDist{i, ScanAngle(a), D};
  };
  if (hand_over) {
    for (int32_t i = 0; i < count; ++i) {
      const TScanDist d = entry(i);
      scan[i] = d;
      proc[i] = d;
    }
  } else {
    for (int32_t i = 0; i < count; ++i) scan[i] = entry(i);
  }
  scan_changed_ = std::max(scan_changed_, count);
  if (hand_over) {
    st_.ProcScanCount = st_.ScanCount;
    // Entries of Scan beyond this revolution that earlier revolutions changed since the last
    // hand-over (or all of them before the first): with these, ProcScan equals Scan whole,
    // as a copy of all its entries would leave it. Only this decoder writes Scan and ProcScan.
    std::copy(scan + count, scan + scan_changed_, proc + count);
    scan_changed_ = 0;
    st_.ProcScanDone = false;
    console_.QueueAsyncProc();
  }

  // Chart: one refill per revolution.
  size_t n = 0;
  if (console_.Checked(Switch::CBShowScan)) {
    const bool xy = console_.Checked(Switch::CBShowXY);
    for (int32_t i = 0; i < st_.ScanCount; ++i) {
      const double D = scan[i].D;
      if (!(D / 1000 < st_.MAX_DIST)) continue;
      if (xy) {
        chart_[n] = {D * std::cos(scan[i].Angle), D * std::sin(scan[i].Angle)};
      } else {
        chart_[n] = {scan[i].Angle * kRadToDeg, D};
      }
      ++n;
    }
  }
  console_.ChartRefill(chart_.data(), n);

  st_.ms = console_.TickMs();
  console_.Show(Display::Label_MS, std::to_string(st_.ms - st_.Last_ms));
  st_.Last_ms = st_.ms;

  DataCount = 0;
}

void LidarLink::StartScanning() { console_.WriteLidar(std::string(kLidarStartScan)); }

void LidarLink::StopScanning() { console_.WriteLidar(std::string(kLidarStopScan)); }

}  // namespace pellox
