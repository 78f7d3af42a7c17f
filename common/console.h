#pragma once
// The core's one window onto the outside: the operator's switches and texts it reads during
// a cycle, the displays it writes, the log, the ports and the trajectory file. The window
// implements it with widgets and serial ports; tests implement it with a recorder.
#include <cstddef>
#include <cstdint>
#include <string>

namespace pellox {

// Check boxes the core consults. Names are the window's control names.
enum class Switch {
  CB_Simulation,     // "Simulation"
  CB_Slippage,       // "Slippage"
  CB_UseLast,        // "Use Last State"
  CB_ViewBeacons,    // "View Beacons"
  CBShowTrajData,    // "CB_ShowTrajData"
  Cb_LogToFile,      // "Log To File"
  CBPackets,         // "Packets"
  CBShowScan,        // "Show Scan"
  CBShowXY,          // "XY"
  CBRawDebug,        // "Raw Debug"
  CBHexView,         // "Hex View"
  CB_MotionComp,     // "Motion compensation": scan samples placed with the robot's motion
  CB_OdoModel,       // "Encoder noise model": odometry variance from each report's counts
  CB_GateByCov,      // "Gate by uncertainty": beacons associated by innovation and covariance
  CB_LostRecovery,   // "Lost detection and recovery"
  CB_FineFinalTurn,  // "Fine final turn": one wheel a count at a time, stopped on a fresh estimate
  kCount
};

// Edit boxes read during a cycle (the manual profile).
enum class Box {
  Ed_VlinManual,
  Ed_OmegaManual,
  Edit_time,
  Ed_VlinManual1,
  Ed_OmegaManual1,
  Edit_time1,
  kCount
};

// Displays (edit boxes and labels) written by the core.
enum class Display {
  Edit_CurLeft,
  Edit_CurRight,
  Edit_VelLeft,  // "Odo. Left:" on the Motors page
  Edit_VelRight,
  Edit_TotOdoLeft,
  Edit_TotOdoRight,
  Lb_time,
  Edit_X,
  Edit_Y,
  Edit_theta,
  Edit_Xsimul_x,
  Edit_Xsimul_y,
  Edit_Xsimul_theta,
  Ed_ErrorDist,
  Ed_ErrorAng,
  Ed_ErrorFinalAng,
  Ed_state,
  Ed_VelLin,
  Ed_VelAng,
  Ed_VelLeft,  // wheel command on the Trajectory page
  Ed_VelRight,
  Label_MS,
  kCount
};

// String grids the core writes matrices into.
enum class GridId { StringGrid_covP, StringGridDebug, StringGrid_Pini, kCount };

const char* Name(Switch s);
const char* Name(Box b);
const char* Name(Display d);
const char* Name(GridId g);

// A string grid as the core sees it: cells addressed (column, row) as in the window.
class GridAccess {
 public:
  virtual ~GridAccess() = default;
  virtual int RowCount() const = 0;
  virtual int ColCount() const = 0;
  virtual int FixedRows() const = 0;
  virtual int FixedCols() const = 0;
  virtual void SetRowCount(int n) = 0;
  virtual void SetColCount(int n) = 0;
  virtual std::string Cell(int col, int row) const = 0;
  virtual void SetCell(int col, int row, const std::string& text) = 0;
};

// One point of the scan chart.
struct ChartPoint {
  double x = 0;
  double y = 0;
};

class Console {
 public:
  virtual ~Console() = default;

  // Operator's inputs.
  virtual bool Checked(Switch s) const = 0;
  virtual std::string Text(Box b) const = 0;
  virtual int ControlModeIndex() const = 0;  // CB_ControlMode: 0 manual, else go-to-pose

  // Displays. A console without a screen (the batch simulator) answers false to
  // DisplaysOn, and the core then skips the texts of the per-cycle displays and grids.
  virtual bool DisplaysOn() const { return true; }
  virtual void Show(Display d, const std::string& text) = 0;
  virtual GridAccess& Grid(GridId g) = 0;

  // Logs: the rolling log (complete lines with CR LF), the motor memo, the trajectory file.
  virtual void Log(const std::string& mess) = 0;
  virtual void Debug(const std::string& s) = 0;
  virtual void WriteTrajectory(const std::string& line_with_crlf) = 0;

  // Ports: bytes as they stand; dropped silently while the port is closed.
  virtual void WriteMotors(const std::string& bytes) = 0;
  virtual void WriteLidar(const std::string& bytes) = 0;

  // Lidar: queue AsyncProc on the GUI thread after the current handler; the chart's point
  // list replaced by one revolution; a millisecond tick counter since system start.
  virtual void QueueAsyncProc() = 0;
  virtual void ChartRefill(const ChartPoint* points, size_t count) = 0;
  virtual uint64_t TickMs() = 0;
};

}  // namespace pellox
