#pragma once
// Keeps a list of window properties (box texts, check states, a combo box's index, the open
// page, the window's size and position) in one section of an INI file between runs.
// Limits: only the property kinds below; controls are found by object name, one per name.
#include <QHash>
#include <QString>
#include <QStringList>

class QWidget;

namespace pellox {

// The settings table's stored properties, in the order config.ini stores them.
QStringList StoredPropertyList();

class PropertyStorage {
 public:
  // Properties are "Control.Property" for a control under `window` found by its object name,
  // or a bare "Property" for the window itself, whose name in the file is `form_name`.
  // Kinds: Text (QLineEdit), Checked (a checkable button, "True"/"False"), ItemIndex
  // (QComboBox, decimal, -1 for none), ActivePage (QTabWidget, "<form>.<page object name>"),
  // and the window's Height, Left, Top, Width. A property whose control is absent or of
  // another kind is skipped both ways, and its entry in the file is left as it is.
  PropertyStorage(QWidget* window, QString form_name, QString ini_path,
                  QStringList properties = StoredPropertyList(),
                  QString section = QStringLiteral("Main"));

  // Key of a property in the file: "Beacon1_X.Text" -> "Beacon1_X_Text", "Height" ->
  // "FMain_Height".
  QString KeyOf(const QString& property) const;

  // Applies the stored values. A missing file or key leaves the property as it is. A value
  // (trimmed of blanks) of a setting the table knows that cannot be applied (a check box
  // neither True nor False, an index outside the list, a text longer than its box holds) is
  // not applied and named in `problems`: the control keeps its state and the file its entry.
  // Other values that do not fit (a page or size) are skipped without a message. False only
  // when the file exists but cannot be read. `problems` also gets lines not understood and
  // repeated keys.
  bool Restore(QString* error = nullptr, QStringList* problems = nullptr);

  // Writes every property's current value, keeping all other lines of the file as they are
  // (and the entries of texts too long for their box, unless the box was changed since).
  // Nothing is written when the existing file cannot be read (it would lose its entries).
  bool Save(QString* error = nullptr);

  // Writes one entry of the section ("COM_portm_state" = "1"), same keeping rule as Save.
  bool WriteEntry(const QString& key, const QString& value, QString* error = nullptr);

  const QString& IniPath() const { return ini_path_; }

 private:
  QWidget* window_;
  QString form_name_;
  QString ini_path_;
  QStringList properties_;
  QString section_;
  QHash<QString, QString> held_;  // key -> the box's text when its stored text was not applied
};

}  // namespace pellox
