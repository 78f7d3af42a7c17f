#pragma once
// One serial link of the robot (motor board or scanner): owns a QSerialPort at a fixed rate, 8N1,
// no flow control, and reports received bytes, open/closed changes and a vanished device as
// signals. GUI thread only; never blocks it (no waitFor..., no sleeps); Unix device paths.
#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>

namespace pellox {

class SerialPort : public QObject {
  Q_OBJECT

 public:
  // `device` is the name used until SetDevice; `baud_rate` in bit/s, standard or not (128000).
  SerialPort(const QString& device, qint32 baud_rate, QObject* parent = nullptr);
  // Closes the device quietly (no signals: the receivers may be half destroyed already).
  ~SerialPort() override;

  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // The device path exactly as given; it takes effect at the next Open. A name without a
  // leading "/" is a path relative to the working directory, as the operator typed it.
  void SetDevice(const QString& device);
  QString Device() const;
  qint32 BaudRate() const;  // bit/s

  // Opens read/write with the port's settings. Does nothing on an open port. On failure throws
  // std::runtime_error("Could not open device " + Device()) and the port stays closed.
  void Open();
  // Lets already written bytes go as far as the device takes them without waiting, discards
  // pending input and closes. Does nothing on a closed port.
  void Close();
  bool IsOpen() const;

  // Every byte received and not yet read, possibly none; BytesWaiting() counts them.
  QByteArray ReadData();
  qint64 BytesWaiting() const;
  // Sends the bytes as they stand, in write order: straight to the line when nothing sent
  // earlier is still waiting, the rest (what the line cannot take now) from the event loop.
  // Returns their number; on a closed (or just vanished) port the bytes are dropped and 0 is
  // returned.
  qint64 WriteData(const QByteArray& bytes);

 signals:
  // Bytes are waiting for ReadData. Never re-entered: if a handler runs a nested event loop, the
  // bytes that arrive meanwhile are announced once it has returned.
  void RxData();
  void OpenStateChanged(bool open);
  // A device that vanished while open ("Device <name> was disconnected: <reason>"), emitted after
  // the port has closed itself and OpenStateChanged(false) has gone out; or an error on a device
  // that is still there ("Device <name>: <reason>", the first one of each opening), which leaves
  // the port open and receiving.
  void Failure(const QString& message);

 private:
  void OnReadyRead();
  void OnError(QSerialPort::SerialPortError error);
  bool DeviceHungUp() const;
  void FinishFailure();  // closes after a vanished device, then reports it
  void CloseDevice();    // flush, discard input, close; no signals

  QSerialPort port_;
  QString device_;
  qint32 baud_rate_;
  bool busy_ = false;            // inside Open/CloseDevice: errors there are ours to handle
  bool in_rx_ = false;           // RxData is being emitted
  bool rx_again_ = false;        // readyRead came while RxData was being emitted
  quint64 reads_ = 0;            // ReadData calls so far
  bool failing_ = false;         // device vanished; the close is queued
  bool error_reported_ = false;  // an error that left the port open was reported this opening
  QString failure_message_;
};

}  // namespace pellox
