#pragma once
// Scan processing: places every point of the handed-over revolution in the world with the
// pose estimate and averages the points near each known beacon into BeaconCluster[1..3]; with
// "Motion compensation" each point from where the robot was when the scanner measured it.
// With "Gate by uncertainty" the beacons are the revolution's post-like clusters that fit the
// estimate within its covariance; with "Lost detection and recovery" the clusters also give
// the pose again when the filter is lost.
// Limits: three beacons; the plain path is a nearness test (no outlier rejection) and
// allocates only log texts.
#include <cstdint>
#include <vector>

#include "common/console.h"
#include "common/state.h"
#include "localization/beacon_association.h"
#include "localization/motion_compensation.h"
#include "localization/pose_recovery.h"

namespace pellox {

inline constexpr double kRangeOffset = 0.02;    // m added to every measured range
inline constexpr double kScannerBehind = 0.15;  // m from the scanner back to the reference point

class ScanProcessing {
 public:
  ScanProcessing(TState& state, Console& console);

  // The queued call of the decoder: processes ProcScan[0..ProcScanCount), records in
  // ProcScanBeacon which beacons each sample went to, raises Do_Update
  // and sets ProcScanDone again (also when an error ends it early, so the next revolution
  // can still be handed over). `Data` is always 0 and unused.
  void AsyncProc(int64_t Data);

 private:
  void PlaceStill(int32_t count, bool use_last, const Pose3& Pm, const Pose3& Pr);
  void PlaceMoving(int32_t count, bool use_last, const Pose3& Pm, const Pose3& Pr);
  void Assign(int32_t k, double MeasureDist, double Angle, const PlacementPose& Qm,
              const PlacementPose& Qr, bool use_last);
  // The revolution's returns in the robot's frame at the estimate's instant (moved with the
  // robot when `compensate`), and its post-like clusters.
  void FindClusters(int32_t count, bool compensate);
  // "Gate by uncertainty": each beacon takes the cluster whose range and bearing fit the
  // estimate `X` best within S = H P Hᵀ + R (or, as the fixed gate, within VALID_BEACON).
  void AssociateClusters(const Pose3& X);
  // The pose from the clusters alone; the estimate restarts there when the fit is sound.
  void Recover();

  TState& st_;
  Console& console_;
  MotionTrack track_;
  std::vector<ScanPoint> points_;      // robot frame, m
  std::vector<int32_t> point_sample_;  // the sample of ProcScan each point came from
  std::vector<PostCluster> clusters_;
};

}  // namespace pellox
