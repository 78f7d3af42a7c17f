#pragma once
// A small writer and reader of MCAP, the log container that robotics viewers open: a magic,
// a header, schemas, channels and timestamped messages, then a summary and a footer. The
// writer puts messages into uncompressed chunks with message indexes and a chunk index in
// the summary, with CRC-32 checks, as the common readers expect. The reader goes through a
// file in order, chunks expanded, and stops at the first damage, saying where it is.
// Limits: no compression, attachments or metadata records; one thread per writer.
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace pellox::mcap {

inline constexpr std::string_view kMagic{"\x89MCAP0\r\n", 8};

// The longest record a reader takes (opcode and length excluded). The writer's largest is a
// chunk: kChunkBytes of messages plus one message of at most kMaxMessageBytes, and its
// message index; a record claiming more than this is damage, never an allocation. It bounds
// what reading a recording holds in memory, whatever the file or pipe says.
inline constexpr uint64_t kMaxRecordBytes = 16 * 1024 * 1024;

// CRC-32 (the polynomial of zlib and MCAP) of `data`, continuing from `crc`.
uint32_t Crc32(std::string_view data, uint32_t crc = 0);

struct Schema {
  uint16_t id = 0;
  std::string name;
  std::string encoding;  // "jsonschema", or "" with no data
  std::string data;
};

struct Channel {
  uint16_t id = 0;
  uint16_t schema_id = 0;  // 0: no schema
  std::string topic;
  std::string message_encoding;  // "json", or a name of our own for raw bytes
  std::map<std::string, std::string> metadata;
};

struct Message {
  uint64_t offset = 0;  // in the file, of the message's record (its opcode), set by Reader
  uint16_t channel_id = 0;
  uint32_t sequence = 0;
  uint64_t log_time = 0;      // ns since the Unix epoch
  uint64_t publish_time = 0;  // ns
  std::string data;
};

// Sets every check sum of an MCAP file in `bytes` to 0, "not checked" (chunks, data end,
// summary), walking its records from the start; stops at the first record that does not fit.
// Fuzzing and tests use it so that a changed byte reaches what lies behind the check sums.
void ClearCheckSums(std::string& bytes);

class Writer {
 public:
  Writer() = default;
  ~Writer() { Close(); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Creates `path` and writes the magic and the header. False with `error` if it cannot.
  bool Open(const std::string& path, const std::string& profile, std::string* error);
  bool IsOpen() const { return file_ != nullptr; }

  uint16_t AddSchema(const std::string& name, const std::string& encoding, const std::string& data);
  uint16_t AddChannel(const std::string& topic, const std::string& message_encoding,
                      uint16_t schema_id, const std::map<std::string, std::string>& metadata = {});
  // A metadata record `name` with `map`, at this point of the file (after the messages
  // written so far), listed in the summary.
  void AddMetadata(const std::string& name, const std::map<std::string, std::string>& map);

  // One message; it lands in the current chunk, which is written out when it grows past
  // kChunkBytes or on Flush.
  void Write(uint16_t channel_id, uint64_t log_time_ns, std::string_view data);
  // The same with a publish time of its own (the program's tick when the message was handled).
  void Write(uint16_t channel_id, uint64_t log_time_ns, std::string_view data,
             uint64_t publish_time_ns);

  // Writes the current chunk and hands the bytes to the system: what was written before a
  // crash stays readable up to the last flush.
  void Flush();

  // Last chunk, data end, summary, summary offsets, footer and magic. False if a write
  // failed at any time (disk full...).
  bool Close();

  uint64_t MessageCount() const { return message_count_; }
  bool Failed() const { return failed_; }
  // Why the first write failed ("File too large"); "" while none did.
  const std::string& Failure() const { return failure_; }

  static constexpr size_t kChunkBytes = 256 * 1024;
  // The largest message Write takes: far above anything a recording holds (a revolution of
  // 4096 points in JSON is under 0.5 MB, an event with its settings and state a few kB, a
  // port read a few kB). A larger one is not written and the recording fails (Failed()).
  static constexpr size_t kMaxMessageBytes = 4 * 1024 * 1024;

 private:
  struct ChunkIndex {
    uint64_t start_time = 0, end_time = 0, offset = 0, length = 0;
    std::map<uint16_t, uint64_t> index_offsets;
    uint64_t index_length = 0;
    uint64_t size = 0;
  };
  struct SummaryGroup {  // the records of one kind in the summary
    uint8_t op;
    uint64_t start, length;  // bytes in the file
  };
  void Put(std::string_view bytes);  // to the file, counted in the data CRC
  void WriteChunk();
  std::vector<SummaryGroup> WriteSummary(uint32_t& summary_crc);
  std::string StatisticsRecord() const;
  static std::string ChunkIndexRecord(const ChunkIndex& ix);

  std::FILE* file_ = nullptr;
  bool failed_ = false;
  std::string failure_;
  void NoteFailure(int error_number);  // a write failed with this errno
  uint64_t offset_ = 0;
  uint32_t data_crc_ = 0;
  std::vector<Schema> schemas_;
  std::vector<Channel> channels_;
  std::map<uint16_t, uint32_t> sequence_;
  std::map<uint16_t, uint64_t> channel_counts_;
  uint64_t message_count_ = 0;
  uint64_t first_time_ = 0, last_time_ = 0;
  // The chunk being filled.
  std::string chunk_;
  uint64_t chunk_start_ = 0, chunk_end_ = 0;
  std::map<uint16_t, std::vector<std::pair<uint64_t, uint64_t>>> chunk_index_;  // time, offset
  std::vector<ChunkIndex> chunk_indexes_;
  struct MetadataIndex {
    uint64_t offset = 0, length = 0;
    std::string name;
  };
  std::vector<MetadataIndex> metadata_indexes_;
};

class Reader {
 public:
  // Opens `path` and checks the leading magic and header. False with `error` otherwise.
  // A pipe (or other stream) is read once, front to back; memory stays bounded by
  // kMaxRecordBytes either way.
  bool Open(const std::string& path, std::string* error);

  // The next message in file order; false at the end of the data or at damage (then
  // Damage() says where and why).
  bool Next(Message& out);

  const std::map<uint16_t, Schema>& Schemas() const { return schemas_; }
  const std::map<uint16_t, Channel>& Channels() const { return channels_; }
  const std::string& Profile() const { return profile_; }
  // The metadata records read so far by name (those right after the header once Open
  // returned); the first record of a name counts.
  const std::map<std::string, std::map<std::string, std::string>>& Metadata() const {
    return metadata_;
  }
  // "" when the file read cleanly to its footer; otherwise "byte N: reason".
  const std::string& Damage() const { return damage_; }
  // For a caller that finds a message's content damaged (an operator event that does not
  // read): records "byte N: why" as the damage (unless there is one already) and stops the
  // reading, as the reader does for damage of its own. Always false.
  bool Refuse(uint64_t at, const std::string& why) { return Fail(at, why); }
  bool Finished() const { return finished_; }  // the footer and closing magic were read

 private:
  bool Fail(uint64_t at, const std::string& why);
  bool ReadRecord(uint8_t& op, std::string& body, uint64_t& at);
  // Handles one record of the data section or of a chunk; true if it was a message.
  bool Handle(uint8_t op, std::string_view body, uint64_t at, Message& out, bool& bad);
  // Takes a channel record; sets `bad` (and fails) for an id that comes back as another one.
  bool AddChannel(Channel ch, uint64_t at, bool& bad);
  // Checks a chunk record and makes its records the ones read next; false at damage.
  bool EnterChunk(std::string body, uint64_t at);
  // The data end: its check sum, then the summary and footer behind it. Always false.
  bool EndData(std::string_view body, uint64_t at);
  bool CheckSummaryAndFooter();

  std::FILE* file_ = nullptr;
  std::string profile_;
  uint64_t offset_ = 0;
  uint64_t size_ = 0;  // of the file when it was opened
  uint32_t data_crc_ = 0;
  bool done_ = false;
  bool finished_ = false;
  std::string damage_;
  std::map<uint16_t, Schema> schemas_;
  std::map<uint16_t, Channel> channels_;
  std::map<std::string, std::map<std::string, std::string>> metadata_;
  // The record Open read past the header's metadata, for Next.
  bool pending_ = false;
  uint8_t pending_op_ = 0;
  std::string pending_body_;
  uint64_t pending_at_ = 0;
  // Records of the chunk being read.
  std::string chunk_;  // the chunk record's body; its records lie in [chunk_pos_, chunk_end_)
  size_t chunk_pos_ = 0;
  size_t chunk_end_ = 0;
  uint64_t chunk_at_ = 0;  // file offset of chunk_[0]

 public:
  ~Reader() {
    if (file_) std::fclose(file_);
  }
};

}  // namespace pellox::mcap
