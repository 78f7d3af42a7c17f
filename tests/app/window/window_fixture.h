#pragma once
// A real TFMain in a fresh working directory (config.ini, Pini.ini and textfile.txt land
// there), shown offscreen, with helpers to reach its controls by their names.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "app/error_reporter.h"
#include "app/tfmain.h"
#include "app/widgets/shape.h"
#include "tests/app/window/window_probe.h"
#include "tests/support/pty_pair.h"
#include "tests/support/wait_until.h"

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace pellox::test {

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    old_cwd_ = QDir::currentPath();
    QDir::setCurrent(dir_.path());
  }
  void TearDown() override {
    if (win_) {
      win_->close();
      win_.reset();
    }
    QDir::setCurrent(old_cwd_);
  }

  // Creates and shows the window (start-up runs in full); the probe looks inside it.
  WindowProbe Open() {
    win_ = std::make_unique<TFMain>();
    win_->show();
    EXPECT_TRUE(WaitUntil([&] { return WindowProbe(*win_).ShownOnce(); }, 5000));
    return *win_;
  }
  // Closes the window as the operator would (close order, settings saved).
  void CloseWindow() {
    win_->close();
    win_.reset();
  }

  template <class W>
  W* Get(const char* name) {
    W* w = win_->findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  QLineEdit* Edit(const char* name) { return Get<QLineEdit>(name); }
  QCheckBox* Check(const char* name) { return Get<QCheckBox>(name); }
  void Click(const char* button) { QTest::mouseClick(Get<QPushButton>(button), Qt::LeftButton); }
  QColor ShapeColor(const char* name) { return Get<TShape>(name)->BrushColor(); }
  QString FileText(const QString& name) {
    QFile f(dir_.filePath(name));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
  QString Path(const QString& name) const { return dir_.filePath(name); }

  QTemporaryDir dir_;
  QString old_cwd_;
  std::unique_ptr<TFMain> win_;
};

}  // namespace pellox::test
