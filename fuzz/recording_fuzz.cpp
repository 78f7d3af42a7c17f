// Recordings (.mcap files from the window's "Record", read by pellox-replay and the
// window's "Replay..."): any bytes as a recording, fed through the MCAP reader and the
// replay into the headless core.
//
// Invariants:
//   - it ends (libFuzzer's time and memory limits watch that; a record longer than the file
//     is refused before anything is allocated for it);
//   - every message read belongs to a channel defined before it;
//   - the reader either reaches the footer or names the damage ("byte N: ...");
//   - the replayed core's estimate stays finite, whatever the events and chunks say.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_check.h"
#include "record/mcap.h"
#include "tools/replay/replayer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path =
      "/tmp/pellox_recording_fuzz_" + std::to_string(getpid()) + ".mcap";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  pellox::mcap::Reader reader;
  std::string error;
  if (reader.Open(path, &error)) {
    pellox::mcap::Message m;
    while (reader.Next(m))
      FUZZ_CHECK(reader.Channels().count(m.channel_id) == 1, "message on undefined channel %u",
                 m.channel_id);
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
  return 0;
}
