#include "app/window_console.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <chrono>

#include "app/chart/scan_chart.h"
#include "app/display_panel.h"
#include "app/serial/serial_port.h"
#include "common/state.h"
#include "ui_tfmain.h"

namespace pellox {

namespace {

constexpr int kMotorMemoMaxLines = 5000;  // the motor transcript is bounded too

// The memo shows line ends as the text widget wants them.
QString MemoText(const std::string& text) {
  QString s = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
  s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return s;
}

// The rolling log without the line end of its last line: the memo would show it as one more,
// empty line.
QString LogMemoText(const std::string& text) {
  QString s = MemoText(text);
  if (s.endsWith(QLatin1Char('\n'))) s.chop(1);
  return s;
}

}  // namespace

WindowConsole::WindowConsole(const WindowParts& parts)
    : parts_(parts), log_("MemoDebug\r\n"), trajectory_(QString::fromLatin1(C_FNAME)) {
  parts_.form.MemoDebug->setPlainText(LogMemoText(log_.Text()));
  parts_.form.MemoDebugMotors->setMaximumBlockCount(kMotorMemoMaxLines);
  log_refresh_.setInterval(50);
  log_refresh_.setSingleShot(true);
  QObject::connect(&log_refresh_, &QTimer::timeout, &log_refresh_,
                   [this] { parts_.paint_gate.Post(&log_refresh_, [this] { RefreshLogMemo(); }); });
}

bool WindowConsole::Checked(Switch s) const {
  const QCheckBox* box = parts_.panel.SwitchBox(s);
  return box && box->isChecked();
}

std::string WindowConsole::Text(Box b) const {
  const QLineEdit* edit = parts_.panel.BoxEdit(b);
  return edit ? edit->text().toStdString() : std::string();
}

int WindowConsole::ControlModeIndex() const { return parts_.form.CB_ControlMode->currentIndex(); }

void WindowConsole::Show(Display d, const std::string& text) { parts_.panel.Show(d, text); }

GridAccess& WindowConsole::Grid(GridId g) { return parts_.panel.Grid(g); }

void WindowConsole::Log(const std::string& mess) {
  // The text is kept exactly at every call; the memo shows it at most every 50 ms, so a
  // burst of scanner bytes with "Raw Debug" on does not relayout the memo per chunk.
  log_.Append(mess);
  if (!log_refresh_.isActive()) log_refresh_.start();
}

void WindowConsole::RefreshLogMemo() {
  // The memo follows new lines only while the operator has it scrolled to the bottom;
  // otherwise it stays where it was scrolled to.
  QPlainTextEdit* memo = parts_.form.MemoDebug;
  QScrollBar* v = memo->verticalScrollBar();
  QScrollBar* h = memo->horizontalScrollBar();
  const bool at_bottom = v->value() >= v->maximum();
  const int v_was = v->value(), h_was = h->value();
  memo->setPlainText(LogMemoText(log_.Text()));
  v->setValue(at_bottom ? v->maximum() : v_was);
  h->setValue(h_was);
}

void WindowConsole::Debug(const std::string& s) {
  parts_.form.MemoDebugMotors->appendPlainText(MemoText(s));
}

void WindowConsole::WriteTrajectory(const std::string& line_with_crlf) {
  // After a failed opening the box stays ticked; lines then have nowhere to go.
  if (!trajectory_.isOpen()) return;
  trajectory_.write(line_with_crlf.data(), static_cast<qint64>(line_with_crlf.size()));
  trajectory_.flush();
}

bool WindowConsole::OpenTrajectory(QString* error) {
  trajectory_.close();
  trajectory_.setFileName(QString::fromLatin1(C_FNAME));
  if (trajectory_.open(QIODevice::WriteOnly | QIODevice::Truncate)) return true;
  if (error) *error = trajectory_.errorString();
  return false;
}

// The session records what goes to the wire and keeps it back in a replay.
void WindowConsole::WriteMotors(const std::string& bytes) {
  parts_.board.WriteData(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

void WindowConsole::WriteLidar(const std::string& bytes) {
  parts_.scanner.WriteData(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

// The session keeps the queue of scan processings; this one is never called.
void WindowConsole::QueueAsyncProc() {}

void WindowConsole::ChartRefill(const ChartPoint* points, size_t count) {
  parts_.form.Chart->SetPoints(points, count);
}

uint64_t WindowConsole::TickMs() {
  // steady_clock is CLOCK_MONOTONIC on Linux: milliseconds since the system started.
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace pellox
