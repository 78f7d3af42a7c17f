/*
 * Moves values between widgets and one section of an INI file. A property name is first resolved
 * to a widget and a kind; the widget's state is then read out as text, or stored text is checked
 * and applied to it. Restoring, saving and writing a single entry each load the file afresh, so
 * entries written in between are not lost. The one thing carried from a restore to later saves is
 * held_, which remembers what a control showed when its stored value was refused, so that saving
 * can leave that entry alone.
 */
#include "app/settings/property_storage.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QTabWidget>
#include <QWidget>
#include <optional>

#include "app/settings/ini_file.h"
#include "settings/run_settings.h"
#include "settings/settings_table.h"

namespace pellox {

namespace {

enum class Kind { None, Text, Checked, ItemIndex, ActivePage, Height, Left, Top, Width };

// A property resolved to its widget; kind None when the control is absent or of another kind.
struct Target {
  Kind kind = Kind::None;
  QWidget* widget = nullptr;
};

// Splits at the last dot, so "A.B.Text" means property Text of a control named "A.B". A null
// window resolves to kind None, which Restore and Save both skip. The kind returned vouches for
// the widget's class: Read and Apply cast on it without checking again.
Target Resolve(QWidget* window, const QString& property) {
  if (!window) return {};
  const qsizetype dot = property.lastIndexOf(u'.');
  if (dot < 0) {
    if (property == u"Height") return {Kind::Height, window};
    if (property == u"Left") return {Kind::Left, window};
    if (property == u"Top") return {Kind::Top, window};
    if (property == u"Width") return {Kind::Width, window};
    return {};
  }
  const QString control = property.left(dot);
  const QString prop = property.mid(dot + 1);
  if (control.isEmpty()) return {};
  if (prop == u"Text") {
    if (auto* w = window->findChild<QLineEdit*>(control)) return {Kind::Text, w};
  } else if (prop == u"Checked") {
    auto* w = window->findChild<QAbstractButton*>(control);
    // Plain push buttons are QAbstractButtons too; without this test Save would write a constant
    // False for them.
    if (w && w->isCheckable()) return {Kind::Checked, w};
  } else if (prop == u"ItemIndex") {
    if (auto* w = window->findChild<QComboBox*>(control)) return {Kind::ItemIndex, w};
  } else if (prop == u"ActivePage") {
    if (auto* w = window->findChild<QTabWidget*>(control)) return {Kind::ActivePage, w};
  }
  return {};
}

// The whole text has to be a decimal number that fits an int: "12px", "0x10", an empty text and
// 99999999999 all give nullopt.
std::optional<int> ToInt(const QString& text) {
  bool ok = false;
  const int v = text.toInt(&ok, 10);
  if (!ok) return std::nullopt;
  return v;
}

std::optional<QString> Read(const Target& t, const QString& form_name) {
  switch (t.kind) {
    case Kind::Text:
      return static_cast<QLineEdit*>(t.widget)->text();
    case Kind::Checked:
      return static_cast<QAbstractButton*>(t.widget)->isChecked() ? QStringLiteral("True")
                                                                  : QStringLiteral("False");
    case Kind::ItemIndex:
      return QString::number(static_cast<QComboBox*>(t.widget)->currentIndex());
    case Kind::ActivePage: {
      const QWidget* page = static_cast<QTabWidget*>(t.widget)->currentWidget();
      if (!page) return std::nullopt;
      // The page is stored by object name, not by index, so the entry still finds its page after
      // tabs are reordered.
      return form_name + u'.' + page->objectName();
    }
    case Kind::Height:
      return QString::number(t.widget->height());
    // For a top-level window x() and move() include the frame, while height() and resize() both
    // leave it out, so each value comes back through its matching call unchanged.
    case Kind::Left:
      return QString::number(t.widget->x());
    case Kind::Top:
      return QString::number(t.widget->y());
    case Kind::Width:
      return QString::number(t.widget->width());
    case Kind::None:
      break;
  }
  return std::nullopt;
}

// Applies a value read from the file; returns false (and changes nothing) when it does not fit.
bool Apply(const Target& t, const QString& value, const QString& form_name) {
  switch (t.kind) {
    case Kind::Text:
      static_cast<QLineEdit*>(t.widget)->setText(value);
      return true;
    case Kind::Checked: {
      auto* box = static_cast<QAbstractButton*>(t.widget);
      if (value.compare(u"True", Qt::CaseInsensitive) == 0) {
        box->setChecked(true);
      } else if (value.compare(u"False", Qt::CaseInsensitive) == 0) {
        box->setChecked(false);
      } else {
        return false;
      }
      return true;
    }
    case Kind::ItemIndex: {
      auto* combo = static_cast<QComboBox*>(t.widget);
      const auto index = ToInt(value);
      // With three items -1 to 2 are accepted, -1 clearing the selection; an empty list accepts
      // only -1.
      if (!index || *index < -1 || *index >= combo->count()) return false;
      combo->setCurrentIndex(*index);
      return true;
    }
    case Kind::ActivePage: {
      auto* tabs = static_cast<QTabWidget*>(t.widget);
      const QString prefix = form_name + u'.';
      if (!value.startsWith(prefix)) return false;
      const QString page = value.mid(prefix.size());
      // Read writes just "FMain." for a page without an object name; that must not select the
      // first unnamed page.
      if (page.isEmpty()) return false;
      for (int i = 0; i < tabs->count(); ++i) {
        if (tabs->widget(i)->objectName() == page) {
          tabs->setCurrentIndex(i);
          return true;
        }
      }
      return false;
    }
    case Kind::Height:
    case Kind::Width: {
      const auto size = ToInt(value);
      if (!size || *size <= 0 || *size > QWIDGETSIZE_MAX) return false;
      if (t.kind == Kind::Height) {
        // The other dimension is taken from the widget as it is now, so Height and Width can be
        // applied in either order.
        t.widget->resize(t.widget->width(), *size);
      } else {
        t.widget->resize(*size, t.widget->height());
      }
      return true;
    }
    case Kind::Left:
    case Kind::Top: {
      const auto pos = ToInt(value);
      // Negative positions are valid, since a screen left of or above the primary one has negative
      // coordinates.
      if (!pos || *pos < -QWIDGETSIZE_MAX || *pos > QWIDGETSIZE_MAX) return false;
      if (t.kind == Kind::Left) {
        t.widget->move(*pos, t.widget->y());
      } else {
        t.widget->move(t.widget->x(), *pos);
      }
      return true;
    }
    case Kind::None:
      break;
  }
  return false;
}

}  // namespace

QStringList StoredPropertyList() {
  QStringList list;
  for (const std::string& p : settings::StoredProperties()) list << QString::fromStdString(p);
  return list;
}

// The window is neither owned nor watched, so it has to outlive this object. Nothing is read until
// Restore is called.
PropertyStorage::PropertyStorage(QWidget* window, QString form_name, QString ini_path,
                                 QStringList properties, QString section)
    : window_(window),
      form_name_(std::move(form_name)),
      ini_path_(std::move(ini_path)),
      properties_(std::move(properties)),
      section_(std::move(section)) {}

QString PropertyStorage::KeyOf(const QString& property) const {
  const qsizetype dot = property.lastIndexOf(u'.');
  if (dot < 0) return form_name_ + u'_' + property;
  return property.left(dot) + u'_' + property.mid(dot + 1);
}

bool PropertyStorage::Restore(QString* error, QStringList* problems) {
  held_.clear();
  IniFile ini;
  if (!ini.Load(ini_path_, error)) return false;
  if (problems) *problems = ini.Problems();
  for (const QString& property : properties_) {
    const Target target = Resolve(window_, property);
    if (target.kind == Kind::None) continue;
    const QString key = KeyOf(property);
    const std::optional<QString> value = ini.Value(section_, key);
    if (!value) continue;
    // What the window cannot apply, the tools refuse with the same words (the settings table's
    // rule); the control keeps its state and the file its entry.
    const QString control = property.left(property.indexOf(u'.'));
    if (const settings::Setting* row = settings::Find(control.toStdString())) {
      // Blanks in a text belong to the value and are judged with it; for the other kinds they are
      // dropped first.
      const QString applied = target.kind == Kind::Text ? *value : value->trimmed();
      if (const auto why = settings::StoredValueProblem(*row, applied.toStdString())) {
        // If the file holds index 12 and is refused while the box shows 2, held_ gets "2". Save
        // then reads "2" again and leaves 12 in the file; once the operator picks 3, 3 is written.
        // Changing the box and returning to 2 counts as untouched.
        if (const std::optional<QString> now = Read(target, form_name_)) held_.insert(key, *now);
        if (problems) *problems << QString::fromStdString(*why);
        continue;
      }
    }
    // Texts are set here because Apply has no length check, and setText would cut a long one
    // without notice; the next Save would then store the shortened text.
    if (target.kind == Kind::Text) {
      // The file's text is already trimmed; a quoted text keeps its blanks, as typed.
      auto* edit = static_cast<QLineEdit*>(target.widget);
      if (value->size() > edit->maxLength()) {
        // The box would cut it: it keeps its text, and the file keeps the whole one.
        held_.insert(key, edit->text());
        if (problems) {
          *problems << QStringLiteral(
                           "%1 holds %2 characters, more than its box can show (%3); "
                           "it is kept in the file and not shown")
                           .arg(key)
                           .arg(value->size())
                           .arg(edit->maxLength());
        }
        continue;
      }
      edit->setText(*value);
      continue;
    }
    Apply(target, value->trimmed(), form_name_);  // what does not fit is skipped silently
  }
  return true;
}

bool PropertyStorage::Save(QString* error) {
  IniFile ini;
  if (!ini.Load(ini_path_, error)) return false;
  for (const QString& property : properties_) {
    const Target target = Resolve(window_, property);
    if (target.kind == Kind::None) continue;
    const std::optional<QString> value = Read(target, form_name_);
    if (!value) continue;
    const QString key = KeyOf(property);
    const auto held = held_.constFind(key);
    if (held != held_.constEnd() && *held == *value) continue;  // untouched: the file's text stays
    ini.SetValue(section_, key, *value);
  }
  return ini.Save(ini_path_, error);
}

// The key is used as given, not passed through KeyOf. An invalid name returns before the file is
// written. held_ is not touched, so a later Save still leaves a held key's entry, now with this
// value, while its control is unchanged.
bool PropertyStorage::WriteEntry(const QString& key, const QString& value, QString* error) {
  IniFile ini;
  if (!ini.Load(ini_path_, error)) return false;
  if (!ini.SetValue(section_, key, value)) {
    if (error) *error = QStringLiteral("Invalid entry name \"%1\"").arg(key);
    return false;
  }
  return ini.Save(ini_path_, error);
}

}  // namespace pellox
