// The settings table against the window's form as designed (app/tfmain.ui, built with its
// real widgets): every row is a control of the form, of its kind, with the caption beside it
// and its design-time text; and the lists the program takes from the table hold together.
#include "settings/settings_table.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QTabWidget>
#include <set>

#include "common/numtext.h"
#include "settings/first_run.h"
#include "settings/parameters.h"
#include "tests/support/qt_gtest_main.h"
#include "ui_tfmain.h"

PELLOX_QT_GTEST_MAIN(QApplication)

namespace pellox::settings {
namespace {

class Form : public ::testing::Test {
 protected:
  Form() { ui_.setupUi(&window_); }

  // The label whose buddy is `w`, its text without the colon; "" when none.
  QString CaptionOf(const QWidget* w) const {
    for (const QLabel* label : window_.findChildren<QLabel*>()) {
      if (label->buddy() != w) continue;
      QString text = label->text();
      if (text.endsWith(u':')) text.chop(1);
      return text;
    }
    return {};
  }

  QMainWindow window_;
  Ui::TFMain ui_;
};

TEST_F(Form, EveryRowIsAControlOfItsKindWithItsCaptionAndDesignText) {
  for (const Setting& row : Rows()) {
    SCOPED_TRACE(row.name);
    QWidget* w = window_.findChild<QWidget*>(QString::fromLatin1(row.name));
    if (row.absent) {
      EXPECT_EQ(w, nullptr) << "a row marked absent is in the form";
      continue;
    }
    const QString caption = QString::fromUtf8(row.caption);
    switch (row.kind) {
      case Kind::kNumber:
      case Kind::kText: {
        auto* edit = qobject_cast<QLineEdit*>(w);
        ASSERT_NE(edit, nullptr);
        EXPECT_FALSE(edit->isReadOnly());
        EXPECT_EQ(edit->text(), QString::fromUtf8(row.design ? row.design : ""));
        const QString beside = CaptionOf(edit);
        if (!beside.isEmpty()) {
          EXPECT_EQ(beside, caption);
        }
        break;
      }
      case Kind::kCheck: {
        auto* box = qobject_cast<QCheckBox*>(w);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), caption);
        break;
      }
      case Kind::kChoice: {
        auto* list = qobject_cast<QComboBox*>(w);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(CaptionOf(list), caption);
        EXPECT_EQ(row.lo, -1);  // nothing chosen
        EXPECT_EQ(row.hi, list->count() - 1);
        break;
      }
      case Kind::kPage:
        EXPECT_NE(qobject_cast<QTabWidget*>(w), nullptr);
        break;
      case Kind::kGeometry:
        EXPECT_EQ(w, nullptr);  // the window's own
        break;
    }
  }
}

// The other way round: a box the operator types into, or a check box, that has no row is a
// setting nobody stores, records or checks.
TEST_F(Form, EveryBoxAndCheckBoxOfTheFormHasARow) {
  // Typed and sent at once, or the window's own transcript: no settings.
  const std::set<QString> not_settings = {"EditDebug", "EditCount",     "EditSendRaw",
                                          "CB_Record", "CB_ReplayFast", "CB_AutoSend"};
  for (const QLineEdit* edit : window_.findChildren<QLineEdit*>()) {
    if (edit->isReadOnly() || edit->objectName().isEmpty() ||
        not_settings.count(edit->objectName()) || edit->parent()->inherits("QComboBox"))
      continue;
    EXPECT_NE(Find(edit->objectName().toStdString()), nullptr) << edit->objectName().toStdString();
  }
  for (const QCheckBox* box : window_.findChildren<QCheckBox*>()) {
    if (not_settings.count(box->objectName())) continue;
    EXPECT_NE(Find(box->objectName().toStdString()), nullptr) << box->objectName().toStdString();
  }
}

TEST(SettingsTable, OrdersAndListsHoldTogether) {
  // Each place of the reading and of the reset taken once.
  std::set<int> read, reset;
  for (const Setting& row : Rows()) {
    if (row.read) {
      EXPECT_TRUE(read.insert(row.read).second) << row.name;
      // A row the reading stores sets a member, a localization parameter or a beacon.
      EXPECT_TRUE(row.field || row.loc || row.beacon) << row.name;
    }
    if (row.reset) {
      EXPECT_TRUE(reset.insert(row.reset).second) << row.name;
    }
    if (row.field) {
      EXPECT_NE(row.member, nullptr) << row.name;
    }
  }
  EXPECT_EQ(*read.rbegin(), static_cast<int>(read.size()));  // 1..N without a gap
  EXPECT_EQ(reset.size(), 7u);
  EXPECT_STREQ(ParameterRows().front()->name, "Beacon1_X");
  EXPECT_STREQ(ParameterRows()[28]->name, "Ed_VALID_BEACON");
  EXPECT_STREQ(ResetRows().front()->name, "Edit_Xini");
  EXPECT_STREQ(ResetRows().back()->name, "Edit_Rang");
  // The switches the core consults are exactly the recorded check boxes.
  std::set<std::string> switches, recorded_checks;
  for (int i = 0; i < static_cast<int>(Switch::kCount); ++i) {
    switches.insert(Name(static_cast<Switch>(i)));
    EXPECT_TRUE(Of(static_cast<Switch>(i)).IsSwitch());
  }
  for (const Setting& row : Rows())
    if (row.IsSwitch()) recorded_checks.insert(row.name);
  EXPECT_EQ(switches, recorded_checks);
}

// A new set-up must be one the robot runs with: every first-run number reads, within its range.
TEST(SettingsTable, FirstRunTextsAreNumbersTheRobotRunsWith) {
  for (const BoxText& b : FirstRunDefaults()) {
    SCOPED_TRACE(b.box);
    double v = 0;
    ASSERT_TRUE(TryStrToFloat(b.text, v));
    EXPECT_EQ(OutOfRange(*Find(b.box), v), std::nullopt);
  }
  for (const auto& [box, text] : DesignTimeTexts()) {
    const Setting* row = Find(box);
    ASSERT_NE(row, nullptr) << box;
    if (row->first_run) continue;
    double v = 0;
    ASSERT_TRUE(TryStrToFloat(text, v)) << box << " has neither a number nor a first-run text";
    EXPECT_EQ(OutOfRange(*row, v), std::nullopt) << box;
  }
}

}  // namespace
}  // namespace pellox::settings
