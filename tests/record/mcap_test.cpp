// The MCAP writer and reader: what is written reads back in order with its channels; a
// file cut or changed anywhere reads up to the damage and says where; and the published
// reader of the format (run with node) finds the same channels and message counts.
#include "record/mcap.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "record/json.h"
#include "record/recorder.h"
#include "tests/support/published_reader.h"

namespace pellox {
namespace {

namespace fs = std::filesystem;

class McapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("pellox_mcap_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const char* name) const { return (dir_ / name).string(); }
  static std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void Put(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  // Every message of a file, and the reader's verdict.
  static std::vector<mcap::Message> ReadAll(const std::string& path, std::string* damage,
                                            bool* finished = nullptr) {
    mcap::Reader r;
    std::string error;
    std::vector<mcap::Message> out;
    if (finished) *finished = false;
    if (!r.Open(path, &error)) {
      *damage = error;
      return out;
    }
    mcap::Message m;
    while (r.Next(m)) out.push_back(m);
    *damage = r.Damage();
    if (finished) *finished = r.Finished();
    return out;
  }
  // A file with two channels, `n` messages of varied sizes, spread over several chunks.
  void WriteSample(const std::string& path, int n) {
    mcap::Writer w;
    std::string error;
    ASSERT_TRUE(w.Open(path, "pellox", &error)) << error;
    const uint16_t schema = w.AddSchema("pellox.Pose", "jsonschema", R"({"type": "object"})");
    const uint16_t raw = w.AddChannel("/raw", kRawEncoding, 0, {{"baud", "115200"}});
    const uint16_t js = w.AddChannel("/json", "json", schema);
    for (int i = 0; i < n; ++i) {
      if (i % 4 == 3)
        w.Write(js, 1000 + i, "{\"i\": " + std::to_string(i) + "}");
      else
        w.Write(raw, 1000 + i, std::string(static_cast<size_t>(i % 300), static_cast<char>(i)));
    }
    ASSERT_TRUE(w.Close());
  }

  fs::path dir_;
};

TEST_F(McapTest, WrittenMessagesReadBackInOrderAcrossChunks) {
  const int n = 8000;  // ~1.2 MB: several chunks
  WriteSample(Path("a.mcap"), n);
  mcap::Reader r;
  std::string error;
  ASSERT_TRUE(r.Open(Path("a.mcap"), &error)) << error;
  EXPECT_EQ(r.Profile(), "pellox");
  mcap::Message m;
  int i = 0;
  while (r.Next(m)) {
    ASSERT_LT(i, n);
    EXPECT_EQ(m.log_time, static_cast<uint64_t>(1000 + i));
    const std::string& topic = r.Channels().at(m.channel_id).topic;
    if (i % 4 == 3) {
      EXPECT_EQ(topic, "/json");
      EXPECT_EQ(m.data, "{\"i\": " + std::to_string(i) + "}");
    } else {
      EXPECT_EQ(topic, "/raw");
      EXPECT_EQ(m.data, std::string(static_cast<size_t>(i % 300), static_cast<char>(i)));
    }
    ++i;
  }
  EXPECT_EQ(i, n);
  EXPECT_EQ(r.Damage(), "");
  EXPECT_TRUE(r.Finished());
  EXPECT_EQ(r.Channels().at(0).metadata.at("baud"), "115200");
  EXPECT_EQ(r.Schemas().at(1).name, "pellox.Pose");
}

TEST_F(McapTest, CutOrChangedFileReadsUpToTheDamage) {
  WriteSample(Path("a.mcap"), 120);
  const std::string bytes = Bytes(Path("a.mcap"));
  std::string damage;
  const auto all = ReadAll(Path("a.mcap"), &damage);
  ASSERT_EQ(all.size(), 120u);
  // Cut at every length: never a crash, always a prefix of the messages, always a reason.
  for (size_t len = 0; len < bytes.size(); len += 11) {
    Put(Path("cut.mcap"), bytes.substr(0, len));
    bool finished = true;
    const auto got = ReadAll(Path("cut.mcap"), &damage, &finished);
    ASSERT_FALSE(damage.empty()) << len;
    EXPECT_FALSE(finished) << len;
    ASSERT_LE(got.size(), all.size());
    for (size_t k = 0; k < got.size(); ++k) ASSERT_EQ(got[k].data, all[k].data) << len;
  }
  // A changed byte inside the chunk's records: the chunk's check sum catches it.
  std::string changed = bytes;
  changed[bytes.size() / 3] ^= 0x01;
  Put(Path("changed.mcap"), changed);
  const auto got = ReadAll(Path("changed.mcap"), &damage);
  EXPECT_NE(damage.find("byte "), std::string::npos) << damage;
  EXPECT_LT(got.size(), all.size());
  // A record whose length field claims gigabytes in a small file: refused before the reader
  // allocates anything for it (the fuzzer once drove the reader to a 2.8 GB allocation).
  {
    const size_t header_end =
        8 + 9 + (static_cast<unsigned char>(bytes[9]) | static_cast<unsigned char>(bytes[10]) << 8);
    std::string huge = bytes.substr(0, header_end);
    huge += '\x05';                    // a message record...
    const uint64_t len = 2818572289u;  // ...claiming 2.8 GB
    for (int i = 0; i < 8; ++i) huge += static_cast<char>((len >> (8 * i)) & 0xFF);
    huge += std::string(64, 'x');
    Put(Path("huge.mcap"), huge);
    const auto none = ReadAll(Path("huge.mcap"), &damage);
    EXPECT_TRUE(none.empty());
    EXPECT_NE(damage.find("claims 2818572289 bytes but only 64 are left"), std::string::npos)
        << damage;
  }
  // Not an MCAP file at all.
  Put(Path("text.mcap"), "hello");
  ReadAll(Path("text.mcap"), &damage);
  EXPECT_NE(damage.find("not an MCAP file"), std::string::npos) << damage;
}

// Runs `node check.js FILE`; false with a reason when node or the package is missing.
bool RunPublishedReader(const std::string& file, std::string* out, std::string* why) {
  return test::RunMcapCheckScript(PELLOX_MCAP_CHECK_DIR, "check.js", "@mcap/core", file, out, why);
}

// Each message says where its record stands in the file, so that a caller that finds its
// content damaged can stop the reading there as damage ("byte N: why"); a message bigger
// than any recording holds is not written and the writer reports the failure.
TEST_F(McapTest, MessagesKnowTheirPlaceAndACallerCanRefuseOneAsDamage) {
  WriteSample(Path("a.mcap"), 8000);
  const std::string bytes = Bytes(Path("a.mcap"));
  mcap::Reader r;
  std::string error;
  ASSERT_TRUE(r.Open(Path("a.mcap"), &error)) << error;
  mcap::Message m;
  int i = 0;
  while (r.Next(m)) {
    ASSERT_LT(m.offset + 9 + 22 + m.data.size(), bytes.size() + 1);
    EXPECT_EQ(bytes[m.offset], '\x05') << i;  // a message record's opcode
    EXPECT_EQ(bytes.substr(m.offset + 9 + 22, m.data.size()), m.data) << i;
    if (++i == 5000) {
      EXPECT_FALSE(r.Refuse(m.offset, "an event that does not read"));
      break;
    }
  }
  EXPECT_EQ(r.Damage(), "byte " + std::to_string(m.offset) + ": an event that does not read");
  EXPECT_FALSE(r.Next(m));
  EXPECT_FALSE(r.Finished());

  mcap::Writer w;
  ASSERT_TRUE(w.Open(Path("big.mcap"), "pellox", &error)) << error;
  const uint16_t raw = w.AddChannel("/raw", kRawEncoding, 0);
  w.Write(raw, 1, std::string(mcap::Writer::kMaxMessageBytes + 1, 'x'));
  EXPECT_TRUE(w.Failed());
  EXPECT_FALSE(w.Close());
}

TEST_F(McapTest, PublishedReaderFindsTheRecordersChannelsAndCounts) {
  // A recording as the window writes one, with a clock of our own.
  uint64_t now = 1700000000000000;
  Recorder rec([&] { return now += 1500; });
  std::string error;
  TState st;
  ASSERT_TRUE(rec.Start(Path("rec.mcap"), PlainEvent("record_start"), &error)) << error;
  for (int i = 0; i < 200; ++i) {
    rec.MotorsRx("l0010r0020");
    rec.MotorsTx("L1003R0003");
    if (i % 10 == 0) {
      rec.LidarRx(std::string("\xAA\x55\x00\x01", 4));
      rec.AsyncProc();
    }
    CycleRecord c;
    c.Time = 0.05 * i;
    c.Simulation = i % 2 == 0;
    rec.Cycle(c);
  }
  st.ProcScanCount = 3;
  st.ProcScan[1].D = 1000;
  rec.Revolution(st);
  ASSERT_TRUE(rec.Stop());
  const std::map<std::string, int> expected = {
      {kTopicMotorsRx, 200},
      {kTopicMotorsTx, 200},
      {kTopicLidarRx, 20},
      {kTopicAsyncProc, 20},
      {kTopicEstimate, 200},
      {kTopicTruth, 100},
      {kTopicScan, 1},
      {kTopicClusters, 1},
      {kTopicEvents, 2},
      {kTopicLidarTx, 0},
      {kTopicControlTick, 0},
      // The viewer's types: the frames of 200 estimates, 100 truths and one scanner mount;
      // a scene per cycle and the beacons with the revolution.
      {kTopicViewEstimate, 200},
      {kTopicViewTruth, 100},
      {kTopicViewScan, 1},
      {kTopicTf, 301},
      {kTopicViewScene, 202}};  // 200 cycles, the beacons, the path (the robot stands still)

  // Our reader first.
  std::string damage;
  std::map<std::string, int> ours;
  {
    mcap::Reader r;
    ASSERT_TRUE(r.Open(Path("rec.mcap"), &error));
    mcap::Message m;
    while (r.Next(m)) ++ours[r.Channels().at(m.channel_id).topic];
    EXPECT_EQ(r.Damage(), "");
    for (const auto& [id, ch] : r.Channels()) ours.emplace(ch.topic, 0);
  }
  EXPECT_EQ(ours, expected);

  // Then the published one.
  std::string out, why;
  if (!RunPublishedReader(Path("rec.mcap"), &out, &why)) GTEST_SKIP() << why;
  ASSERT_FALSE(out.empty()) << why;
  json::Value v;
  ASSERT_TRUE(json::Parse(out, &v, &error)) << error << ": " << out;
  EXPECT_EQ(v.value("profile", ""), "pellox");
  EXPECT_TRUE(v.value("footer", false));
  EXPECT_EQ(v.value("json_errors", -1), 0);
  const json::Value* channels = json::Find(v, "channels");
  ASSERT_NE(channels, nullptr);
  std::map<std::string, int> theirs;
  for (const auto& [topic, ch] : channels->items()) {
    theirs[topic] = static_cast<int>(ch.value("messages", -1));
    EXPECT_EQ(ch.value("indexed_messages", -1), ch.value("messages", -2)) << topic;
    EXPECT_EQ(ch.value("statistics_messages", -1), ch.value("messages", -2)) << topic;
    const std::string enc = ch.value("encoding", "");
    if (enc == "json") {
      EXPECT_EQ(ch.value("schema_encoding", ""), "jsonschema") << topic;
    } else {
      EXPECT_EQ(enc, kRawEncoding) << topic;
    }
  }
  EXPECT_EQ(theirs, expected);
}

}  // namespace
}  // namespace pellox
