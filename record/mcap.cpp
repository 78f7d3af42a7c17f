#include "record/mcap.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace pellox::mcap {

namespace {

enum Op : uint8_t {
  kHeader = 0x01,
  kFooter = 0x02,
  kSchema = 0x03,
  kChannel = 0x04,
  kMessage = 0x05,
  kChunk = 0x06,
  kMessageIndex = 0x07,
  kChunkIndex = 0x08,
  kStatistics = 0x0B,
  kMetadata = 0x0C,
  kMetadataIndex = 0x0D,
  kSummaryOffset = 0x0E,
  kDataEnd = 0x0F,
};

// Eight tables for the slicing-by-8 CRC: table k advances a byte k positions further.
const std::array<std::array<uint32_t, 256>, 8>& CrcTables() {
  static const auto tables = [] {
    std::array<std::array<uint32_t, 256>, 8> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i)
      for (int k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
  }();
  return tables;
}

// Little-endian fields, appended to a byte string.
void U8(std::string& b, uint8_t v) { b += static_cast<char>(v); }
void U16(std::string& b, uint16_t v) {
  for (int i = 0; i < 2; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void U32(std::string& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void U64(std::string& b, uint64_t v) {
  for (int i = 0; i < 8; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void Str(std::string& b, std::string_view s) {
  U32(b, static_cast<uint32_t>(s.size()));
  b += s;
}
// A map of strings: its byte length, then each key and value as a string.
void StrMap(std::string& b, const std::map<std::string, std::string>& map) {
  std::string pairs;
  for (const auto& [k, v] : map) {
    Str(pairs, k);
    Str(pairs, v);
  }
  Str(b, pairs);
}
// One record: opcode, u64 length, body.
std::string Record(uint8_t op, std::string_view body) {
  std::string r;
  r.reserve(9 + body.size());
  U8(r, op);
  U64(r, body.size());
  r += body;
  return r;
}

std::string SchemaBody(const Schema& s) {
  std::string b;
  U16(b, s.id);
  Str(b, s.name);
  Str(b, s.encoding);
  Str(b, s.data);
  return b;
}

std::string ChannelBody(const Channel& c) {
  std::string b;
  U16(b, c.id);
  U16(b, c.schema_id);
  Str(b, c.topic);
  Str(b, c.message_encoding);
  StrMap(b, c.metadata);
  return b;
}

// Reads little-endian fields from a record body; any read past the end marks it bad.
class Cursor {
 public:
  explicit Cursor(std::string_view b) : b_(b) {}
  bool ok() const { return ok_; }
  size_t pos() const { return pos_; }
  std::string_view rest() {
    const std::string_view r = pos_ <= b_.size() ? b_.substr(pos_) : std::string_view();
    pos_ = b_.size();
    return r;
  }
  uint64_t Uint(int bytes) {
    if (pos_ + static_cast<size_t>(bytes) > b_.size()) {
      ok_ = false;
      return 0;
    }
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
      v |= static_cast<uint64_t>(static_cast<unsigned char>(b_[pos_ + i])) << (8 * i);
    pos_ += static_cast<size_t>(bytes);
    return v;
  }
  std::string Bytes(uint64_t n) {
    if (!ok_ || n > b_.size() - pos_) {
      ok_ = false;
      return {};
    }
    std::string s(b_.substr(pos_, n));
    pos_ += n;
    return s;
  }
  std::string Str32() { return Bytes(Uint(4)); }

 private:
  std::string_view b_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// Reads a map of strings (as StrMap writes it) into `out`; false if the map, or anything read
// from `c` before it, runs past its end.
bool ReadStrMap(Cursor& c, std::map<std::string, std::string>& out) {
  const std::string map_bytes = c.Str32();
  Cursor map(map_bytes);
  while (map.ok() && map.pos() < map_bytes.size()) {
    std::string k = map.Str32();
    std::string v = map.Str32();
    if (map.ok()) out[k] = v;
  }
  return c.ok() && map.ok();
}

}  // namespace

uint32_t Crc32(std::string_view data, uint32_t crc) {
  const auto& t = CrcTables();
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  size_t n = data.size();
  crc = ~crc;
  while (n >= 8) {
    const uint32_t lo =
        crc ^ (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
    crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
          t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    p += 8;
    n -= 8;
  }
  while (n--) crc = t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void ClearCheckSums(std::string& bytes) {
  const auto zero = [&](size_t at) {
    if (at + 4 <= bytes.size()) bytes.replace(at, 4, 4, '\0');
  };
  size_t pos = kMagic.size();
  while (pos + 9 <= bytes.size()) {
    const auto op = static_cast<uint8_t>(bytes[pos]);
    const uint64_t len = Cursor(std::string_view(bytes).substr(pos + 1, 8)).Uint(8);
    if (len > bytes.size() - pos - 9) return;
    const size_t body = pos + 9;
    if (op == kChunk && len >= 28) zero(body + 24);  // start, end, size, then the CRC
    if (op == kDataEnd && len >= 4) zero(body);
    if (op == kFooter && len >= 20) zero(body + 16);  // summary start, offsets start, CRC
    pos = body + len;
  }
}

// ---------------------------------------------------------------- writer

bool Writer::Open(const std::string& path, const std::string& profile, std::string* error) {
  Close();
  failed_ = false;
  failure_.clear();
  offset_ = 0;
  data_crc_ = 0;
  schemas_.clear();
  channels_.clear();
  sequence_.clear();
  channel_counts_.clear();
  message_count_ = first_time_ = last_time_ = 0;
  chunk_.clear();
  chunk_index_.clear();
  chunk_indexes_.clear();
  metadata_indexes_.clear();
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) {
    if (error) *error = "Cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  Put(kMagic);
  std::string header;
  Str(header, profile);
  Str(header, "pellox");
  Put(Record(kHeader, header));
  return true;
}

void Writer::AddMetadata(const std::string& name, const std::map<std::string, std::string>& map) {
  WriteChunk();  // in file order after every message written so far
  std::string body;
  Str(body, name);
  StrMap(body, map);
  const std::string r = Record(kMetadata, body);
  metadata_indexes_.push_back({offset_, r.size(), name});
  Put(r);
}

void Writer::NoteFailure(int error_number) {
  if (!failed_) failure_ = std::strerror(error_number);
  failed_ = true;
}

void Writer::Put(std::string_view bytes) {
  if (!file_) return;
  data_crc_ = Crc32(bytes, data_crc_);
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) NoteFailure(errno);
  offset_ += bytes.size();
}

uint16_t Writer::AddSchema(const std::string& name, const std::string& encoding,
                           const std::string& data) {
  Schema s{static_cast<uint16_t>(schemas_.size() + 1), name, encoding, data};
  WriteChunk();  // records stay in the order they were given
  Put(Record(kSchema, SchemaBody(s)));
  schemas_.push_back(std::move(s));
  return schemas_.back().id;
}

uint16_t Writer::AddChannel(const std::string& topic, const std::string& message_encoding,
                            uint16_t schema_id,
                            const std::map<std::string, std::string>& metadata) {
  Channel c{static_cast<uint16_t>(channels_.size()), schema_id, topic, message_encoding, metadata};
  WriteChunk();
  Put(Record(kChannel, ChannelBody(c)));
  channels_.push_back(std::move(c));
  return channels_.back().id;
}

void Writer::Write(uint16_t channel_id, uint64_t log_time_ns, std::string_view data) {
  Write(channel_id, log_time_ns, data, log_time_ns);
}

void Writer::Write(uint16_t channel_id, uint64_t log_time_ns, std::string_view data,
                   uint64_t publish_time_ns) {
  if (!file_) return;
  if (data.size() > kMaxMessageBytes) {
    // No reader would take it: the recording is reported as not written.
    if (!failed_) failure_ = "a message of " + std::to_string(data.size()) + " bytes, too long";
    failed_ = true;
    return;
  }
  if (chunk_.empty()) {
    chunk_start_ = chunk_end_ = log_time_ns;
    chunk_.reserve(kChunkBytes + 4096);
  }
  chunk_start_ = std::min(chunk_start_, log_time_ns);
  chunk_end_ = std::max(chunk_end_, log_time_ns);
  chunk_index_[channel_id].emplace_back(log_time_ns, chunk_.size());
  // The message record straight into the chunk: opcode, length, fields, data.
  U8(chunk_, kMessage);
  U64(chunk_, 22 + data.size());
  U16(chunk_, channel_id);
  U32(chunk_, sequence_[channel_id]++);
  U64(chunk_, log_time_ns);
  U64(chunk_, publish_time_ns);
  chunk_ += data;
  if (message_count_ == 0) first_time_ = last_time_ = log_time_ns;
  first_time_ = std::min(first_time_, log_time_ns);
  last_time_ = std::max(last_time_, log_time_ns);
  ++message_count_;
  ++channel_counts_[channel_id];
  if (chunk_.size() >= kChunkBytes) WriteChunk();
}

void Writer::WriteChunk() {
  if (!file_ || chunk_.empty()) return;
  ChunkIndex ix;
  ix.start_time = chunk_start_;
  ix.end_time = chunk_end_;
  ix.offset = offset_;
  ix.size = chunk_.size();
  std::string body;
  U64(body, chunk_start_);
  U64(body, chunk_end_);
  U64(body, chunk_.size());
  U32(body, Crc32(chunk_));
  Str(body, "");  // no compression
  U64(body, chunk_.size());
  body += chunk_;
  const std::string rec = Record(kChunk, body);
  ix.length = rec.size();
  Put(rec);
  const uint64_t index_start = offset_;
  for (const auto& [channel, entries] : chunk_index_) {
    std::string b;
    U16(b, channel);
    std::string arr;
    for (const auto& [t, off] : entries) {
      U64(arr, t);
      U64(arr, off);
    }
    Str(b, arr);
    ix.index_offsets[channel] = offset_;
    Put(Record(kMessageIndex, b));
  }
  ix.index_length = offset_ - index_start;
  chunk_indexes_.push_back(std::move(ix));
  chunk_.clear();
  chunk_index_.clear();
}

void Writer::Flush() {
  WriteChunk();
  if (file_ && std::fflush(file_) != 0) NoteFailure(errno);
}

bool Writer::Close() {
  if (!file_) return !failed_;
  WriteChunk();
  std::string end;
  U32(end, data_crc_);
  Put(Record(kDataEnd, end));
  const uint64_t summary_start = offset_;
  uint32_t summary_crc = 0;
  const std::vector<SummaryGroup> groups = WriteSummary(summary_crc);
  const uint64_t offsets_start = offset_;
  for (const SummaryGroup& g : groups) {
    std::string b;
    U8(b, g.op);
    U64(b, g.start);
    U64(b, g.length);
    const std::string r = Record(kSummaryOffset, b);
    summary_crc = Crc32(r, summary_crc);
    Put(r);
  }
  std::string footer;
  U8(footer, kFooter);
  U64(footer, 20);
  U64(footer, summary_start);
  U64(footer, offsets_start);
  summary_crc = Crc32(footer, summary_crc);
  U32(footer, summary_crc);
  Put(footer);
  Put(kMagic);
  if (std::fclose(file_) != 0) NoteFailure(errno);
  file_ = nullptr;
  return !failed_;
}

// Summary: schemas, channels, statistics, chunk indexes and metadata indexes, each kind a
// group of records (an empty kind none); `summary_crc` takes in every byte written.
std::vector<Writer::SummaryGroup> Writer::WriteSummary(uint32_t& summary_crc) {
  std::vector<SummaryGroup> groups;
  const auto group = [&](uint8_t op, const std::vector<std::string>& records) {
    if (records.empty()) return;
    SummaryGroup g{op, offset_, 0};
    for (const std::string& r : records) {
      summary_crc = Crc32(r, summary_crc);
      Put(r);
      g.length += r.size();
    }
    groups.push_back(g);
  };
  std::vector<std::string> recs;
  for (const Schema& s : schemas_) recs.push_back(Record(kSchema, SchemaBody(s)));
  group(kSchema, recs);
  recs.clear();
  for (const Channel& c : channels_) recs.push_back(Record(kChannel, ChannelBody(c)));
  group(kChannel, recs);
  group(kStatistics, {StatisticsRecord()});
  recs.clear();
  for (const ChunkIndex& ix : chunk_indexes_) recs.push_back(ChunkIndexRecord(ix));
  group(kChunkIndex, recs);
  recs.clear();
  for (const MetadataIndex& ix : metadata_indexes_) {
    std::string b;
    U64(b, ix.offset);
    U64(b, ix.length);
    Str(b, ix.name);
    recs.push_back(Record(kMetadataIndex, b));
  }
  group(kMetadataIndex, recs);
  return groups;
}

// Counts of the whole file: messages, schemas, channels, attachments, metadata, chunks, the
// time span and the messages of each channel.
std::string Writer::StatisticsRecord() const {
  std::string stats;
  U64(stats, message_count_);
  U16(stats, static_cast<uint16_t>(schemas_.size()));
  U32(stats, static_cast<uint32_t>(channels_.size()));
  U32(stats, 0);  // attachments
  U32(stats, static_cast<uint32_t>(metadata_indexes_.size()));
  U32(stats, static_cast<uint32_t>(chunk_indexes_.size()));
  U64(stats, first_time_);
  U64(stats, last_time_);
  std::string counts;
  for (const auto& [channel, n] : channel_counts_) {
    U16(counts, channel);
    U64(counts, n);
  }
  Str(stats, counts);
  return Record(kStatistics, stats);
}

// Where a chunk and its message indexes lie, and the time span it covers.
std::string Writer::ChunkIndexRecord(const ChunkIndex& ix) {
  std::string b;
  U64(b, ix.start_time);
  U64(b, ix.end_time);
  U64(b, ix.offset);
  U64(b, ix.length);
  std::string map;
  for (const auto& [channel, off] : ix.index_offsets) {
    U16(map, channel);
    U64(map, off);
  }
  Str(b, map);
  U64(b, ix.index_length);
  Str(b, "");
  U64(b, ix.size);  // compressed size: no compression
  U64(b, ix.size);
  return Record(kChunkIndex, b);
}

// ---------------------------------------------------------------- reader

bool Reader::Open(const std::string& path, std::string* error) {
  file_ = std::fopen(path.c_str(), "rb");
  if (!file_) {
    if (error) *error = "Cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  // The size of a regular file bounds what a record may claim; a pipe has none (0).
  struct stat st {};
  if (::fstat(fileno(file_), &st) == 0 && S_ISREG(st.st_mode))
    size_ = static_cast<uint64_t>(st.st_size);
  char magic[8];
  if (std::fread(magic, 1, 8, file_) != 8 || std::string_view(magic, 8) != kMagic) {
    if (error) *error = path + " is not an MCAP file (no magic at its start)";
    return false;
  }
  data_crc_ = Crc32(kMagic);
  offset_ = 8;
  uint8_t op = 0;
  std::string body;
  uint64_t at = 0;
  if (!ReadRecord(op, body, at) || op != kHeader) {
    if (error) *error = path + ": no header after the magic";
    return false;
  }
  Cursor c(body);
  profile_ = c.Str32();
  // The metadata a writer puts right after the header (a recording's format version) is
  // known once the file is open; any other record waits for Next.
  while (ReadRecord(op, body, at)) {
    if (op != kMetadata) {
      pending_ = true;
      pending_op_ = op;
      pending_body_ = std::move(body);
      pending_at_ = at;
      break;
    }
    Message unused;
    bool bad = false;
    Handle(op, body, at, unused, bad);
    if (bad) break;
  }
  return true;
}

bool Reader::Fail(uint64_t at, const std::string& why) {
  if (damage_.empty()) damage_ = "byte " + std::to_string(at) + ": " + why;
  done_ = true;
  return false;
}

bool Reader::ReadRecord(uint8_t& op, std::string& body, uint64_t& at) {
  at = offset_;
  unsigned char head[9];
  const size_t got = std::fread(head, 1, 9, file_);
  if (got == 0) return Fail(at, "the file ends without a footer (truncated)");
  if (got < 9) return Fail(at, "a record's head is cut off (truncated)");
  op = head[0];
  uint64_t len = 0;
  for (int i = 0; i < 8; ++i) len |= static_cast<uint64_t>(head[1 + i]) << (8 * i);
  // A damaged length must not turn into a huge allocation: a record can only be as long as
  // what is left of the file, and never longer than the longest record a recording holds.
  const uint64_t left = size_ > offset_ + 9 ? size_ - offset_ - 9 : 0;
  if (size_ > 0 && len > left)
    return Fail(at, "a record claims " + std::to_string(len) + " bytes but only " +
                        std::to_string(left) + " are left in the file (truncated)");
  if (len > kMaxRecordBytes)
    return Fail(at, "a record claims " + std::to_string(len) + " bytes, more than the " +
                        std::to_string(kMaxRecordBytes) + " a recording's record can have");
  body.resize(len);
  const size_t n = len ? std::fread(body.data(), 1, len, file_) : 0;
  if (n != len)
    return Fail(at, "a record is cut off after " + std::to_string(n) + " of " +
                        std::to_string(len) + " bytes (truncated)");
  if (op != kDataEnd) {
    data_crc_ = Crc32(std::string_view(reinterpret_cast<char*>(head), 9), data_crc_);
    data_crc_ = Crc32(body, data_crc_);
  }
  offset_ += 9 + len;
  return true;
}

bool Reader::Handle(uint8_t op, std::string_view body, uint64_t at, Message& out, bool& bad) {
  Cursor c(body);
  bad = false;
  switch (op) {
    case kSchema: {
      Schema s;
      s.id = static_cast<uint16_t>(c.Uint(2));
      s.name = c.Str32();
      s.encoding = c.Str32();
      s.data = c.Str32();
      if (!c.ok()) break;
      schemas_[s.id] = std::move(s);
      return false;
    }
    case kChannel: {
      Channel ch;
      ch.id = static_cast<uint16_t>(c.Uint(2));
      ch.schema_id = static_cast<uint16_t>(c.Uint(2));
      ch.topic = c.Str32();
      ch.message_encoding = c.Str32();
      if (!ReadStrMap(c, ch.metadata)) break;
      return AddChannel(std::move(ch), at, bad);
    }
    case kMessage: {
      out.offset = at;
      out.channel_id = static_cast<uint16_t>(c.Uint(2));
      out.sequence = static_cast<uint32_t>(c.Uint(4));
      out.log_time = c.Uint(8);
      out.publish_time = c.Uint(8);
      if (!c.ok()) break;
      out.data = std::string(c.rest());
      if (!channels_.count(out.channel_id)) {
        bad = true;
        return Fail(at, "a message on channel " + std::to_string(out.channel_id) +
                            ", which was never defined");
      }
      return true;
    }
    case kMetadata: {
      std::string name = c.Str32();
      std::map<std::string, std::string> pairs;
      if (!ReadStrMap(c, pairs)) break;
      metadata_.emplace(std::move(name), std::move(pairs));  // the first of a name counts
      return false;
    }
    default:
      return false;  // indexes and records we do not need
  }
  bad = true;
  return Fail(at, "a record's fields run past its end");
}

bool Reader::AddChannel(Channel ch, uint64_t at, bool& bad) {
  // A channel may be written again, but as itself: an id that comes back with another
  // topic, schema or encoding would send the messages after it somewhere else.
  if (const auto it = channels_.find(ch.id);
      it != channels_.end() &&
      (it->second.topic != ch.topic || it->second.schema_id != ch.schema_id ||
       it->second.message_encoding != ch.message_encoding)) {
    bad = true;
    return Fail(at, "channel " + std::to_string(ch.id) + " is defined again as another one");
  }
  channels_[ch.id] = std::move(ch);
  return false;
}

bool Reader::Next(Message& out) {
  if (!damage_.empty()) return false;  // nothing after damage, wherever it was found
  for (;;) {
    // Records of the chunk being read first.
    while (chunk_pos_ < chunk_end_) {
      const uint64_t at = chunk_at_ + chunk_pos_;
      if (chunk_end_ - chunk_pos_ < 9) return Fail(at, "a record in a chunk is cut off");
      Cursor h(std::string_view(chunk_).substr(chunk_pos_, 9));
      const auto op = static_cast<uint8_t>(h.Uint(1));
      const uint64_t len = h.Uint(8);
      if (len > chunk_end_ - chunk_pos_ - 9) return Fail(at, "a record in a chunk runs past it");
      const std::string_view body = std::string_view(chunk_).substr(chunk_pos_ + 9, len);
      chunk_pos_ += 9 + len;
      bool bad = false;
      if (Handle(op, body, at, out, bad)) return true;
      if (bad) return false;
    }
    if (done_ || !file_) return false;
    uint8_t op = 0;
    std::string body;
    uint64_t at = 0;
    if (pending_) {
      pending_ = false;
      op = pending_op_;
      body = std::move(pending_body_);
      at = pending_at_;
    } else if (!ReadRecord(op, body, at)) {
      return false;
    }
    if (op == kChunk) {
      if (!EnterChunk(std::move(body), at)) return false;
      continue;
    }
    if (op == kDataEnd) return EndData(body, at);
    bool bad = false;
    if (Handle(op, body, at, out, bad)) return true;
    if (bad) return false;
  }
}

bool Reader::EnterChunk(std::string body, uint64_t at) {
  Cursor c(body);
  c.Uint(8);
  c.Uint(8);
  const uint64_t size = c.Uint(8);
  const auto crc = static_cast<uint32_t>(c.Uint(4));
  const std::string compression = c.Str32();
  const uint64_t n = c.Uint(8);
  const size_t records_at = c.pos();
  if (!c.ok() || n > body.size() - records_at)
    return Fail(at, "a chunk's records run past its end");
  const std::string_view records = std::string_view(body).substr(records_at, n);
  if (!compression.empty()) return Fail(at, "a chunk compressed with " + compression);
  if (size != records.size()) return Fail(at, "a chunk's size does not match its records");
  if (crc != 0 && Crc32(records) != crc) return Fail(at, "a chunk whose check sum is wrong");
  // The records are read in place from the chunk's body: no second copy.
  chunk_ = std::move(body);
  chunk_pos_ = records_at;
  chunk_end_ = records_at + n;
  chunk_at_ = at + 9;
  return true;
}

bool Reader::EndData(std::string_view body, uint64_t at) {
  Cursor c(body);
  const auto crc = static_cast<uint32_t>(c.Uint(4));
  if (crc != 0 && crc != data_crc_) return Fail(at, "the data section's check sum is wrong");
  done_ = true;
  chunk_.clear();
  chunk_.shrink_to_fit();
  return CheckSummaryAndFooter();
}

bool Reader::CheckSummaryAndFooter() {
  // The rest is the summary and the footer: check that the file ends as it should and,
  // when the footer has a check sum, that the summary is whole. The summary is read
  // through once (a pipe to its end), with only the last bytes kept.
  const uint64_t summary_at = offset_;  // where the writer begins the summary
  constexpr size_t kTail = 29 + 8;      // footer record and closing magic
  constexpr size_t kFooterFields = 25;  // opcode, length, summary start, offsets start
  std::string tail;
  uint64_t rest = 0;
  uint32_t summary_crc = 0;  // of the bytes before the tail
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) {
    rest += n;
    tail.append(buf, n);
    if (tail.size() > kTail) {
      const size_t drop = tail.size() - kTail;
      summary_crc = Crc32(std::string_view(tail).substr(0, drop), summary_crc);
      tail.erase(0, drop);
    }
  }
  if (rest < kTail || tail.size() != kTail || std::string_view(tail).substr(29) != kMagic ||
      static_cast<uint8_t>(tail[0]) != kFooter)
    return Fail(offset_, "the summary or the footer is damaged");
  Cursor footer(std::string_view(tail).substr(9, 20));
  const uint64_t summary_start = footer.Uint(8);
  footer.Uint(8);
  const auto stored_crc = static_cast<uint32_t>(footer.Uint(4));
  // The check sum covers the summary from its start and the footer's fields before it:
  // without a summary (start 0), the footer's fields alone.
  const uint32_t footer_crc =
      summary_start == 0 ? Crc32(std::string_view(tail).substr(0, kFooterFields))
                         : Crc32(std::string_view(tail).substr(0, kFooterFields), summary_crc);
  // (The summary follows the data end: a flipped byte in the footer's start is caught
  // by the check sum too, which covers it.)
  if (stored_crc != 0 && footer_crc != stored_crc)
    return Fail(summary_at + rest - kTail, "the summary's check sum is wrong");
  finished_ = true;
  return false;
}

}  // namespace pellox::mcap
