#pragma once
// The decoded channels in the viewer's published message types (JSON): poses, the frames,
// the scan as points in the scanner's frame, and the map's beacons, 95 % ellipse and rays.
// Pure functions of a cycle's record or the state; the recorder writes what they return.
// Limits: a message that would hold a non-finite number is not made (empty string).
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/records.h"
#include "common/state.h"
#include "control/cycle_record.h"

namespace pellox::viewer {

// Frames: the world (the beacons' frame), the robot by the estimate, the robot as simulated
// or emulated (its truth), and the scanner, mounted kScannerBehind m behind the robot's
// reference point and turned by "Offset Ang.".
inline constexpr const char* kWorld = "world";
inline constexpr const char* kRobot = "robot";
inline constexpr const char* kRobotTruth = "robot_truth";
inline constexpr const char* kScanner = "scanner";

// foxglove.PoseInFrame of (x m, y m, θ rad) in the world; `ns` is the time in ns since the
// Unix epoch.
std::string PoseInFrame(uint64_t ns, const std::array<double, 3>& pose);

// foxglove.FrameTransform of the child frame at (x m, y m) turned by θ rad in the parent.
std::string FrameTransform(uint64_t ns, const char* parent, const char* child, double x, double y,
                           double theta);
// The robot → scanner transform: kScannerBehind m back, turned by OffsetAng (degrees).
std::string ScannerMount(uint64_t ns, double offset_ang_deg);

// foxglove.PointCloud of the processed revolution's samples with a return, in the scanner's
// frame (x, y, z as float32): range D/1000 + kRangeOffset m at the sample's angle less the
// mounting turn. With ScannerMount and the robot's pose they land where the scan processing
// places them.
std::string ScanPoints(uint64_t ns, const TState& st);

// foxglove.SceneUpdate of the beacons as the map draws them (posts with their numbers).
std::string BeaconsScene(uint64_t ns, const std::array<TPos, NBEACONS + 1>& beacons);
// foxglove.SceneUpdate of a cycle: the 95 % position ellipse around the estimate, and when
// the cycle corrected, the rays of that correction (accepted green, rejected red), which
// replace the previous ones.
std::string CycleScene(uint64_t ns, const CycleRecord& r);

// foxglove.SceneUpdate of the paths as the map draws them: entity "path" (the estimate's, blue)
// and "truth_path" (the simulated or emulated robot's, green), each a line strip of world
// points; a path without points is left out.
std::string PathsScene(uint64_t ns, const std::vector<TPos>& estimate,
                       const std::vector<TPos>& truth);

// Points of the ellipse's outline.
inline constexpr int kEllipsePoints = 48;

}  // namespace pellox::viewer
