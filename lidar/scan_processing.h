#pragma once
// Scan processing: places every point of the handed-over revolution in the world with the
// pose estimate and averages the points near each known beacon into BeaconCluster[1..3]; with
// "Motion compensation" each point from where the robot was when the scanner measured it.
// Limits: three beacons, plain nearness test (no outlier rejection); allocates only log texts.
#include <cstdint>

#include "common/console.h"
#include "common/state.h"
#include "localization/beacon_association.h"
#include "localization/motion_compensation.h"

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

  TState& st_;
  Console& console_;
  MotionTrack track_;
};

}  // namespace pellox
