#pragma once
// Everything the subsystems share, in one object created once and passed by reference:
// the parameters read from their boxes, odometry hand-over, control flags, the estimator's
// matrices and the scan buffers. Names are the ones the operator's documents use.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/localization_params.h"
#include "common/odometry_history.h"
#include "common/records.h"
#include "common/tdmatrix.h"

namespace pellox {

inline constexpr int NBEACONS = 3;

// Go-to-pose states and turn directions.
inline constexpr int ROTATION = 0;
inline constexpr int GO_FORWARD = 1;
inline constexpr int DE_ACCEL = 2;
inline constexpr int FINAL_ROT = 3;
inline constexpr int DEACCEL_FINAL_ROT = 4;
inline constexpr int STOP = 5;
inline constexpr int ROTATERIGHT = 1;
inline constexpr int ROTATELEFT = -1;
inline constexpr const char* StateString[6] = {"Rotation",  "GoForward",         "DeAccel",
                                               "Final_Rot", "DeAccel_Final_Rot", "Stop"};

inline constexpr double TCONTROL = 0.05;  // s of mission time per control cycle
inline constexpr const char* C_FNAME = "textfile.txt";
inline constexpr int kScanCapacity = 4096;  // samples per revolution

struct TState {
  // --- Parameters (read from their boxes at start-up and at each start of motion) ---
  std::array<TPos, NBEACONS + 1> BeaconPos{};  // indices 1..3, m
  double ToMetres = 0;                         // m per encoder tick
  double WheelDist = 0;                        // m
  double MAX_ETF = 0, HIST_ETF = 0;            // rad
  double DIST_DA = 0;                          // m
  double THETA_DA = 0;                         // rad
  double TOL_FINDIST = 0;                      // m
  double TOL_FINTHETA = 0;                     // rad
  double DIST_NEWPOSE = 0;                     // m
  double THETA_NEWPOSE = 0;                    // rad
  double VEL_ANG_NOM = 0, VEL_ANG_DA = 0;      // rad per cycle
  double VEL_LIN_NOM = 0, VEL_LIN_DA = 0;      // ticks per cycle
  double GAIN_FWD = 0, GAIN_DA = 0;            // rad per cycle per rad
  double DVMAX = 0;                            // ticks per cycle per cycle
  double DWMAX = 0;                            // rad per cycle per cycle
  double VMAX = 0;                             // ticks per cycle
  double XDest = 0, YDest = 0;                 // m
  double ThetaDest = 0;                        // degrees (converted by the cycle)
  double VALID_BEACON = 0;                     // m
  double ODO_STD_DIST_NOISE = 0;               // m (simulated odometry)
  double ODO_STD_ANG_NOISE = 0;                // rad
  double BEACON_STD_DIST_NOISE = 0;            // m (simulated beacons)
  double BEACON_STD_ANG_NOISE = 0;             // rad
  double Tend_Slip = 0, Tini_Slip = 0;         // s
  double Slippage = 0;                         // factor on the left wheel's ticks
  // Scan parameters, loaded by SetLidarParams.
  double OffsetAng = 0;  // degrees
  double MAX_DIST = 0;   // m
  double MIN_DIST = 0;   // m

  // --- Odometry hand-over (board frames on the robot, wheel commands in simulation) ---
  int32_t OdoLeft = 0, OdoRight = 0;  // ticks of the last period, positive forward
  bool OdoLeft_Valid = false, OdoRight_Valid = false;
  // The recent paired reports with their arrival times, for placing scan samples with the
  // robot's motion (kept whether or not motion is on).
  OdometryHistory OdoHistory;

  // --- Control cycle ---
  bool Do_Control = false;  // real-robot motion on
  bool Do_Update = false;   // beacon measurements waiting
  int32_t Count_LoopControl = 0;
  double Time = 0;                       // s of mission time
  double Vlin = 0, Omega = 0;            // requested: ticks/cycle, rad/cycle
  double Vlin_Prev = 0, Omega_Prev = 0;  // applied after the acceleration limits
  int32_t State = 0;                     // go-to-pose state
  int32_t FusedThisCycle = 0;            // beacons the correction of this cycle fused
  int32_t SettleCycles = 0;              // cycles the final turn has held for a correction
  int32_t FineTurn = 0;                  // this cycle's one-wheel step: +1 CCW, −1 CW, 0 none
  int32_t FineSteps = 0;  // one-wheel steps of this final turn (the wheel alternates)

  // --- Beacons ---
  std::array<TClusterPos, NBEACONS + 1> BeaconCluster{};  // indices 1..3

  // --- Estimator (created by the estimator set-up) ---
  TDMatrix Xr, Xr_Last, XSimul;  // 3x1: x m, y m, θ rad
  TDMatrix CovP;                 // 3x3
  TDMatrix CovQ, CovR;           // 2x2
  TDMatrix Grad_F_X, Grad_F_Q, Grad_H_X;

  // --- Localization's health ("Gate by uncertainty", "Lost detection and recovery") ---
  LocalizationParams LocParams;
  int32_t SeenClusters = 0;  // post-like clusters in the last processed revolution
  // The fastest travel and turn of the reference point while that revolution was measured.
  double ScanSpeed = 0;     // m/s
  double ScanTurnRate = 0;  // rad/s
  bool RecoverNow = false;  // the next processed revolution finds the pose from the beacons
  // The last recovery attempt: 0 none since the flag was last read, 1 found, −1 refused,
  // 2 found while the estimate was elsewhere (a loss nobody had seen, RecoverCause says
  // why); RecoverText says where and how well, or why not.
  int32_t RecoverResult = 0;
  std::string RecoverText;
  std::string RecoverCause;

  // --- Scan buffers (sized at start-up) ---
  TScan Scan, ProcScan;
  int32_t ScanCount = 0, ProcScanCount = 0;
  bool ProcScanDone = true;
  // Per sample of ProcScan, the beacons the last processing assigned it to: bit j − 1 set
  // for beacon j (a point near two beacons counts for both), 0 for a point of no cluster.
  // Entries from ProcScanCount on are 0. Holds until the next processing.
  std::vector<uint8_t> ProcScanBeacon;
  // Per sample of ProcScan, when the scanner measured it: ms on the tick clock
  // (Console::TickMs), fractional. Written by the decoder at each hand-over.
  std::vector<double> ProcScanTime;
  uint64_t ms = 0, Last_ms = 0;

  TState()
      : Scan(kScanCapacity),
        ProcScan(kScanCapacity),
        ProcScanBeacon(kScanCapacity),
        ProcScanTime(kScanCapacity) {}
};

}  // namespace pellox
