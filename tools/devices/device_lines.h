#pragma once
// The two devices' lines in time, for pellox-devices (the wall clock) and EmulatedRobot
// (simulated time) alike: the board's report every period on a fixed schedule; the
// scanner's packets at the sweep's pace, each sample seen from the true pose of its own
// moment and the packet sent once swept, the first one a spin-up after the start command;
// its bytes no faster than the wire (12800 bytes/s) apart from hostile bursts, and, with a
// USB-serial adapter, handed over as the adapter does. Limits: time is the caller's (s);
// nothing here reads a clock.
#include <cstddef>
#include <cstdint>
#include <string>

#include "localization/motion_model.h"
#include "tools/devices/board.h"
#include "tools/devices/scanner.h"
#include "tools/devices/usb_adapter.h"

namespace pellox::devices {

class DeviceLines {
 public:
  DeviceLines(const BoardOptions& board_options, const ScannerOptions& scanner_options,
              BoardEmulator& board, ScannerEmulator& scanner);

  // What one Advance put on the lines.
  struct Done {
    bool reported = false;      // a report went to the board's line (not quiet, plugged in)
    uint64_t board_frames = 0;  // report frames queued
    uint64_t packets = 0;       // scanner packets queued
  };
  // Runs what is due at `now`: one report when its time has come (made even while quiet or
  // unplugged, so the robot moves on), the packets swept by now, a burst when one is due;
  // then tops up the wire's allowance. A stopped or unplugged scanner empties its queue.
  Done Advance(double now, bool board_quiet, bool board_plugged, bool scanner_plugged);

  double NextReport() const { return next_report_; }  // s
  // End of the sweep of the packet under way (s); meaningful while the scanner streams.
  double NextPacket() const { return next_packet_ + PacketPeriod(); }
  bool Streaming() const { return was_started_; }

  std::string& BoardQueue() { return board_out_; }
  std::string& ScannerQueue() { return scanner_out_; }
  // Scanner bytes the line may carry now, and the bytes it took of the queue's front.
  size_t ScannerAllowance() const { return static_cast<size_t>(credit_ + burst_bytes_); }
  void ScannerSent(size_t n);

  // With a USB-serial adapter (the scanner's usb_flush_s above 0): the bytes the wire
  // carried by `now` go into the adapter, and what it hands over then is returned.
  bool Usb() const { return scanner_opt_.usb_flush_s > 0; }
  std::string UsbHandOver(double now);
  // The next instant the adapter may hand over (s): its timer while bytes wait, or when a
  // packet's worth will wait at the wire's pace from the queue; infinity when neither.
  double UsbDue() const;

  // The true pose at `now` (s): between reports at the speeds of the period under way;
  // within the period before the last report, along that period's step.
  Pose3 TruthAt(double now) const;

 private:
  double PacketPeriod() const;
  // The two halves of Advance: the board's report, then the scanner's packets and wire.
  void AdvanceBoard(double now, bool board_quiet, bool board_plugged, Done& done);
  void AdvanceScanner(double now, bool scanner_plugged, Done& done);

  BoardOptions board_opt_;
  ScannerOptions scanner_opt_;
  BoardEmulator& board_;
  ScannerEmulator& scanner_;
  std::string board_out_, scanner_out_;
  double next_report_ = 0;        // s
  double last_report_ = 0;        // s, when the last report was made
  Pose3 before_ = Pose3::Zero();  // truth before the last report
  StepTravel before_step_;        // the step the last report made
  double next_packet_ = 0;        // s: the sweep of the next packet starts
  double last_pace_ = 0;          // s: scanner credit last topped up
  double credit_ = 0;             // scanner bytes the wire may carry now
  double burst_bytes_ = 0;        // scanner bytes of bursts still to go
  double next_burst_ = 0;         // s
  bool was_started_ = false;
  UsbSerialAdapter usb_;
};

}  // namespace pellox::devices
