#pragma once
// The core's console on the window: switches, boxes and the control mode read from their
// widgets, displays and grids through the display panel, the rolling log (the memo shows it
// at most every 50 ms), the motor memo, the trajectory file and the writes to both ports.
// Limits: GUI thread only; the window's widgets and ports outlive it.
#include <QFile>
#include <QTimer>
#include <string>

#include "app/window_parts.h"
#include "common/bounded_log.h"
#include "common/console.h"

namespace pellox {

class WindowConsole : public Console {
 public:
  explicit WindowConsole(const WindowParts& parts);

  bool Checked(Switch s) const override;
  std::string Text(Box b) const override;
  int ControlModeIndex() const override;
  void Show(Display d, const std::string& text) override;
  GridAccess& Grid(GridId g) override;
  void Log(const std::string& mess) override;
  void Debug(const std::string& s) override;
  void WriteTrajectory(const std::string& line_with_crlf) override;
  void WriteMotors(const std::string& bytes) override;
  void WriteLidar(const std::string& bytes) override;
  void QueueAsyncProc() override;
  void ChartRefill(const ChartPoint* points, size_t count) override;
  uint64_t TickMs() override;

  // The rolling log's text as it stands (the memo shows it within 50 ms).
  const std::string& LogText() const { return log_.Text(); }

  // "Log To File": the trajectory file opened anew and emptied (false with the reason when
  // it cannot be), and closed.
  bool OpenTrajectory(QString* error);
  void CloseTrajectory() { trajectory_.close(); }
  bool TrajectoryOpen() const { return trajectory_.isOpen(); }

 private:
  void RefreshLogMemo();

  WindowParts parts_;
  BoundedLog log_;
  QTimer log_refresh_;  // coalesces repaints of the rolling log
  QFile trajectory_;
};

}  // namespace pellox
