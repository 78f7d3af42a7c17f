#include "lidar/lidar_link.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/geometry.h"
#include "common/numtext.h"

namespace pellox {

namespace {

// Beyond this many degrees the mirrored angle is first reduced by whole turns, so that an
// absurd "Offset Ang." cannot keep NormalizeAngle looping; no sane offset comes near it.
constexpr double kMaxUnreducedDeg = 36000.0;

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
  for (char c : chunk) ProcessSerialData(static_cast<uint8_t>(c));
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
      DataPoints = B;
      RawDistData.fill(0);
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

void LidarLink::PacketComplete() {
  DataState = TDataState::kEmpty;
  StartAngle = RawStartAngle * 0.015625;  // 1/64 degree
  EndAngle = RawEndAngle * 0.015625;
  if (console_.Checked(Switch::CBPackets)) {
    console_.Log(Format("[%d] %2g : %2g (%2g)\r\n",
                        {DataPoints, StartAngle, EndAngle, EndAngle - StartAngle}));
  }
  double DeltaAngle = EndAngle - StartAngle;
  if (StartAngle > EndAngle) DeltaAngle += 360;
  for (int32_t i = 0; i < DataPoints; ++i) {
    if (DataCount >= kScanCapacity) {  // revolution full: drop until it completes
      DroppedSamples += DataPoints - i;
      break;
    }
    DistData[DataCount] = RawDistData[2 * i + 1] * 0.25;  // mm
    AngleData[DataCount] = i * DeltaAngle / DataPoints + StartAngle;
    DataCount += 1;
  }
  if (StartAngle > EndAngle) RevolutionComplete();
}

void LidarLink::RevolutionComplete() {
  if (DroppedSamples > 0) {
    console_.Log(Format("Scan overflow: %d samples dropped\r\n", {DroppedSamples}));
    DroppedSamples = 0;
  }

  st_.ScanCount = DataCount;
  TScanDist* scan = st_.Scan.data();
  for (int32_t i = 0; i < st_.ScanCount; ++i) {
    const double D = DistData[i];
    scan[i].I = i;
    scan[i].D = D;
    // Mirror the scanner's sense of rotation into the robot's; OffsetAng turns the whole scan.
    double a = st_.OffsetAng + 360 - AngleData[i];
    // No return (D = 0): no correction. D is word / 4, so D * 4 is the word exactly.
    if (D > 0) a = a + ang_correct_[static_cast<uint32_t>(D * 4)];
    if (std::fabs(a) > kMaxUnreducedDeg) a = std::fmod(a, 360.0);
    scan[i].Angle = NormalizeAngle(a * kDegToRad);
  }

  // Hand-over: at most one processing pending, on its own copy of the revolution.
  if (st_.ProcScanDone) {
    st_.ProcScanCount = st_.ScanCount;
    std::copy_n(st_.Scan.begin(), std::min(st_.Scan.size(), st_.ProcScan.size()),
                st_.ProcScan.begin());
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
