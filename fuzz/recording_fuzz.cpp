// Recordings (.mcap files from the window's "Record", read by pellox-replay and the
// window's "Replay..."): any bytes as a recording, fed through the MCAP reader, the strict
// reader of operator events and the replay into the headless core; each input twice, as it
// is and with its check sums cleared to 0 ("not checked"), so that a changed byte reaches
// the events and the core instead of stopping at a chunk's CRC.
//
// Invariants:
//   - it ends (libFuzzer's time and memory limits watch that; a record longer than the file
//     is refused before anything is allocated for it);
//   - every message read belongs to a channel defined before it;
//   - the reader either reaches the footer or names the damage ("byte N: ...");
//   - the replayed core's estimate stays finite, whatever the events and chunks say;
//   - an event the strict reader takes restores without fault, one it refuses has a reason,
//     and nothing throws.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_check.h"
#include "record/events.h"
#include "record/mcap.h"
#include "record/recorder.h"
#include "control/robot_core.h"
#include "session/memory_front_end.h"
#include "tools/replay/replayer.h"

namespace {

// One operator event through the strict reader; what it takes must restore.
void CheckEvent(const std::string& text) {
  pellox::events::Event e;
  std::string why;
  if (!pellox::events::Decode(text, &e, &why)) {
    FUZZ_CHECK(!why.empty(), "an event refused without a reason");
    return;
  }
  if (e.kind != pellox::events::Kind::kRecordStart) return;
  pellox::MemoryFrontEnd front(e.settings);
  pellox::Session session(front.Console(), front);
  session.StartUp();
  FUZZ_CHECK(pellox::RestoreRecordStart(e.record_start, &session.State(), &session.Motors(),
                                        &session.Core().simulation().noise(), &why),
             "a start event taken by the reader does not restore: %s", why.c_str());
}

void Run(const std::string& path, const std::string& bytes) {
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  pellox::mcap::Reader reader;
  std::string error;
  if (reader.Open(path, &error)) {
    pellox::mcap::Message m;
    while (reader.Next(m)) {
      FUZZ_CHECK(reader.Channels().count(m.channel_id) == 1, "message on undefined channel %u",
                 m.channel_id);
      if (reader.Channels().at(m.channel_id).topic == pellox::kTopicEvents) CheckEvent(m.data);
    }
    FUZZ_CHECK(reader.Finished() == reader.Damage().empty(), "finished %d, damage \"%s\"",
               reader.Finished(), reader.Damage().c_str());
    FUZZ_CHECK(reader.Finished() || reader.Damage().rfind("byte ", 0) == 0, "damage \"%s\"",
               reader.Damage().c_str());
  }
  pellox::Replayer replay;
  if (replay.Open(path, &error)) {
    for (int n = 0; n < 5000 && replay.Step(); ++n) {
    }
    pellox::Session& s = replay.Session();
    for (int i = 0; i < 3; ++i) {
      const double x = s.State().Xr.NumRows() == 3 ? s.State().Xr.GetV(i, 0) : 0;
      FUZZ_CHECK(std::isfinite(x), "estimate row %d is %g", i, x);
    }
  }
  unlink(path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path =
      "/tmp/pellox_recording_fuzz_" + std::to_string(getpid()) + ".mcap";
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Run(path, bytes);
  std::string cleared = bytes;
  pellox::mcap::ClearCheckSums(cleared);
  if (cleared != bytes) Run(path, cleared);
  return 0;
}
