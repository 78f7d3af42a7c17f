#pragma once
// Scan processing: places every point of the handed-over revolution in the world with the
// pose estimate and averages the points near each known beacon into BeaconCluster[1..3].
// Limits: three beacons, plain nearness test (no outlier rejection); allocates only log texts.
#include <cstdint>

#include "common/console.h"
#include "common/state.h"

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
  TState& st_;
  Console& console_;
};

}  // namespace pellox
