#pragma once
// The window's settings files in the working directory: "config.ini" (the stored properties
// and the map's place and view; the first-run set when there is none) and
// "Pini.ini" (the initial covariance grid). What cannot be read is reported, and a file that
// could not be read is never written over at close.
// Limits: one window; the widgets outlive this object.
#include <QString>
#include <functional>
#include <memory>

class QCheckBox;
class QLineEdit;
class QTableWidget;
class QWidget;

namespace pellox {

class GridAccess;
class MapWindow;
class PropertyStorage;

inline constexpr const char* kConfigFile = "config.ini";
inline constexpr const char* kGridFile = "Pini.ini";

class WindowFiles {
 public:
  // `report(message, origin)` shows an error; `log(line)` appends a line to the rolling log.
  WindowFiles(QWidget& window, std::function<void(const QString&, const QString&)> report,
              std::function<void(const std::string&)> log);
  ~WindowFiles();

  // Restores the stored properties and the map's entries; a first run gets the first-run
  // texts and the newer check boxes ticked.
  void RestoreConfig(MapWindow& map);
  // "Pini.ini" into the grid; the first-run grid (through `cells`) when there is none.
  void LoadPini(QTableWidget& grid, GridAccess& cells);

  // At close: whether the motor port was open, then everything else.
  void SavePortState(bool motor_port_open);
  void SaveAll(QTableWidget& grid, MapWindow& map);

 private:
  // The first-run texts by the first-run rules (settings/first_run.h): into every box that
  // has one for a new set-up, only where the text is no number for a stored one.
  void ApplyFirstRunDefaults(bool new_setup);
  // A file that could not be read (in full): reported and kept in the log.
  void FileProblem(const QString& message, const QString& origin);

  QWidget& window_;
  std::function<void(const QString&, const QString&)> report_;
  std::function<void(const std::string&)> log_;
  std::unique_ptr<PropertyStorage> storage_;
  bool pini_unreadable_ = false;  // "Pini.ini" exists but could not be read: never saved over
};

}  // namespace pellox
