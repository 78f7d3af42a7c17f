// The motor board's frame decoder and odometry against a reference written from the wire
// format: any received text, cut into chunks in any way.
//
// Input: four bytes that choose the chunk sizes, then the received text.
// Invariants:
//   - the decoder finds exactly the reference's frames, and each re-encodes to the five
//     bytes it was read from;
//   - its counters add up: frames x 5 + dropped + the frame under way = bytes fed;
//   - the link's odometry follows the reference: every paired "r" frame runs one control
//     cycle with the reference's OdoLeft/OdoRight, and the totals and currents shown match.
#include <cstdint>
#include <string>
#include <vector>

#include "common/memory_console.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "motors/frames.h"
#include "motors/motor_link.h"

namespace pellox {
namespace {

struct Frame {
  char channel;
  int32_t value;
  size_t end;  // offset of its last byte in the text
};

// A frame: a channel character (G..Z [ \ ] g..z { | } or ;) and four digits 0-9 A-F; any
// other character breaks the frame under way and starts none.
std::vector<Frame> ReferenceFrames(std::string_view text, int* under_way) {
  std::vector<Frame> frames;
  int digits = -1;
  char channel = 0;
  int32_t value = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (digits < 0) {
      const auto u = static_cast<unsigned char>(c);
      if ((u >= 'G' && u <= ']') || (u >= 'g' && u <= '}') || u == ';') {
        digits = 0;
        channel = c;
        value = 0;
      }
      continue;
    }
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) {
      digits = -1;
      continue;
    }
    value = value * 16 + d;
    if (++digits == 4) {
      frames.push_back({channel, value, i});
      digits = -1;
    }
  }
  *under_way = digits < 0 ? 0 : digits + 1;
  return frames;
}

int32_t Unwrap(int32_t d) {
  if (d > 30000) d -= 65536;
  if (d < -30000) d += 65536;
  return d;
}

}  // namespace
}  // namespace pellox

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pellox;
  fuzz::FuzzInput in(data, size);
  uint32_t split = in.U32() | 1;
  const std::string_view text = in.Rest();

  int under_way = 0;
  const std::vector<Frame> want = ReferenceFrames(text, &under_way);

  // The decoder alone, byte by byte.
  MotorFrameDecoder decoder;
  size_t next = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char channel;
    int32_t value;
    if (!decoder.Feed(text[i], channel, value)) continue;
    FUZZ_CHECK(next < want.size(), "an extra frame at byte %zu", i);
    FUZZ_CHECK(want[next].end == i && want[next].channel == channel && want[next].value == value,
               "frame %zu: %c%04X at %zu, expected %c%04X at %zu", next, channel, value, i,
               want[next].channel, want[next].value, want[next].end);
    FUZZ_CHECK(EncodeFrame(channel, value) == text.substr(i - 4, 5),
               "frame at %zu re-encodes "
               "to other bytes",
               i);
    ++next;
  }
  FUZZ_CHECK(next == want.size(), "%zu frames found, expected %zu", next, want.size());
  FUZZ_CHECK(decoder.frames() == want.size(), "frames() %llu",
             static_cast<unsigned long long>(decoder.frames()));
  FUZZ_CHECK(decoder.frames() * 5 + decoder.dropped() + under_way == text.size(),
             "counters: %llu frames, %llu dropped, %d under way, %zu bytes",
             static_cast<unsigned long long>(decoder.frames()),
             static_cast<unsigned long long>(decoder.dropped()), under_way, text.size());

  // The link, in chunks, with motion on: the reference odometry alongside.
  struct Cycle {
    int32_t left, right;
  };
  std::vector<Cycle> cycles;
  TState st;
  st.Do_Control = true;
  MemoryConsole con;
  MotorLink link(
      st, con,
      [&] {
        cycles.push_back({st.OdoLeft, st.OdoRight});
      },
      nullptr);
  for (size_t pos = 0; pos < text.size();) {
    split ^= split << 13;
    split ^= split >> 17;
    split ^= split << 5;
    const size_t n = std::min<size_t>(1 + split % 64, text.size() - pos);
    link.ReceiveData(text.substr(pos, n));
    pos += n;
  }
  bool first_left = true, first_right = true, left_valid = false, right_valid = false;
  int32_t act_left = 0, act_right = 0, odo_left = 0, odo_right = 0;
  uint32_t tot_left = 0, tot_right = 0;
  std::vector<Cycle> want_cycles;
  std::string current_left, current_right;
  for (const Frame& f : want) {
    if (f.channel == 'i') current_left = std::to_string(f.value);
    if (f.channel == 'j') current_right = std::to_string(f.value);
    if (f.channel == 'l') {
      if (!first_left) {
        odo_left = -Unwrap(f.value - act_left);
        left_valid = true;
      }
      first_left = false;
      act_left = f.value;
    }
    if (f.channel == 'r') {
      if (!first_right) {
        odo_right = Unwrap(f.value - act_right);
        right_valid = true;
      }
      first_right = false;
      act_right = f.value;
      if (left_valid && right_valid) {
        left_valid = right_valid = false;
        tot_left += static_cast<uint32_t>(odo_left);
        tot_right += static_cast<uint32_t>(odo_right);
        want_cycles.push_back({odo_left, odo_right});
      }
    }
  }
  FUZZ_CHECK(cycles.size() == want_cycles.size(), "%zu cycles, expected %zu", cycles.size(),
             want_cycles.size());
  for (size_t i = 0; i < cycles.size(); ++i) {
    FUZZ_CHECK(cycles[i].left == want_cycles[i].left && cycles[i].right == want_cycles[i].right,
               "cycle %zu: odometry %d/%d, expected %d/%d", i, cycles[i].left, cycles[i].right,
               want_cycles[i].left, want_cycles[i].right);
    FUZZ_CHECK(std::abs(cycles[i].left) <= 35535 && std::abs(cycles[i].right) <= 35535,
               "cycle %zu: a movement beyond one wrap", i);
  }
  FUZZ_CHECK(link.TotOdoLeft() == static_cast<int32_t>(tot_left) &&
                 link.TotOdoRight() == static_cast<int32_t>(tot_right),
             "totals %d/%d", link.TotOdoLeft(), link.TotOdoRight());
  FUZZ_CHECK(con.Shown(Display::Edit_CurLeft) == current_left &&
                 con.Shown(Display::Edit_CurRight) == current_right,
             "currents shown %s/%s", con.Shown(Display::Edit_CurLeft).c_str(),
             con.Shown(Display::Edit_CurRight).c_str());
  return 0;
}
