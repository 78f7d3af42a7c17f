#pragma once
// The viewer channels of a run and which of their messages a cycle, a revolution, the truth
// or the beacons give, and when: the one source of viewer messages for a recording and for
// the live view, so that both carry the same messages.
// Limits: one run at a time; messages that could not be made (a non-finite number) are
// left out.
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "common/state.h"
#include "control/cycle_record.h"
#include "map_model/map_model.h"

namespace pellox::viewer {

// The viewer channels, in the order they are advertised.
enum class Channel { kEstimate, kTruth, kScan, kScene, kTf };
inline constexpr int kChannelCount = 5;

struct ChannelInfo {
  const char* topic;        // "/view/pose/estimate", ...
  const char* schema_name;  // "foxglove.PoseInFrame", ...
  const char* schema;       // the published JSON schema, as text
};
const ChannelInfo& Info(Channel c);

class Feed {
 public:
  // Gets each message: its channel, the time it was made (µs since the Unix epoch, also the
  // message's own timestamp) and its JSON text.
  using Sink = std::function<void(Channel, uint64_t now_us, const std::string& message)>;
  // Whether anyone takes a channel's messages now: the others are not made at all.
  using Wanted = std::function<bool(Channel)>;

  explicit Feed(Sink sink, Wanted wanted = {})
      : sink_(std::move(sink)), wanted_(std::move(wanted)) {}

  // A run starts: beacons and paths are written anew.
  void Clear();
  // A cycle that ran: the estimate (and the simulated truth), their frames, the ellipse and
  // the correction's rays; the paths when they grew, at most once a second.
  void Cycle(uint64_t now_us, const CycleRecord& r);
  // The true pose (x m, y m, θ rad) of a robot the program does not simulate (the emulated one).
  void Truth(uint64_t now_us, const std::array<double, 3>& pose);
  // The beacons' places (indices 1..3): when they change, and again once a second so that a
  // viewer that joins later finds them soon.
  void Beacons(uint64_t now_us, const std::array<TPos, NBEACONS + 1>& beacons);
  // A processed revolution: the scanner's mount, then the points in its frame, then the beacons.
  void Revolution(uint64_t now_us, const TState& st);
  // The paths at once when they grew (the end of a recording).
  void FlushPaths(uint64_t now_us) { Paths(now_us, true); }

  // The paths on the scene: a point every 2 cm moved, at most 2000 (past that the older half
  // goes, as on the map).
  static constexpr size_t kPathPoints = 2000;
  static constexpr double kPathStep = 0.02;  // m

 private:
  bool Wants(Channel c) const { return !wanted_ || wanted_(c); }
  void Put(Channel c, uint64_t now_us, const std::string& message) {
    if (!message.empty()) sink_(c, now_us, message);
  }
  void Paths(uint64_t now_us, bool force);

  Sink sink_;
  Wanted wanted_;
  std::array<TPos, NBEACONS + 1> beacons_{};
  bool beacons_written_ = false;
  uint64_t beacons_us_ = 0;  // when they were last written
  PathBuffer estimate_path_{kPathPoints, kPathStep}, truth_path_{kPathPoints, kPathStep};
  bool paths_grew_ = false;
  uint64_t paths_us_ = 0;  // when they were last written
};

}  // namespace pellox::viewer
