// Bad input for the scanner link: random bytes, oversize sample counts, truncated packets and
// a scanner that never crosses zero. This program is built with AddressSanitizer,
// UndefinedBehaviorSanitizer and checked std::array/std::vector indexing, so any read or
// write outside a buffer ends it; the invariants below are checked after every chunk.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>

#include "common/geometry.h"
#include "common/memory_console.h"
#include "lidar/lidar_link.h"
#include "lidar/scan_processing.h"
#include "tests/lidar/lidar_stream.h"

namespace pellox {
namespace {

// Checks each chart refill instead of keeping it, so millions of bytes stay cheap.
class CheckingConsole : public MemoryConsole {
 public:
  size_t revolutions = 0;
  void ChartRefill(const ChartPoint* points, size_t count) override {
    ++revolutions;
    ASSERT_LE(count, static_cast<size_t>(kScanCapacity));
    for (size_t i = 0; i < count; ++i) {
      ASSERT_TRUE(std::isfinite(points[i].x) && std::isfinite(points[i].y));
    }
  }
};

class LidarFuzz : public ::testing::Test {
 protected:
  LidarFuzz() {
    st.MAX_DIST = 0.95;
    st.MIN_DIST = 0.04;
    st.VALID_BEACON = 0.2;
    st.Xr = Mzeros(3, 1);
    st.Xr_Last = Mzeros(3, 1);
    st.BeaconPos[1] = {1, 0};
    st.BeaconPos[2] = {0, 1};
    st.BeaconPos[3] = {-1, -1};
    con.Set(Switch::CBPackets, true);
    con.Set(Switch::CBShowScan, true);
  }

  // Feeds `stream` in random pieces, switching the operator's boxes now and then, and runs
  // the queued processing like the event loop would.
  void Feed(const std::string& stream) {
    size_t pos = 0;
    while (pos < stream.size()) {
      const size_t n = std::min<size_t>(1 + rng() % 700, stream.size() - pos);
      if (rng() % 3 == 0) {
        for (size_t i = 0; i < n; ++i)
          link->ProcessSerialData(static_cast<uint8_t>(stream[pos + i]));
      } else {
        link->SerialRxData(std::string_view(stream).substr(pos, n));
      }
      pos += n;
      Check();
      if (rng() % 16 == 0) Reconfigure();
      if (con.Kept().queued > 0) {
        con.Kept().queued = 0;
        st.Xr.SetV(0, 0, Uniform(-3, 3));
        st.Xr.SetV(1, 0, Uniform(-3, 3));
        st.Xr.SetV(2, 0, Uniform(-kPi, kPi));
        proc.AsyncProc(0);
        ASSERT_TRUE(st.ProcScanDone);
        for (int i = 1; i <= NBEACONS; ++i) {
          const TClusterPos& c = st.BeaconCluster[i];
          ASSERT_TRUE(std::isfinite(c.X) && std::isfinite(c.Y) && std::isfinite(c.Dist) &&
                      std::isfinite(c.Ang));
          ASSERT_GE(c.N, 0);
        }
      }
    }
  }

  void Check() {
    ASSERT_GE(link->DataCount, 0);
    ASSERT_LE(link->DataCount, kScanCapacity);
    ASSERT_GE(st.ScanCount, 0);
    ASSERT_LE(st.ScanCount, kScanCapacity);
    ASSERT_LE(st.ProcScanCount, kScanCapacity);
    ASSERT_GE(link->DataPoints, 0);
    ASSERT_LE(link->DataPoints, kMaxPacketSamples);
    ASSERT_GE(link->DroppedSamples, 0);
    if (link->DataState == TDataState::kSP) {
      ASSERT_LE(link->ByteCount, 10 + 2 * kMaxPacketSamples);
    }
    for (int i = 0; i < st.ScanCount; ++i) {
      const TScanDist& d = st.Scan[i];
      ASSERT_TRUE(d.Angle > -kPi && d.Angle <= kPi) << d.Angle;
      ASSERT_TRUE(std::isfinite(d.D) && d.D >= 0);
    }
  }

  void Reconfigure() {
    static const double offsets[] = {0, -30, 359.5, 1e9, -1e300};
    st.OffsetAng = offsets[rng() % 5];
    st.MAX_DIST = Uniform(-1, 20);
    con.Set(Switch::CBShowXY, rng() % 2);
    con.Set(Switch::CBShowScan, rng() % 4 != 0);
    con.Set(Switch::CBRawDebug, rng() % 4 == 0);
    con.Set(Switch::CBHexView, rng() % 2);
    con.Set(Switch::CB_UseLast, rng() % 2);
    con.Set(Switch::CB_ViewBeacons, rng() % 2);
  }

  double Uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); }
  uint16_t Word() { return static_cast<uint16_t>(rng()); }

  // A packet with a random header (mostly valid), any count, random words, maybe cut short.
  std::string RandomPacket() {
    const int n = rng() % 8 == 0 ? static_cast<int>(rng() % 256) : static_cast<int>(rng() % 129);
    std::vector<uint16_t> w(n);
    for (auto& x : w) x = Word();
    const uint8_t type = static_cast<uint8_t>(rng() % 10 == 0 ? rng() % 256 : rng() % 2);
    std::string p = lidartest::Packet(Word(), Word(), w, type, n, Word());
    if (rng() % 5 == 0) p.resize(rng() % (p.size() + 1));  // truncated
    if (!p.empty() && rng() % 7 == 0) p[rng() % p.size()] = static_cast<char>(rng());
    if (rng() % 4 == 0) {  // garbage between packets
      for (int g = rng() % 20; g > 0; --g) p.push_back(static_cast<char>(rng()));
    }
    return p;
  }

  TState st;
  CheckingConsole con;
  std::unique_ptr<LidarLink> link = std::make_unique<LidarLink>(st, con);
  ScanProcessing proc{st, con};
  std::mt19937 rng{20240611};
};

TEST_F(LidarFuzz, RandomBytes) {
  std::string s(3'000'000, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  // Random bytes seldom form a header; salt them with header starts.
  for (int i = 0; i < 20'000; ++i) {
    const size_t at = rng() % (s.size() - 4);
    s[at] = '\xAA';
    s[at + 1] = '\x55';
    s[at + 2] = static_cast<char>(rng() % 2);
  }
  Feed(s);
}

TEST_F(LidarFuzz, RandomPackets) {
  std::string s;
  while (s.size() < 2'000'000) {
    if (rng() % 50 == 0) {
      s += lidartest::Revolution(1 + rng() % 120, 1 + rng() % 128);
    } else {
      s.append(RandomPacket());
    }
  }
  Feed(s);
  EXPECT_GT(con.revolutions, 100u);
}

TEST_F(LidarFuzz, OversizeCounts) {
  // Bytes below 0xA0 only after the count, so nothing of a dropped packet looks like a header.
  auto low = [&] { return static_cast<uint16_t>(rng() % 0xA0 | (rng() % 0xA0) << 8); };
  std::string s;
  for (int p = 0; p < 5000; ++p) {
    std::vector<uint16_t> w(129 + rng() % 127);
    for (auto& x : w) x = low();
    s += lidartest::Packet(low(), low(), w, static_cast<uint8_t>(p & 1));
  }
  Feed(s);
  EXPECT_EQ(con.revolutions, 0u);
  EXPECT_EQ(link->DataCount, 0);
}

TEST_F(LidarFuzz, NeverCrossingZero) {
  std::string s;
  for (int p = 0; p < 3000; ++p) s += lidartest::PacketDeg(10, 20, 128, 2000);
  Feed(s);
  EXPECT_EQ(link->DataCount, kScanCapacity);
  EXPECT_EQ(link->DroppedSamples, 3000 * 128 - kScanCapacity);
  Feed(lidartest::PacketDeg(350, 10, 1));
  EXPECT_EQ(st.ScanCount, kScanCapacity);
  EXPECT_EQ(link->DroppedSamples, 0);
}

}  // namespace
}  // namespace pellox
