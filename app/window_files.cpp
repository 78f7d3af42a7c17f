#include "app/window_files.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QTableWidget>

#include "app/map/map_window.h"
#include "app/settings/grid_file.h"
#include "app/settings/ini_file.h"
#include "app/settings/property_storage.h"
#include "settings/first_run.h"
#include "settings/run_settings.h"

namespace pellox {

namespace {

const QString kNotWritten = QStringLiteral("; it is left as it is and not written at close");

}  // namespace

WindowFiles::WindowFiles(QWidget& window,
                         std::function<void(const QString&, const QString&)> report,
                         std::function<void(const std::string&)> log)
    : window_(window), report_(std::move(report)), log_(std::move(log)) {
  storage_ = std::make_unique<PropertyStorage>(
      &window_, QStringLiteral("FMain"), QString::fromLatin1(kConfigFile), StoredPropertyList());
}

WindowFiles::~WindowFiles() = default;

void WindowFiles::FileProblem(const QString& message, const QString& origin) {
  // In the log as well, beside the error window.
  log_(message.toStdString() + "\r\n");
  report_(message, origin);
}

void WindowFiles::RestoreConfig(MapWindow& map) {
  const QString config = QString::fromLatin1(kConfigFile);
  if (!QFileInfo::exists(config)) {
    ApplyFirstRunDefaults(/*new_setup=*/true);
    // A new set-up has the newer options on; a stored one as stored (unticked in the form).
    ApplyNewSetupSwitches(/*new_setup=*/true, [this](Switch sw, bool on) {
      if (auto* box = window_.findChild<QCheckBox*>(QString::fromLatin1(Name(sw))))
        box->setChecked(on);
    });
    return;
  }
  // A stored set-up: the file's texts go over what the first-run rules give (a stored
  // check box as stored).
  ApplyFirstRunDefaults(/*new_setup=*/false);
  QString error;
  QStringList problems;
  if (!storage_->Restore(&error, &problems)) {
    FileProblem(error + kNotWritten, config);
  } else if (!problems.isEmpty()) {
    FileProblem(
        QStringLiteral("%1 was read in part: %2").arg(config, problems.join(QStringLiteral("; "))),
        config);
  }
  IniFile ini;
  if (!ini.Load(config)) return;
  const QString main = QStringLiteral("Main");
  map.RestoreGeometry(ini.Value(main, QStringLiteral("Map_Geometry")).value_or(QString()));
  map.RestoreView(ini.Value(main, QStringLiteral("Map_View")).value_or(QString()));
}

void WindowFiles::ApplyFirstRunDefaults(bool new_setup) {
  const auto edit = [this](const char* box) {
    return window_.findChild<QLineEdit*>(QString::fromLatin1(box));
  };
  ApplyFirstRunTexts(
      new_setup,
      [&edit](const char* box) -> std::optional<std::string> {
        if (QLineEdit* e = edit(box)) return e->text().toStdString();
        return std::nullopt;
      },
      [&edit](const char* box, const char* text) { edit(box)->setText(QString::fromUtf8(text)); });
}

void WindowFiles::LoadPini(QTableWidget& grid, GridAccess& cells) {
  const QString path = QString::fromLatin1(kGridFile);
  if (!QFileInfo::exists(path)) {
    // First run in this directory: say so in the log and start from a usable grid.
    log_("Grid file doesn't exist\r\n");
    FillFirstRunPini(cells);
    return;
  }
  QString error;
  QStringList problems;
  if (!GridFile::Load(grid, path, &error, &problems)) {
    // Saving the grid over it at close would lose whatever the operator may still mend.
    pini_unreadable_ = true;
    FileProblem(error + kNotWritten, path);
  } else if (!problems.isEmpty()) {
    FileProblem(problems.join(QStringLiteral("; ")), path);
  }
}

void WindowFiles::SavePortState(bool motor_port_open) {
  QString error;
  if (!storage_->WriteEntry(QStringLiteral("COM_portm_state"),
                            motor_port_open ? QStringLiteral("1") : QStringLiteral("0"), &error))
    report_(error, QString::fromLatin1(kConfigFile));
}

void WindowFiles::SaveAll(QTableWidget& grid, MapWindow& map) {
  const QString config = QString::fromLatin1(kConfigFile);
  QString error;
  // An unreadable grid file is left for the operator to mend; it was said at start-up.
  if (!pini_unreadable_ && !GridFile::Save(grid, QString::fromLatin1(kGridFile), &error))
    report_(error, {});
  error.clear();
  if (!storage_->Save(&error)) report_(error, config);
  error.clear();
  if (!storage_->WriteEntry(QStringLiteral("Map_Geometry"), map.GeometryText(), &error) ||
      !storage_->WriteEntry(QStringLiteral("Map_View"), map.ViewText(), &error))
    report_(error, config);
}

}  // namespace pellox
