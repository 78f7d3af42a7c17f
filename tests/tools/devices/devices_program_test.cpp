// The pellox-devices program as an operator or a script runs it: --help, a bad option, the
// printed device paths and links, unplugging by signal, and a clean end.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "tests/support/qt_gtest_main.h"
#include "tests/support/wait_until.h"

PELLOX_QT_GTEST_MAIN(QCoreApplication)

namespace pellox::test {
namespace {

const QString kProgram = QStringLiteral(PELLOX_DEVICES_PROGRAM);

TEST(DevicesProgram, HelpAndBadOptions) {
  QProcess p;
  p.start(kProgram, {"--help"});
  ASSERT_TRUE(p.waitForFinished(10000));
  EXPECT_EQ(p.exitCode(), 0);
  EXPECT_TRUE(p.readAllStandardOutput().contains("--link-dir DIR"));

  p.start(kProgram, {"--slip", "fast"});
  ASSERT_TRUE(p.waitForFinished(10000));
  EXPECT_EQ(p.exitCode(), 2);
  EXPECT_EQ(p.readAllStandardError().trimmed(), "pellox-devices: --slip: \"fast\" is not a number");
}

TEST(DevicesProgram, LinksFollowTheDevicesThroughUnplugAndEnd) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QProcess p;
  p.start(kProgram, {"--link-dir", dir.path(), "--no-status"});
  QByteArray out;
  ASSERT_TRUE(WaitUntil(
      [&] {
        out += p.readAllStandardOutput();
        return out.contains("links:");
      },
      10000))
      << out.toStdString();
  const QString board = dir.filePath("ttyBOARD");
  const QString scanner = dir.filePath("ttySCANNER");
  const QString first = QFileInfo(board).symLinkTarget();
  EXPECT_TRUE(out.contains(("board: " + first).toUtf8())) << out.toStdString();
  EXPECT_TRUE(QFileInfo::exists(first));
  EXPECT_TRUE(QFileInfo::exists(scanner));

  // SIGUSR1 unplugs the board (its line goes), again plugs a new one in behind the link.
  ::kill(static_cast<pid_t>(p.processId()), SIGUSR1);
  EXPECT_TRUE(WaitUntil([&] { return !QFileInfo::exists(board); }, 5000));
  ::kill(static_cast<pid_t>(p.processId()), SIGUSR1);
  EXPECT_TRUE(WaitUntil([&] { return QFileInfo::exists(board); }, 5000));
  EXPECT_TRUE(QFileInfo::exists(QFileInfo(board).symLinkTarget()));

  p.terminate();  // SIGTERM: a clean end takes the links away
  ASSERT_TRUE(p.waitForFinished(10000));
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0);
  EXPECT_FALSE(QFileInfo(board).isSymLink());
  EXPECT_FALSE(QFileInfo(scanner).isSymLink());
}

}  // namespace
}  // namespace pellox::test
