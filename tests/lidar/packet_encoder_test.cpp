// The scanner packet encoder against bytes written by hand from the wire format, then
// through the real decoder; and the decoder's link-health counters on hostile streams.
#include "lidar/packet_encoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/memory_console.h"
#include "lidar/lidar_link.h"

namespace pellox {
namespace {

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

TEST(PacketEncoder, WordsAndPacketsByHand) {
  // 5° = 320/64: 320 << 1 | 1 = 0x0281; 10° -> 0x0501; 350° = 22400/64 -> 0xAF01.
  EXPECT_EQ(AngleWord(5), 0x0281);
  EXPECT_EQ(AngleWord(10), 0x0501);
  EXPECT_EQ(AngleWord(350), 0xAF01);
  EXPECT_EQ(AngleWord(0), 0x0001);
  // 1000 mm = word 4000; 0.1 mm rounds to 0; no return and nonsense give 0; far is clipped.
  EXPECT_EQ(SampleWord(1000), 4000);
  EXPECT_EQ(SampleWord(250.125), 1000);
  EXPECT_EQ(SampleWord(0), 0);
  EXPECT_EQ(SampleWord(-3), 0);
  EXPECT_EQ(SampleWord(1.0 / 0.0), 0);
  EXPECT_EQ(SampleWord(20000), 65535);

  EXPECT_EQ(
      ScanPacket(0x0281, 0x0501, {4000, 0x55AA}, 0x01, -1, 0xBEEF),
      Bytes({0xAA, 0x55, 0x01, 0x02, 0x81, 0x02, 0x01, 0x05, 0xEF, 0xBE, 0xA0, 0x0F, 0xAA, 0x55}));
  // A damaged packet: the count says 200 whatever follows.
  EXPECT_EQ(ScanPacket(0x0001, 0x0001, {}, 0x00, 200, 0),
            Bytes({0xAA, 0x55, 0x00, 0xC8, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00}));
}

class EncoderThroughDecoder : public ::testing::Test {
 protected:
  EncoderThroughDecoder() { st.MAX_DIST = 100; }
  TState st;
  MemoryConsole con;
  std::unique_ptr<LidarLink> link = std::make_unique<LidarLink>(st, con);
};

TEST_F(EncoderThroughDecoder, AnglesAndDistancesComeBack) {
  link->SerialRxData(
      ScanPacket(AngleWord(5), AngleWord(10),
                 {SampleWord(1000), SampleWord(0), SampleWord(155.25), SampleWord(99)}));
  ASSERT_EQ(link->DataCount, 4);
  EXPECT_DOUBLE_EQ(link->StartAngle, 5);
  EXPECT_DOUBLE_EQ(link->EndAngle, 10);
  const double deg[] = {5, 6.25, 7.5, 8.75};
  const double mm[] = {1000, 0, 155.25, 99};
  for (int i = 0; i < 4; ++i) {
    EXPECT_DOUBLE_EQ(link->AngleData[i], deg[i]);
    EXPECT_DOUBLE_EQ(link->DistData[i], mm[i]);
  }
  // The packet that crosses zero completes the revolution with all eight samples.
  link->SerialRxData(ScanPacket(AngleWord(350), AngleWord(0), {4000, 4000, 4000, 4000}));
  EXPECT_EQ(st.ScanCount, 8);
  EXPECT_EQ(link->Packets, 2u);
  EXPECT_EQ(link->Revolutions, 1u);
  EXPECT_EQ(link->DroppedBytes, 0u);
}

TEST_F(EncoderThroughDecoder, CountersAccountForEveryHostileByte) {
  const std::string good = ScanPacket(AngleWord(10), AngleWord(20), {4000, 4000, 4000});  // 16 B
  struct Case {
    const char* name;
    std::string bad;
    uint64_t dropped;  // bytes of `bad` that end in no packet
  } cases[] = {
      {"junk without AA", "hello\x01\x02", 7},
      {"broken second header byte", Bytes({0xAA, 0x56}), 2},
      {"unknown packet type", Bytes({0xAA, 0x55, 0x07}), 3},
      // Header (4) dropped at the count, then its 6 + 2*200 bytes while hunting (no AA inside).
      {"oversize count", ScanPacket(0x0001, 0x0001, std::vector<uint16_t>(200, 0x0101), 0, 200, 0),
       10 + 400},
      // Ten header bytes and the byte after them.
      {"no samples", ScanPacket(0x0001, 0x0001, {}, 0, 0, 0) + "x", 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Byte by byte and in one chunk count alike.
    for (bool by_byte : {false, true}) {
      auto link2 = std::make_unique<LidarLink>(st, con);
      const std::string stream = good + c.bad + good;
      if (by_byte) {
        for (char b : stream) link2->SerialRxData(std::string_view(&b, 1));
      } else {
        link2->SerialRxData(stream);
      }
      EXPECT_EQ(link2->RxBytes, stream.size());
      EXPECT_EQ(link2->DroppedBytes, c.dropped);
      EXPECT_EQ(link2->Packets, 2u) << "decoding resumes on the next good packet";
    }
  }
}

TEST_F(EncoderThroughDecoder, TruncatedPacketSwallowsTheStartOfTheNextOne) {
  // A packet cut after its header and one sample byte: the decoder cannot know, so the next
  // packet's bytes complete it (it then counts as decoded); the one after comes through whole.
  const std::string good = ScanPacket(AngleWord(10), AngleWord(20), {4000, 4000, 4000});
  const std::string cut =
      ScanPacket(AngleWord(30), AngleWord(40), {4000, 4000, 4000}).substr(0, 11);
  link->SerialRxData(cut + good + good + good);
  EXPECT_EQ(link->RxBytes, cut.size() + 3 * good.size());
  EXPECT_GE(link->Packets, 3u);
  EXPECT_EQ(link->DataState, TDataState::kEmpty);
}

}  // namespace
}  // namespace pellox
