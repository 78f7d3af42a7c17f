/*
 * Decides which viewer messages a run's events give and hands them to the sink. Messages are built
 * just for channels someone wants, while the path buffers grow regardless. Beacons and paths share
 * the scene channel and are held back to about one message a second, using the times and flags
 * that Clear resets at a run's start.
 */
#include "record/viewer_feed.h"

#include "record/foxglove_schemas.h"
#include "record/viewer_messages.h"

namespace pellox::viewer {

namespace fs = foxglove_schema;

const ChannelInfo& Info(Channel c) {
  // Indexed by the enum's value, so the rows must stay in the order of Channel.
  static const ChannelInfo kInfo[kChannelCount] = {
      {"/view/pose/estimate", fs::kPoseInFrameName, fs::kPoseInFrame},
      {"/view/pose/truth", fs::kPoseInFrameName, fs::kPoseInFrame},
      {"/view/scan", fs::kPointCloudName, fs::kPointCloud},
      {"/view/scene", fs::kSceneUpdateName, fs::kSceneUpdate},
      {"/tf", fs::kFrameTransformName, fs::kFrameTransform},
  };
  return kInfo[static_cast<int>(c)];
}

void Feed::Clear() {
  beacons_written_ = false;
  estimate_path_.Clear();
  truth_path_.Clear();
  paths_grew_ = false;
  // Zero stands for "not yet written", which lets the first path go out at once.
  paths_us_ = 0;
}

void Feed::Cycle(uint64_t now, const CycleRecord& r) {
  // Callers count in microseconds, the message builders in nanoseconds.
  const uint64_t ns = now * 1000;
  if (Wants(Channel::kEstimate)) Put(Channel::kEstimate, now, PoseInFrame(ns, r.Xr));
  if (Wants(Channel::kTf))
    Put(Channel::kTf, now, FrameTransform(ns, kWorld, kRobot, r.Xr[0], r.Xr[1], r.Xr[2]));
  if (r.Simulation) {
    if (Wants(Channel::kTruth)) Put(Channel::kTruth, now, PoseInFrame(ns, r.XSimul));
    if (Wants(Channel::kTf))
      Put(Channel::kTf, now,
          FrameTransform(ns, kWorld, kRobotTruth, r.XSimul[0], r.XSimul[1], r.XSimul[2]));
  }
  if (Wants(Channel::kScene)) Put(Channel::kScene, now, CycleScene(ns, r));
  paths_grew_ |= estimate_path_.Add(r.Xr[0], r.Xr[1]);
  if (r.Simulation) paths_grew_ |= truth_path_.Add(r.XSimul[0], r.XSimul[1]);
  Paths(now, false);
}

void Feed::Paths(uint64_t now, bool force) {
  // Paths written at 5,000,000 hold back growth seen at 5,400,000 until a call at 6,000,000 or
  // later, unless forced.
  if (!paths_grew_ || (!force && paths_us_ != 0 && now - paths_us_ < 1000000)) return;
  paths_grew_ = false;
  paths_us_ = now;
  if (Wants(Channel::kScene))
    Put(Channel::kScene, now,
        PathsScene(now * 1000, estimate_path_.Points(), truth_path_.Points()));
}

void Feed::Truth(uint64_t now, const std::array<double, 3>& pose) {
  if (Wants(Channel::kTruth)) Put(Channel::kTruth, now, PoseInFrame(now * 1000, pose));
  if (Wants(Channel::kTf))
    Put(Channel::kTf, now,
        FrameTransform(now * 1000, kWorld, kRobotTruth, pose[0], pose[1], pose[2]));
  // The point is just collected; a later Cycle or FlushPaths sends it.
  paths_grew_ |= truth_path_.Add(pose[0], pose[1]);
}

void Feed::Beacons(uint64_t now, const std::array<TPos, NBEACONS + 1>& beacons) {
  // Unchanged places are skipped for a second after the last write; a moved beacon ends the
  // comparison and goes out at once.
  bool same = beacons_written_ && now - beacons_us_ < 1000000;
  for (int i = 1; i <= NBEACONS && same; ++i)
    same = beacons[i].X == beacons_[i].X && beacons[i].Y == beacons_[i].Y;
  if (same) return;
  beacons_ = beacons;
  beacons_written_ = true;
  beacons_us_ = now;
  if (Wants(Channel::kScene)) Put(Channel::kScene, now, BeaconsScene(now * 1000, beacons));
}

void Feed::Revolution(uint64_t now, const TState& st) {
  // The scanner's mount first: the points are in its frame.
  if (Wants(Channel::kTf)) Put(Channel::kTf, now, ScannerMount(now * 1000, st.OffsetAng));
  if (Wants(Channel::kScan)) Put(Channel::kScan, now, ScanPoints(now * 1000, st));
  Beacons(now, st.BeaconPos);
}

}  // namespace pellox::viewer
