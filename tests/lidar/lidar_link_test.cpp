/*
 * Feeds hand-built scanner packets to LidarLink and checks what comes out at each stage. Bytes
 * pass through the header and body states of the parser; a finished packet becomes angles and
 * distances in AngleData and DistData, gathered until a packet's start angle lies above its end
 * angle. That completes a revolution: the samples become wrapped angles in Scan, the chart is
 * refilled, and Scan is copied to ProcScan and queued if ProcScanDone says that the previous
 * processing has ended. The tests read these fields directly and the displays, log and chart from
 * MemoryConsole.
 */
#include "lidar/lidar_link.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "common/errors.h"
#include "common/geometry.h"
#include "common/memory_console.h"
#include "lidar/lidar_params.h"
#include "tests/lidar/lidar_stream.h"

namespace pellox {
namespace {

using lidartest::AngleWord;
using lidartest::Packet;
using lidartest::PacketDeg;

// The link keeps its parser state between Feed calls, so a test can split a packet over several of
// them. A MAX_DIST of 100 m keeps the test distances within the chart limit.
class LidarLinkTest : public ::testing::Test {
 protected:
  LidarLinkTest() { st.MAX_DIST = 100; }
  void Feed(const std::string& bytes) { link->SerialRxData(bytes); }
  // The samples gathered for the revolution under way, as (raw degrees, mm).
  std::vector<std::pair<double, double>> Gathered() const {
    std::vector<std::pair<double, double>> v;
    for (int i = 0; i < link->DataCount; ++i) v.emplace_back(link->AngleData[i], link->DistData[i]);
    return v;
  }

  TState st;
  MemoryConsole con{{.transcript = true}};
  std::unique_ptr<LidarLink> link = std::make_unique<LidarLink>(st, con);
};

TEST_F(LidarLinkTest, HeaderAndBodyCases) {
  const std::string p4 = PacketDeg(5, 10, 4);  // 4 samples of 1000 mm
  const std::string n0 = PacketDeg(5, 10, 0);
  // The parser does not step back over bytes it has taken. In AA AA 55 the second AA fails as the
  // second header byte and is not tried as a first one, so the packet is lost. Likewise the byte
  // after an empty packet is swallowed, which costs the next packet its 0xAA unless a spare byte
  // stands between.
  struct Case {
    const char* name;
    std::string stream;
    int samples;  // gathered afterwards
  } cases[] = {
      {"type 0x00", p4, 4},
      {"type 0x01", Packet(AngleWord(5), AngleWord(10), {4000, 4000, 4000, 4000}, 0x01), 4},
      {"type 0x02 rejected", Packet(AngleWord(5), AngleWord(10), {4000, 4000}, 0x02), 0},
      {"AA AA 55 loses the packet", "\xAA" + p4, 0},
      {"wrong second header byte", "\xAA\x54" + p4, 4},
      {"type byte 0xAA is consumed", std::string("\xAA\x55") + p4, 0},
      {"0xAA inside a body is data",
       Packet(AngleWord(5), AngleWord(10), {0x55AA, 0xAAAA}, 0, -1, 0xAA55) + p4, 6},
      {"N = 0 consumes the next byte", n0 + p4, 0},
      {"N = 0 then one spare byte", n0 + std::string(1, '\0') + p4, 4},
      {"128 samples accepted", PacketDeg(5, 10, 128, 400), 128},
      {"129 samples dropped whole", PacketDeg(5, 10, 129, 400) + p4, 4},
      {"255 samples dropped whole", PacketDeg(5, 10, 255, 400) + p4, 4},
      {"noise before", std::string("\x00\x55\x01\xFF", 4) + p4, 4},
  };
  for (const auto& c : cases) {
    // Fresh objects for each stream, since samples gathered in one case would add to DataCount in
    // the next.
    TState s;
    MemoryConsole k{{.transcript = true}};
    auto l = std::make_unique<LidarLink>(s, k);
    l->SerialRxData(c.stream);
    EXPECT_EQ(l->DataCount, c.samples) << c.name;
    EXPECT_EQ(l->DataState, TDataState::kEmpty) << c.name;
  }
}

TEST_F(LidarLinkTest, AaInsideBodyKeepsTheWord) {
  Feed(Packet(AngleWord(5), AngleWord(10), {0x55AA, 0xAAAA}));
  ASSERT_EQ(link->DataCount, 2);
  // The word arrives low byte first as AA 55, the same two bytes as a header. At a quarter of a
  // millimetre per unit it is 5482.5 mm.
  EXPECT_EQ(link->DistData[0], 0x55AA * 0.25);
  EXPECT_EQ(link->DistData[1], 0xAAAA * 0.25);
}

TEST_F(LidarLinkTest, OversizePacketWritesNothing) {
  Feed(Packet(AngleWord(5), AngleWord(10), {400, 800}, 0, -1, 0x0102));
  const auto raw = link->RawDistData;
  const std::string big = PacketDeg(20, 30, 200, 1200);
  // Four bytes reach the sample count of 200, above the limit of 128, and the packet is given up
  // right there. The remaining bytes run through the header search without a match, so the fields
  // checked below still belong to the first packet.
  for (char c : big.substr(0, 4)) link->ProcessSerialData(static_cast<uint8_t>(c));
  EXPECT_EQ(link->DataState, TDataState::kEmpty);
  Feed(big.substr(4));
  EXPECT_EQ(link->DataPoints, 2);
  EXPECT_EQ(link->RawDistData, raw);
  EXPECT_EQ(link->CheckCode, 0x0102u);
  EXPECT_EQ(link->StartAngle, 5.0);
  EXPECT_EQ(link->DataCount, 2);
}

TEST_F(LidarLinkTest, HeaderFieldsAndByteCount) {
  const std::string p = Packet(0x0281, 0x0501, {4000, 0}, 0x01, -1, 0xBEEF);
  // The last byte completes the packet and resets the state, so the loop holds it back to look at
  // the fields while the state is still SP.
  for (size_t i = 0; i + 1 < p.size(); ++i) {
    link->ProcessSerialData(static_cast<uint8_t>(p[i]));
    EXPECT_EQ(link->ByteCount, static_cast<int>(i) + 1) << i;
  }
  EXPECT_STREQ(DataStateText(link->DataState), "SP");
  // The lowest bit of the word is no part of the angle: 0x0281 >> 1 is 320, and 320 / 64 is 5.0
  // degrees.
  EXPECT_EQ(link->RawStartAngle, 0x0281u >> 1);
  EXPECT_EQ(link->RawEndAngle, 0x0501u >> 1);
  EXPECT_EQ(link->CheckCode, 0xBEEFu);
  // A sample takes two slots, the low byte alone and then the joined word: 0xA0, then 0xA0 + (0x0F
  // << 8) = 0x0FA0 for 4000.
  EXPECT_EQ(link->RawDistData[0], 0xA0u);
  EXPECT_EQ(link->RawDistData[1], 0x0FA0u);
  link->ProcessSerialData(static_cast<uint8_t>(p.back()));
  EXPECT_STREQ(DataStateText(link->DataState), "");
}

TEST_F(LidarLinkTest, SampleAnglesAndDistances) {
  // Sample i lies at start + i * (end - start) / n, so the end angle itself is not reached: 5 to
  // 10 degrees with 4 samples steps by 1.25 up to 8.75. From 350 to 10 the span counts as 20, and
  // the angles run on past 360 to 365. Equal start and end angles are no zero crossing, and both
  // samples sit at 42.
  struct Case {
    uint16_t start_word, end_word;
    std::vector<uint16_t> words;
    std::vector<double> angles;  // degrees
    bool revolution;
  } cases[] = {
      {0x0281, 0x0501, {4000, 0, 4000, 1}, {5.0, 6.25, 7.5, 8.75}, false},
      {AngleWord(350), AngleWord(10), {4000, 4000, 4000, 4000}, {350, 355, 360, 365}, true},
      {AngleWord(42), AngleWord(42), {4000, 4000}, {42, 42}, false},
  };
  for (const auto& c : cases) {
    TState s;
    MemoryConsole k{{.transcript = true}};
    auto l = std::make_unique<LidarLink>(s, k);
    l->SerialRxData(Packet(c.start_word, c.end_word, c.words));
    const int n = static_cast<int>(c.words.size());
    EXPECT_EQ(l->DataCount, c.revolution ? 0 : n);
    EXPECT_EQ(s.ScanCount, c.revolution ? n : 0);
    EXPECT_EQ(k.Kept().refills.size(), c.revolution ? 1u : 0u);
    for (int i = 0; i < n; ++i) {  // the working arrays keep the last packet's samples
      EXPECT_DOUBLE_EQ(l->AngleData[i], c.angles[i]) << i;
      EXPECT_EQ(l->DistData[i], c.words[i] * 0.25) << i;
    }
  }
  Feed(Packet(0x0281, 0x0501, {0x0FA0}));
  EXPECT_EQ(link->DistData[0], 1000.0);
  EXPECT_EQ(link->StartAngle, 5.0);
  EXPECT_EQ(link->EndAngle, 10.0);
}

TEST_F(LidarLinkTest, PacketsLogLine) {
  con.Set(Switch::CBPackets, true);
  Feed(PacketDeg(5, 10, 4) + PacketDeg(5, 10, 0) + std::string(1, '\0') + PacketDeg(350, 10, 4));
  // The empty packet yields no line. The figure in parentheses is the plain end minus start, 10 -
  // 350 = -340, without a wrap at 360.
  EXPECT_EQ(con.Kept().log,
            (std::vector<std::string>{"[4]  5 : 10 ( 5)\r\n", "[4] 350 : 10 (-340)\r\n"}));
  con.Set(Switch::CBPackets, false);
  Feed(PacketDeg(5, 10, 4));
  EXPECT_EQ(con.Kept().log.size(), 2u);
}

TEST(AngCorrectTest, Values) {
  // The correction is in degrees and changes sign at 155.3 mm, positive nearer and negative
  // farther. The tolerance fits expected values given to three decimals.
  struct Case {
    double D, deg;
  } cases[] = {{1000, -6.762}, {155.3, 0.0}, {100, 4.439}};
  for (const auto& c : cases) EXPECT_NEAR(AngCorrect(c.D), c.deg, 5e-4) << c.D;
}

// One sample at `raw` degrees (and a closing sample at 200 degrees) as one revolution.
TScanDist OneSample(TState& s, double raw, uint16_t word) {
  MemoryConsole k{{.transcript = true}};
  auto l = std::make_unique<LidarLink>(s, k);
  // Equal start and end angles place the sample exactly at raw without closing the revolution. The
  // second packet closes it, because its start of 200 lies above its end of 100.
  l->SerialRxData(Packet(AngleWord(raw), AngleWord(raw), {word}) + PacketDeg(200, 100, 1));
  EXPECT_EQ(s.ScanCount, 2);
  return s.Scan[0];
}

TEST_F(LidarLinkTest, RevolutionAngles) {
  // The scan angle is offset + 360 - raw, plus AngCorrect for a nonzero distance, wrapped to above
  // -π and up to π. Raw 90 with word 4000 is 1000 mm: 270 - 6.762 = 263.238, which wraps to
  // -96.762 degrees or -1.68882 rad. Word 0 means no return and gets no correction.
  struct Case {
    double offset, raw;
    uint16_t word;
    double angle;  // rad
  } cases[] = {
      {0, 90, 0, -kPi / 2},
      {0, 270, 0, kPi / 2},
      {0, 0, 0, 0},
      {0, 90, 4000, -1.68882},
      {0, 90, 400, (-90 + 4.439) * kDegToRad},
      {10, 90, 0, -80 * kDegToRad},
      {-30, 300, 0, 30 * kDegToRad},
  };
  for (const auto& c : cases) {
    TState s;
    s.OffsetAng = c.offset;
    const TScanDist d = OneSample(s, c.raw, c.word);
    EXPECT_EQ(d.I, 0);
    EXPECT_EQ(d.D, c.word * 0.25);
    EXPECT_NEAR(d.Angle, c.angle, 1e-5) << c.offset << " " << c.raw << " " << c.word;
  }
  TState s;
  s.OffsetAng = 1e300;  // absurd offset: still a wrapped angle, no endless wrapping
  const TScanDist d = OneSample(s, 90, 4000);
  EXPECT_GT(d.Angle, -kPi);
  EXPECT_LE(d.Angle, kPi);
}

// Scan angles against the plain definition, bit for bit, for offsets that keep every angle
// within one turn of the range (the quick path) and offsets that do not (the full wrap).
TEST(RevolutionAngleTest, FollowThePlainFormula) {
  std::mt19937 rng(3);
  for (double offset : {0.0, 12.5, -30.0, 60.0, -300.0, 170.0, 400.0, -1000.0, 1e9, -1e300}) {
    TState s;
    s.OffsetAng = offset;
    MemoryConsole k{{.transcript = true}};
    auto l = std::make_unique<LidarLink>(s, k);
    std::string rev;  // 12 packets round the turn, the last crossing zero; some without return
    for (int p = 0; p < 12; ++p) {
      std::vector<uint16_t> w(1 + rng() % 40);
      for (auto& x : w) x = rng() % 4 == 0 ? 0 : static_cast<uint16_t>(rng());
      // The starts run 1, 31, up to 331. The last packet ends at 1, which makes it the zero
      // crossing, and with at least one sample in each packet the scan has 12 or more.
      const double a0 = 1 + 30 * p;
      rev += Packet(AngleWord(a0), AngleWord(p == 11 ? 1 : a0 + 30), w);
    }
    l->SerialRxData(rev);
    ASSERT_GT(s.ScanCount, 11);
    for (int i = 0; i < s.ScanCount; ++i) {
      // Completing the revolution set DataCount back to 0, but the working arrays still hold the
      // samples that went into Scan.
      const double D = l->DistData[i];
      // Keep the order of these operations: the comparison is exact, and another grouping could
      // round differently. Beyond 36000 degrees fmod takes off whole turns before the conversion
      // to radians, as for the offset 1e9; an offset of 400 leaves the wrapping to NormalizeAngle.
      double a = offset + 360 - l->AngleData[i];
      if (D > 0) a = a + AngCorrect(D);
      if (std::fabs(a) > 36000) a = std::fmod(a, 360.0);
      ASSERT_EQ(s.Scan[i].Angle, NormalizeAngle(a * kDegToRad)) << offset << " " << i;
    }
  }
}

TEST_F(LidarLinkTest, ChartPoints) {
  // Samples at raw 90 degrees: no return, 940 mm, 950 mm; a closing sample of 100 mm.
  const std::string rev =
      Packet(AngleWord(90), AngleWord(90), {0, 3760, 3800}) + PacketDeg(200, 100, 1, 400);
  // MAX_DIST is in metres and the samples are in millimetres, and the limit itself is excluded: at
  // 0.95 the sample of 940 mm is drawn and the one of 950 mm is not. With CBShowScan off the chart
  // is still refilled, but with no points.
  struct Case {
    bool show, xy;
    double max_dist;
    std::vector<int> drawn;  // scan indices, in order
  } cases[] = {
      {false, false, 100, {}},          {false, true, 0.95, {}},
      {true, false, 100, {0, 1, 2, 3}}, {true, true, 100, {0, 1, 2, 3}},
      {true, false, 0.95, {0, 1, 3}},   {true, true, 0.95, {0, 1, 3}},
  };
  for (const auto& c : cases) {
    TState s;
    s.MAX_DIST = c.max_dist;
    MemoryConsole k{{.transcript = true}};
    k.Set(Switch::CBShowScan, c.show);
    k.Set(Switch::CBShowXY, c.xy);
    auto l = std::make_unique<LidarLink>(s, k);
    l->SerialRxData(rev);
    ASSERT_EQ(k.Kept().refills.size(), 1u);
    const auto& got = k.Kept().refills[0];
    ASSERT_EQ(got.size(), c.drawn.size()) << c.show << c.xy << c.max_dist;
    for (size_t n = 0; n < got.size(); ++n) {
      const TScanDist& d = s.Scan[c.drawn[n]];
      if (c.xy) {
        EXPECT_EQ(got[n].x, d.D * std::cos(d.Angle));
        EXPECT_EQ(got[n].y, d.D * std::sin(d.Angle));
      } else {
        EXPECT_EQ(got[n].x, d.Angle * kRadToDeg);
        EXPECT_EQ(got[n].y, d.D);
      }
    }
    if (c.show) {  // no return: at the origin (XY) or at distance 0 (angle mode)
      EXPECT_EQ(got[0].y, 0.0);
      EXPECT_EQ(got[0].x, c.xy ? 0.0 : -90.0);
    }
  }
}

TEST_F(LidarLinkTest, HandOverOnlyWhenProcessingIsIdle) {
  // The clock starts at 123456 and moves on by 100 between the revolutions. Label_MS shows the
  // time since the previous one, so first 123456 and then 123556 - 123456 = 100.
  con.SetTickMs(123456, 100);
  Feed(PacketDeg(10, 20, 2, 400) + PacketDeg(350, 10, 2, 800));
  EXPECT_EQ(st.ScanCount, 4);
  EXPECT_EQ(st.ProcScanCount, 4);
  // False from the hand-over until the processing ends. Meanwhile ProcScan belongs to the queued
  // processing, and a new revolution must not overwrite it.
  EXPECT_FALSE(st.ProcScanDone);
  EXPECT_EQ(con.Kept().queued, 1);
  EXPECT_EQ(st.ProcScan[3].D, 200.0);
  ASSERT_EQ(con.Kept().shows.size(), 1u);
  EXPECT_EQ(con.Kept().shows[0], std::make_pair(Display::Label_MS, std::string("123456")));

  // Pending: the next revolution is drawn but ProcScan keeps its content.
  Feed(PacketDeg(10, 20, 3, 1600) + PacketDeg(350, 10, 1, 1600));
  EXPECT_EQ(st.ScanCount, 4);
  EXPECT_EQ(st.Scan[3].D, 400.0);
  EXPECT_EQ(st.ProcScan[3].D, 200.0);
  EXPECT_EQ(con.Kept().queued, 1);
  EXPECT_EQ(con.Kept().refills.size(), 2u);
  EXPECT_EQ(con.Kept().shows.back().second, "100");
  EXPECT_EQ(st.Last_ms, 123556u);

  st.ProcScanDone = true;  // what AsyncProc does when it ends
  Feed(PacketDeg(10, 20, 1, 1600) + PacketDeg(350, 10, 1, 3200));
  EXPECT_EQ(st.ProcScanCount, 2);
  EXPECT_EQ(st.ProcScan[1].D, 800.0);
  EXPECT_EQ(con.Kept().queued, 2);
}

// A hand-over leaves ProcScan equal to the whole of Scan, also beyond the revolution's count
// where an earlier revolution that was not handed over wrote Scan.
TEST_F(LidarLinkTest, HandOverCopiesTheWholeScan) {
  auto rev = [](int n, uint16_t word) {
    return PacketDeg(10, 20, n - 1, word) + PacketDeg(350, 10, 1, word);
  };
  // The distances tell the revolutions apart: 100 mm, 200 mm and 400 mm. The second writes ten
  // entries of Scan and the third overwrites three of them, so entry 9 of ProcScan can be 200 mm
  // only if the copy goes past the 3 counted samples.
  Feed(rev(6, 400));
  Feed(rev(10, 800));  // processing pending: not handed over
  st.ProcScanDone = true;
  Feed(rev(3, 1600));
  ASSERT_EQ(st.ProcScanCount, 3);
  EXPECT_EQ(st.ProcScan[9].D, 200.0);
  for (int i = 0; i < kScanCapacity; ++i) {
    const TScanDist &a = st.ProcScan[i], &b = st.Scan[i];
    if (a.I != b.I || a.Angle != b.Angle || a.D != b.D) {
      ADD_FAILURE() << "ProcScan differs from Scan at " << i;
      break;
    }
  }
}

// Every packet starts from a cleared RawDistData, whatever the packet before it wrote.
TEST_F(LidarLinkTest, RawDistDataIsClearedForEveryPacket) {
  Feed(Packet(AngleWord(5), AngleWord(10), {0x1111, 0x2222, 0x3333, 0x4444}));
  const std::string p = Packet(AngleWord(5), AngleWord(10), {0x5555});
  // Four bytes end at the sample count, the point by which the old words must be gone and before a
  // new one arrives.
  Feed(p.substr(0, 4));  // up to the sample count
  EXPECT_EQ(link->RawDistData, (std::array<uint32_t, 257>{}));
  Feed(p.substr(4));
  std::array<uint32_t, 257> want{};
  want[0] = 0x55;
  want[1] = 0x5555;
  EXPECT_EQ(link->RawDistData, want);
}

TEST_F(LidarLinkTest, OverflowDropsUntilTheRevolutionCompletes) {
  std::string no_zero;  // 33 full packets that never cross zero: 4224 samples
  // The start stays below the end up to the last packet, 42 to 43, so none of them closes the
  // revolution.
  for (int p = 0; p < 33; ++p) no_zero += PacketDeg(10 + p, 11 + p, 128, 2000);
  Feed(no_zero);
  EXPECT_EQ(link->DataCount, kScanCapacity);
  EXPECT_EQ(link->DroppedSamples, 4224 - kScanCapacity);
  // A full scan does not keep the zero crossing from completing the revolution, though these 4
  // samples find no room either. Completion also resets the drop count, so the next revolution
  // starts with an empty scan.
  Feed(PacketDeg(350, 10, 4));
  EXPECT_EQ(st.ScanCount, kScanCapacity);
  EXPECT_EQ(link->DataCount, 0);
  EXPECT_EQ(con.Kept().log, std::vector<std::string>{"Scan overflow: 132 samples dropped\r\n"});
  // 2000 * 0.25 is 500 mm, a sample from before the closing packet: on overflow the earliest
  // samples are kept and the later ones dropped.
  EXPECT_EQ(st.Scan[kScanCapacity - 1].D, 500.0);

  Feed(PacketDeg(20, 30, 4) + PacketDeg(350, 10, 4));  // the next one is whole again
  EXPECT_EQ(st.ScanCount, 8);
  EXPECT_EQ(con.Kept().log.size(), 1u);
}

// Chunking: the same stream in one chunk, byte by byte or in random pieces gives the same
// log lines, chart refills, hand-overs and final scans.
TEST_F(LidarLinkTest, ChunkingDoesNotMatter) {
  // The stream mixes the awkward sequences with whole revolutions: a doubled 0xAA, an empty packet
  // with the byte it swallows, an oversize packet and header bytes inside a body. A chunk border
  // may fall within any of them.
  std::string stream = std::string("\x12\xAA\xAA\x55", 4) + PacketDeg(5, 10, 0) + "\x01";
  for (int r = 0; r < 3; ++r) stream += lidartest::Revolution(12, 30 + r);
  stream += PacketDeg(5, 10, 200, 8) + PacketDeg(1, 2, 3, 999);
  stream += Packet(AngleWord(5), AngleWord(10), {0xAA55, 0x55AA}, 1);

  struct Run {
    std::vector<std::string> logs;
    std::vector<std::vector<ChartPoint>> refills;
    int queued;
    std::vector<double> scan, gathered;
  };
  auto run = [&](int mode) {
    TState s;
    s.MAX_DIST = 100;
    MemoryConsole k{{.transcript = true}};
    k.Set(Switch::CBPackets, true);
    k.Set(Switch::CBShowScan, true);
    auto l = std::make_unique<LidarLink>(s, k);
    std::mt19937 rng(7);
    size_t pos = 0;
    while (pos < stream.size()) {
      // Mode 0 takes the stream whole, mode 1 byte by byte through ProcessSerialData, mode 2 in
      // pieces of 1 to 97 bytes, which can cut a header, a word or a body.
      size_t n = mode == 0 ? stream.size() : mode == 1 ? 1 : 1 + rng() % 97;
      n = std::min(n, stream.size() - pos);
      if (mode == 1) {
        l->ProcessSerialData(static_cast<uint8_t>(stream[pos]));
      } else {
        l->SerialRxData(std::string_view(stream).substr(pos, n));
      }
      pos += n;
      // Processing that ends at varying moments must not change Scan or the chart, since neither
      // waits for it.
      if (!s.ProcScanDone && rng() % 2) s.ProcScanDone = true;  // processing finished
    }
    Run out{k.Kept().log, k.Kept().refills, k.Kept().queued, {}, {}};
    for (int i = 0; i < s.ScanCount; ++i) out.scan.push_back(s.Scan[i].Angle + s.Scan[i].D);
    for (int i = 0; i < l->DataCount; ++i) out.gathered.push_back(l->AngleData[i] + l->DistData[i]);
    return out;
  };
  const Run whole = run(0);
  EXPECT_EQ(whole.refills.size(), 3u);
  // Three revolutions of 12 packets give 36 lines and the two packets after them 2 more; the empty
  // and the oversize packet give none. Those last two leave 3 + 2 = 5 samples gathered.
  EXPECT_EQ(whole.logs.size(), 3u * 12 + 2);
  EXPECT_EQ(whole.gathered.size(), 5u);
  for (int mode : {1, 2}) {
    const Run r = run(mode);
    EXPECT_EQ(r.logs, whole.logs) << mode;
    ASSERT_EQ(r.refills.size(), whole.refills.size());
    for (size_t i = 0; i < r.refills.size(); ++i) {
      ASSERT_EQ(r.refills[i].size(), whole.refills[i].size());
      for (size_t j = 0; j < r.refills[i].size(); ++j) {
        EXPECT_EQ(r.refills[i][j].x, whole.refills[i][j].x);
        EXPECT_EQ(r.refills[i][j].y, whole.refills[i][j].y);
      }
    }
    EXPECT_EQ(r.scan, whole.scan);
    EXPECT_EQ(r.gathered, whole.gathered);
  }
}

TEST_F(LidarLinkTest, RawDebugText) {
  const std::string a5 = "\xA5\x5A";
  // The explicit length is needed because of the zero byte; without it the string would end after
  // AA 55.
  const std::string hdr("\xAA\x55\x00\x28", 4);
  // Hex output puts a space after each byte, the last one included, and CBHexView has no effect
  // while CBRawDebug is off.
  struct Case {
    bool raw, hex;
    std::string chunk, logged;  // empty: nothing logged
  } cases[] = {
      {true, true, a5, "A5 5A "}, {true, false, a5, a5},
      {false, true, a5, ""},      {true, true, hdr, "AA 55 00 28 "},
      {true, false, hdr, hdr},    {false, false, hdr, ""},
      {true, true, "", ""},
  };
  for (const auto& c : cases) {
    TState s;
    MemoryConsole k{{.transcript = true}};
    k.Set(Switch::CBRawDebug, c.raw);
    k.Set(Switch::CBHexView, c.hex);
    auto l = std::make_unique<LidarLink>(s, k);
    l->SerialRxData(c.chunk);
    EXPECT_EQ(k.Kept().log,
              c.logged.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.logged});
    // The header announces 0x28 = 40 samples, so the parser is left waiting in SP for the body,
    // whether or not the bytes were logged.
    EXPECT_STREQ(DataStateText(l->DataState), c.chunk == hdr ? "SP" : "");
  }
}

TEST_F(LidarLinkTest, RawDebugComesAfterThePacketLines) {
  con.Set(Switch::CBRawDebug, true);
  con.Set(Switch::CBHexView, true);
  con.Set(Switch::CBPackets, true);
  Feed(PacketDeg(5, 10, 1));
  ASSERT_EQ(con.Kept().log.size(), 2u);
  EXPECT_EQ(con.Kept().log[0], "[1]  5 : 10 ( 5)\r\n");
  // The chunk is parsed before it is echoed. Words are sent low byte first: 81 02 is 0x0281 or 5
  // degrees, 01 05 is 10 degrees, and A0 0F is 4000 or 1000 mm.
  EXPECT_EQ(con.Kept().log[1], "AA 55 00 01 81 02 01 05 34 12 A0 0F ");
}

TEST_F(LidarLinkTest, ScannerCommands) {
  link->StartScanning();
  link->StopScanning();
  EXPECT_EQ(con.Kept().lidar, (std::vector<std::string>{"\xA5\x60", "\xA5\x65"}));
}

TEST(SetLidarParamsTest, OrderAndPartialFailure) {
  // The texts are converted and stored one at a time in the order offset, maximum, minimum. A bad
  // one throws and leaves the earlier values stored: with "abc" as maximum the offset is already
  // -5.5, while the limits keep 1 and 2.
  struct Case {
    const char *off, *max, *min;
    double want_off, want_max, want_min;
    const char* error;
  } cases[] = {
      {"10", "0.95", "0.04", 10, 0.95, 0.04, nullptr},
      {"-5.5", "abc", "0.1", -5.5, 1, 2, "\"abc\" is an invalid float"},
      {"", "0.95", "0.04", 3, 1, 2, "\"\" is an invalid float"},
      {"1", "2", "x", 1, 2, 2, "\"x\" is an invalid float"},
  };
  for (const auto& c : cases) {
    TState s;
    // Starting values that differ from the typed ones make an untouched field recognizable.
    s.OffsetAng = 3;
    s.MAX_DIST = 1;
    s.MIN_DIST = 2;
    try {
      SetLidarParams(s, c.off, c.max, c.min);
      // Reached only when nothing was thrown, so a row that names an error fails here if the call
      // accepts its texts.
      EXPECT_EQ(c.error, nullptr);
    } catch (const EConvertError& e) {
      ASSERT_NE(c.error, nullptr);
      EXPECT_STREQ(e.what(), c.error);
    }
    EXPECT_EQ(s.OffsetAng, c.want_off);
    EXPECT_EQ(s.MAX_DIST, c.want_max);
    EXPECT_EQ(s.MIN_DIST, c.want_min);
  }
}

}  // namespace
}  // namespace pellox
