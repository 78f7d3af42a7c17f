/*
 * Checks how PropertyStorage carries the state of a window's controls into the [Main] section of a
 * settings file and back. Form builds a small window whose object names match entries of
 * StoredPropertyList. The tests write a file, call Restore and look at the controls, or change the
 * controls, call Save and look at the file. WriteEntry puts single keys into the same file, so the
 * tests also pin that it and Save keep each other's lines.
 */
#include "app/settings/property_storage.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <memory>

#include "app/settings/ini_file.h"
#include "tests/app/settings/test_app.h"

namespace pellox {
namespace {

using test::ReadFile;
using test::WriteFile;

// Each name serves as the box's object name and as its starting text, so text() == name means the
// box was not touched. The round trip test pairs these names by position with an array of seven
// texts, so a name added here needs a text there.
const char* const kBoxes[] = {
    "Beacon1_X",         "Ed_VMAX",      "EditSerialName", "EditSerialMotorsName",
    "EditMotorsRawData", "Ed_ThetaDest", "Edit_Xini"};

// A small window with one control of every stored kind, named as in the real window, each
// started in its design-time state.
struct Form {
  Form() {
    // Qt needs its application object before the first widget, so this precedes the window.
    test::App();
    window = std::make_unique<QWidget>();
    window->setObjectName("FMain");
    auto* layout = new QVBoxLayout(window.get());
    for (const char* name : kBoxes) {
      auto* box = new QLineEdit(name, window.get());
      box->setObjectName(name);
      layout->addWidget(box);
    }
    auto_open = new QCheckBox("Auto Open", window.get());
    auto_open->setObjectName("CB_AutoOpen");
    show_points = new QCheckBox("Show Points", window.get());
    show_points->setObjectName("CBShowPoints");
    // One check box starts checked and the other unchecked, so a wrongly applied value shows in
    // either direction.
    show_points->setChecked(true);
    mode = new QComboBox(window.get());
    mode->setObjectName("CB_ControlMode");
    mode->addItems({"Manual", "Go To XY Theta"});
    pages = new QTabWidget(window.get());
    pages->setObjectName("PageControl");
    for (const char* name : {"TabChart", "TabConfig", "TabSheet3"}) {
      // The page is created without a parent; addTab hands it over to the tab widget, which then
      // owns it.
      auto* page = new QWidget;
      page->setObjectName(name);
      pages->addTab(page, name);
    }
    // Starts on the last page, so that restoring TabChart or TabConfig is a visible change.
    pages->setCurrentIndex(2);
    // A line edit inside a page is found too.
    auto* inner = new QLineEdit(pages->widget(1));
    inner->setObjectName("Edit_OffsetAng");
    for (QWidget* w : {static_cast<QWidget*>(auto_open), static_cast<QWidget*>(show_points),
                       static_cast<QWidget*>(mode), static_cast<QWidget*>(pages)}) {
      layout->addWidget(w);
    }
    // The test of values that can't be applied compares against this exact size and position.
    window->resize(721, 444);
    window->move(10, 20);
  }
  // Searches nested children too, and returns null for a name the window doesn't have, so pass
  // only names from kBoxes.
  QLineEdit* Box(const char* name) const { return window->findChild<QLineEdit*>(name); }
  // Each call makes a new storage on the same window, so nothing but the file links one call to
  // the next. The Form keeps ownership of the window and must outlive the storage.
  PropertyStorage Storage(const QString& path) const {
    return PropertyStorage(window.get(), "FMain", path);
  }

  // The only owner here: the controls below are children of this window and are deleted with it.
  std::unique_ptr<QWidget> window;
  QCheckBox* auto_open;
  QCheckBox* show_points;
  QComboBox* mode;
  QTabWidget* pages;
};

TEST(StoredProperties, ListIsTheWindowsStorageListInOrder) {
  const QStringList list = StoredPropertyList();
  // Indexes run from 0 to 81; a shorter list stops here instead of being read past its end below.
  // The order matters because Save writes keys that are new to the file in list order.
  ASSERT_EQ(list.size(), 82);
  EXPECT_EQ(list.front(), "Beacon1_X.Text");
  EXPECT_EQ(list[7], "CB_ControlMode.ItemIndex");
  EXPECT_EQ(list[64], "Height");
  EXPECT_EQ(list[66], "PageControl.ActivePage");
  EXPECT_EQ(list[70], "Edit_time1.Text");
  // What came after the window's original list follows it.
  EXPECT_EQ(list[71], "CBShowBeacons.Checked");
  EXPECT_EQ(list[72], "CB_MotionComp.Checked");
  EXPECT_EQ(list[73], "CB_OdoModel.Checked");
  EXPECT_EQ(list[76], "CB_FineFinalTurn.Checked");
  EXPECT_EQ(list[77], "CB_LiveView.Checked");
  EXPECT_EQ(list[78], "Ed_LivePort.Text");
  EXPECT_EQ(list[79], "Ed_LiveAddress.Text");
  EXPECT_EQ(list[80], "Ed_VALID_BEACON.Text");
  EXPECT_EQ(list.back(), "Ed_MotorSilence.Text");
}

TEST(PropertyStorage, KeysAreControlUnderscorePropertyAndTheFormsNameForTheWindow) {
  Form f;
  const PropertyStorage s = f.Storage("config.ini");
  // The dot between control and property becomes an underscore. An entry without a dot belongs to
  // the window itself and gets the form name in front, so Height becomes FMain_Height.
  EXPECT_EQ(s.KeyOf("Beacon1_X.Text"), "Beacon1_X_Text");
  EXPECT_EQ(s.KeyOf("PageControl.ActivePage"), "PageControl_ActivePage");
  EXPECT_EQ(s.KeyOf("Height"), "FMain_Height");
}

// GIVEN a window whose every stored property was changed by the operator,
// WHEN it closes and a new window starts from the same config.ini,
// THEN the new window shows exactly what the old one showed.
TEST(PropertyStorage, RestartRoundTripOfEveryKindOfProperty) {
  QTemporaryDir dir;
  const QString path = dir.filePath("config.ini");
  // One text for each entry of kBoxes, in that order. Among them are outer blanks, quotes, a
  // backslash, characters with a meaning in INI files, a non-ASCII letter and a line break.
  const QString texts[] = {
      "1.5, 2.5",           "say \"hi\"", "  /dev/ttyUSB0",     "/dev/ttyACM0  ",
      "a=b; c # [d] \\e\\", "Ângulo º",   "line one\nline two",
  };
  {
    // The inner block destroys this window before the second one is built, so the file is the only
    // way its state can get across.
    Form first;
    int i = 0;
    for (const char* name : kBoxes) first.Box(name)->setText(texts[i++]);
    ASSERT_EQ(first.Box("EditMotorsRawData")->text(), texts[4]);
    ASSERT_EQ(first.Box("Edit_Xini")->text(), "line one\nline two");  // kept by the line edit
    // Each value set from here on differs from the one Form starts with, so a Restore that did
    // nothing would fail the checks below.
    first.auto_open->setChecked(true);
    first.show_points->setChecked(false);
    first.mode->setCurrentIndex(1);
    first.pages->setCurrentIndex(1);
    first.window->resize(800, 500);
    first.window->move(30, 40);
    QString error;
    ASSERT_TRUE(first.Storage(path).Save(&error)) << error.toStdString();
  }
  const QByteArray file = ReadFile(path);
  // Keys follow StoredPropertyList, not the order in which the controls were created: Ed_ThetaDest
  // comes before Ed_VMAX here, though kBoxes has them the other way round.
  EXPECT_TRUE(
      file.startsWith("[Main]\nBeacon1_X_Text=1.5, 2.5\nCB_AutoOpen_Checked=True\n"
                      "CB_ControlMode_ItemIndex=1\nCBShowPoints_Checked=False\n"
                      "Ed_ThetaDest_Text=Ângulo º\n"))
      << file.toStdString();
  // Outer blanks and line breaks force quoting, while inner quotes alone do not. The active page
  // is stored as form name and page name rather than as an index, and an empty box still gets its
  // line.
  for (const char* line :
       {"\nEditSerialName_Text=\"  /dev/ttyUSB0\"\n", "\nEd_VMAX_Text=say \"hi\"\n",
        "\nEdit_Xini_Text=\"line one\\nline two\"\n",
        "\nFMain_Height=500\nFMain_Left=30\n"
        "PageControl_ActivePage=FMain.TabConfig\nFMain_Top=40\nFMain_Width=800\n",
        "\nEdit_OffsetAng_Text=\n", "\nEditSerialMotorsName_Text=\"/dev/ttyACM0  \"\n"}) {
    EXPECT_TRUE(file.contains(line)) << line;
  }
  // Without an underscore after CB this is a different control name, so the CB_AutoOpen_Checked
  // line written above does not match it.
  EXPECT_FALSE(file.contains("CBAutoOpen")) << "absent controls are not written";

  Form second;
  QString error;
  ASSERT_TRUE(second.Storage(path).Restore(&error)) << error.toStdString();
  int i = 0;
  for (const char* name : kBoxes) EXPECT_EQ(second.Box(name)->text(), texts[i++]) << name;
  EXPECT_TRUE(second.auto_open->isChecked());
  EXPECT_FALSE(second.show_points->isChecked());
  EXPECT_EQ(second.mode->currentIndex(), 1);
  EXPECT_EQ(second.pages->currentWidget()->objectName(), "TabConfig");
  EXPECT_EQ(second.window->size(), QSize(800, 500));
  EXPECT_EQ(second.window->pos(), QPoint(30, 40));

  // Saving again without a change writes the same file.
  ASSERT_TRUE(second.Storage(path).Save());
  EXPECT_EQ(ReadFile(path), file);
}

TEST(PropertyStorage, UnknownKeysAndKeysOfAbsentControlsStayUntouched) {
  QTemporaryDir dir;
  const QString path = dir.filePath("config.ini");
  // The form has no CBAutoOpen and no Edit_Qth, and COM_portm_state belongs to no control. [Other]
  // repeats Ed_VMAX_Text to show that only [Main] is read and changed.
  const QByteArray before =
      "# the operator's note\n"
      "[Main]\n"
      "Some_Unknown =  keep , \"me\"  \n"
      "CBAutoOpen_Checked=Maybe\n"
      "Edit_Qth_Text=0.5\n"
      "Ed_VMAX_Text=40\n"
      "COM_portm_state=1\n"
      "\n"
      "[Other]\n"
      "Ed_VMAX_Text=elsewhere\n";
  WriteFile(path, before);
  Form f;
  PropertyStorage storage = f.Storage(path);
  ASSERT_TRUE(storage.Restore());
  EXPECT_EQ(f.Box("Ed_VMAX")->text(), "40");
  f.Box("Ed_VMAX")->setText("55");
  ASSERT_TRUE(storage.Save());
  const QByteArray after = ReadFile(path);
  // Only the start and the end are compared, because Save also adds lines for the form's other
  // controls. They go to the end of [Main], after COM_portm_state and before the blank line that
  // precedes [Other].
  EXPECT_TRUE(
      after.startsWith("# the operator's note\n"
                       "[Main]\n"
                       "Some_Unknown =  keep , \"me\"  \n"
                       "CBAutoOpen_Checked=Maybe\n"
                       "Edit_Qth_Text=0.5\n"
                       "Ed_VMAX_Text=55\n"
                       "COM_portm_state=1\n"))
      << after.toStdString();
  EXPECT_TRUE(after.endsWith("\n\n[Other]\nEd_VMAX_Text=elsewhere\n")) << after.toStdString();
}

TEST(PropertyStorage, ControlModeIndexOneStartsInGoToPoseMode) {
  QTemporaryDir dir;
  const QString path = dir.filePath("config.ini");
  WriteFile(path, "[Main]\nCB_ControlMode_ItemIndex=1\n");
  Form f;
  // The form starts at index 0, so the 1 checked below can only come from the file.
  ASSERT_EQ(f.mode->currentIndex(), 0);
  ASSERT_TRUE(f.Storage(path).Restore());
  EXPECT_EQ(f.mode->currentIndex(), 1);
}

TEST(PropertyStorage, ValuesAreTrimmedButQuotedTextsKeepTheirBlanks) {
  QTemporaryDir dir;
  const QString path = dir.filePath("config.ini");
  // "true" is accepted in lower case although Save writes "True". The quoted " 7 " keeps its
  // blanks when the line is decoded, yet still counts as the number 7.
  WriteFile(path,
            "[Main]\n"
            "Ed_VMAX_Text=   40\t \n"
            "EditSerialName_Text=  \"  /dev/ttyUSB0\"  \n"
            "CB_AutoOpen_Checked=  true \n"
            "CB_ControlMode_ItemIndex= 1 \n"
            "PageControl_ActivePage=  FMain.TabChart  \n"
            "FMain_Width=  640 \n"
            "FMain_Top=\" 7 \"\n");
  Form f;
  ASSERT_TRUE(f.Storage(path).Restore());
  EXPECT_EQ(f.Box("Ed_VMAX")->text(), "40");
  EXPECT_EQ(f.Box("EditSerialName")->text(), "  /dev/ttyUSB0");
  EXPECT_TRUE(f.auto_open->isChecked());
  EXPECT_EQ(f.mode->currentIndex(), 1);
  EXPECT_EQ(f.pages->currentWidget()->objectName(), "TabChart");
  EXPECT_EQ(f.window->width(), 640);
  EXPECT_EQ(f.window->y(), 7);
}

TEST(PropertyStorage, ValuesThatCannotBeAppliedAndMissingKeysChangeNothing) {
  // The mode box has two items, so only -1, 0 and 1 are valid, and 99999999999 doesn't fit a
  // 32-bit int. Numbers such as 1.0 and 1e3 are refused as well. A page needs both the right form
  // name and an existing page, and a size has to be positive and within reason.
  const char* const bad[] = {
      "CB_AutoOpen_Checked=Maybe",
      "CB_AutoOpen_Checked=1",
      "CB_AutoOpen_Checked=",
      "CBShowPoints_Checked=Truely",
      "CB_ControlMode_ItemIndex=x",
      "CB_ControlMode_ItemIndex=2",
      "CB_ControlMode_ItemIndex=-2",
      "CB_ControlMode_ItemIndex=1.0",
      "CB_ControlMode_ItemIndex=",
      "CB_ControlMode_ItemIndex=99999999999",
      "PageControl_ActivePage=FMain.NoSuchPage",
      "PageControl_ActivePage=TabChart",
      "PageControl_ActivePage=Other.TabChart",
      "PageControl_ActivePage=FMain.",
      "FMain_Height=abc",
      "FMain_Height=0",
      "FMain_Width=-5",
      "FMain_Width=99999999",
      "FMain_Left=1e3",
      "FMain_Top=",
  };
  QTemporaryDir dir;
  const QString path = dir.filePath("config.ini");
  for (const char* line : bad) {
    // One bad line per file, so a failure names the value that caused it and the other properties
    // double as missing keys.
    WriteFile(path, QByteArray("[Main]\n") + line + "\n");
    Form f;
    // A value that can't be applied is skipped; Restore still reports success because the file
    // itself could be read.
    ASSERT_TRUE(f.Storage(path).Restore()) << line;
    EXPECT_FALSE(f.auto_open->isChecked()) << line;
    EXPECT_TRUE(f.show_points->isChecked()) << line;
    EXPECT_EQ(f.mode->currentIndex(), 0) << line;
    EXPECT_EQ(f.pages->currentIndex(), 2) << line;
    EXPECT_EQ(f.window->size(), QSize(721, 444)) << line;
    EXPECT_EQ(f.window->pos(), QPoint(10, 20)) << line;
    for (const char* name : kBoxes) EXPECT_EQ(f.Box(name)->text(), name) << line;
  }
}

TEST(PropertyStorage, IndexMinusOneClearsTheSelectionAndAnEmptyTextIsATextToo) {
  QTemporaryDir dir;
  const QString path = dir.filePath("config.ini");
  // -1 is Qt's index for no selection, so unlike -2 it is applied. Ed_XDest has no box in this
  // form and its key is passed over.
  WriteFile(path, "[Main]\nCB_ControlMode_ItemIndex=-1\nEd_XDest_Text=\nEd_VMAX_Text=\n");
  Form f;
  ASSERT_TRUE(f.Storage(path).Restore());
  EXPECT_EQ(f.mode->currentIndex(), -1);
  // The box started as "Ed_VMAX", so the empty value was really applied, whereas an empty value
  // for a check box, an index or a position changes nothing.
  EXPECT_EQ(f.Box("Ed_VMAX")->text(), "");
}

TEST(PropertyStorage, MissingFileChangesNothingAndWriteEntryCreatesIt) {
  QTemporaryDir dir;
  const QString path = dir.filePath("config.ini");
  Form f;
  QString error;
  ASSERT_TRUE(f.Storage(path).Restore(&error));
  EXPECT_EQ(f.Box("Ed_VMAX")->text(), "Ed_VMAX");
  // Restore only reads; the file first appears with the WriteEntry below.
  EXPECT_FALSE(QFile::exists(path));

  // Close order: the port state first, then the properties; both stay.
  ASSERT_TRUE(f.Storage(path).WriteEntry("COM_portm_state", "1", &error));
  EXPECT_EQ(ReadFile(path), QByteArray("[Main]\nCOM_portm_state=1\n"));
  ASSERT_TRUE(f.Storage(path).Save(&error));
  ASSERT_TRUE(f.Storage(path).WriteEntry("COM_portm_state", "0", &error));
  const QByteArray file = ReadFile(path);
  // The second WriteEntry changed its line in place, so the port state stays ahead of the
  // properties that Save added after it.
  EXPECT_TRUE(file.startsWith("[Main]\nCOM_portm_state=0\nBeacon1_X_Text=Beacon1_X\n"))
      << file.toStdString();
  // A key containing an equals sign would be split in the wrong place on reading, so it is refused
  // with a message.
  EXPECT_FALSE(f.Storage(path).WriteEntry("bad=key", "1", &error));
  EXPECT_FALSE(error.isEmpty());
}

TEST(PropertyStorage, AnUnreadableFileIsReportedAndNotOverwritten) {
  QTemporaryDir dir;
  {
    ASSERT_TRUE(QDir(dir.path()).mkdir("config.ini"));  // a folder in the file's place
    Form f;
    QString error;
    EXPECT_FALSE(f.Storage(dir.filePath("config.ini")).Restore(&error));
    EXPECT_FALSE(error.isEmpty());
    // A failed Restore leaves the controls as they were.
    EXPECT_EQ(f.Box("Ed_VMAX")->text(), "Ed_VMAX");
  }
  // Root isn't bound by permission bits, so the rest would not fail as expected. The folder case
  // above has already run by then.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const QString path = dir.filePath("unreadable.ini");
  WriteFile(path, "[Main]\nSome_Unknown=precious\n");
  QFile::setPermissions(path, QFileDevice::Permissions());
  Form f;
  QString error;
  EXPECT_FALSE(f.Storage(path).Restore(&error));
  EXPECT_FALSE(error.isEmpty());
  // Save has to fail as well: writing without having read the file would lose the lines it holds
  // for others, such as Some_Unknown.
  EXPECT_FALSE(f.Storage(path).Save(&error));
  // The test needs its own read access back before it can compare the content.
  QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  EXPECT_EQ(ReadFile(path), QByteArray("[Main]\nSome_Unknown=precious\n"));
}

}  // namespace
}  // namespace pellox
