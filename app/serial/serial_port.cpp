#include "app/serial/serial_port.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace pellox {

namespace {

// Qt reads a name without "/" as a name under /dev; the operator's text is a path as it stands.
QString SystemPath(const QString& device) {
  if (device.startsWith(QLatin1Char('/')) || device.startsWith(QLatin1String("./")) ||
      device.startsWith(QLatin1String("../")))
    return device;
  return QLatin1String("./") + device;
}

}  // namespace

SerialPort::SerialPort(const QString& device, qint32 baud_rate, QObject* parent)
    : QObject(parent), device_(device), baud_rate_(baud_rate) {
  connect(&port_, &QSerialPort::readyRead, this, &SerialPort::OnReadyRead);
  connect(&port_, &QSerialPort::errorOccurred, this, &SerialPort::OnError);
}

SerialPort::~SerialPort() {
  if (port_.isOpen()) CloseDevice();
}

void SerialPort::SetDevice(const QString& device) { device_ = device; }

QString SerialPort::Device() const { return device_; }

qint32 SerialPort::BaudRate() const { return baud_rate_; }

bool SerialPort::IsOpen() const { return port_.isOpen(); }

void SerialPort::Open() {
  if (failing_) FinishFailure();
  if (port_.isOpen()) return;
  busy_ = true;
  port_.setPortName(SystemPath(device_));
  // Settings given while closed are applied by open(), which fails if the device refuses one.
  bool ok = port_.setBaudRate(baud_rate_) && port_.setDataBits(QSerialPort::Data8) &&
            port_.setParity(QSerialPort::NoParity) && port_.setStopBits(QSerialPort::OneStop) &&
            port_.setFlowControl(QSerialPort::NoFlowControl);
  ok = ok && port_.open(QIODevice::ReadWrite);
  port_.clearError();
  busy_ = false;
  error_reported_ = false;
  if (!ok) {
    if (port_.isOpen()) port_.close();
    throw std::runtime_error("Could not open device " + device_.toStdString());
  }
  emit OpenStateChanged(true);
}

void SerialPort::Close() {
  if (failing_) {
    FinishFailure();
    return;
  }
  if (!port_.isOpen()) return;
  CloseDevice();
  emit OpenStateChanged(false);
}

void SerialPort::CloseDevice() {
  busy_ = true;
  port_.flush();  // writes what the device takes now; never waits
  port_.clear(QSerialPort::Input);
  port_.close();
  port_.clearError();
  busy_ = false;
}

QByteArray SerialPort::ReadData() {
  if (!port_.isOpen()) return {};
  ++reads_;
  return port_.readAll();
}

qint64 SerialPort::BytesWaiting() const { return port_.isOpen() ? port_.bytesAvailable() : 0; }

qint64 SerialPort::WriteData(const QByteArray& bytes) {
  if (!port_.isOpen() || failing_ || bytes.isEmpty()) return 0;
  // QSerialPort only writes from the event loop, once the handler has returned and whatever
  // is queued ahead (repaints, queued calls) has run. The wheel commands must not wait for
  // that: with nothing of ours still queued, the bytes go to the line now, and only what the
  // line does not take at once is left to QSerialPort, which keeps the order.
  qsizetype done = 0;
  if (port_.bytesToWrite() == 0) {
    const int fd = static_cast<int>(port_.handle());
    while (fd >= 0 && done < bytes.size()) {
      const ssize_t w =
          ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
      if (w > 0) {
        done += w;
      } else if (!(w < 0 && errno == EINTR)) {
        break;  // line full, or an error that QSerialPort's own write below will report
      }
    }
  }
  if (done == bytes.size()) return done;
  const qint64 n = port_.write(bytes.constData() + done, bytes.size() - done);
  return n < 0 ? done : done + n;
}

void SerialPort::OnReadyRead() {
  if (in_rx_) {
    rx_again_ = true;
    return;
  }
  // Reset even when a handler throws, or reception would end here.
  struct Guard {
    bool& flag;
    ~Guard() { flag = false; }
  } guard{in_rx_};
  in_rx_ = true;
  // Qt announces nothing while its own readyRead is running, so bytes that a nested event loop
  // took in during a handler would wait for the next arrival: announce them now.
  bool again = false;
  do {
    rx_again_ = false;
    const quint64 reads_before = reads_;
    emit RxData();
    again = (rx_again_ || reads_ != reads_before) && port_.isOpen() && port_.bytesAvailable() > 0;
  } while (again);
}

bool SerialPort::DeviceHungUp() const {
  const int fd = static_cast<int>(port_.handle());
  if (fd < 0) return true;
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 0) < 0) return false;
  return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void SerialPort::OnError(QSerialPort::SerialPortError error) {
  if (error == QSerialPort::NoError || busy_ || failing_ || !port_.isOpen()) return;
  QString reason = port_.errorString();
  port_.clearError();
  // An unplugged device hangs the line up: reads then return nothing, and Qt reports a
  // ReadError whose text is whatever errno held before (say "Inappropriate ioctl for device"),
  // or a ResourceError after which it reads no more. Both mean the device is gone.
  bool vanished = error == QSerialPort::ResourceError;
  if (!vanished &&
      (error == QSerialPort::ReadError || error == QSerialPort::WriteError ||
       error == QSerialPort::UnknownError) &&
      DeviceHungUp()) {
    vanished = true;
    reason = QStringLiteral("the line was hung up");
  }
  // Closing here would delete the socket notifier that is calling us: defer every reaction.
  if (vanished) {
    failing_ = true;
    failure_message_ = QStringLiteral("Device %1 was disconnected").arg(device_);
    if (!reason.isEmpty()) failure_message_ += QLatin1String(": ") + reason;
    QMetaObject::invokeMethod(this, &SerialPort::FinishFailure, Qt::QueuedConnection);
    return;
  }
  // The device is still there and Qt goes on reading: tell the operator once per opening, so a
  // fault that repeats cannot flood the window.
  if (error_reported_) return;
  error_reported_ = true;
  QString message = QStringLiteral("Device %1: ").arg(device_);
  message += reason.isEmpty() ? QStringLiteral("error %1").arg(int(error)) : reason;
  QMetaObject::invokeMethod(
      this, [this, message] { emit Failure(message); }, Qt::QueuedConnection);
}

void SerialPort::FinishFailure() {
  if (!failing_) return;  // already done by Open or Close
  failing_ = false;
  if (port_.isOpen()) {
    CloseDevice();
    emit OpenStateChanged(false);
  }
  emit Failure(failure_message_);
}

}  // namespace pellox
