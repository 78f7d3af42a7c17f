#pragma once
// Decodes the motor board's text frames (a channel character and four upper-case hex
// digits) across any chunking, and turns the encoder reports into per-period wheel
// movements, paired totals and the trigger of the real robot's control cycle.
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "common/console.h"
#include "common/state.h"
#include "motors/frames.h"

namespace pellox {

class MotorLink {
 public:
  // `control_loop` runs one control cycle; it is called synchronously from ProcessFrame
  // for a paired "r" frame while Do_Control is true. An error it raises goes to `on_error`
  // and decoding goes on with the next character, so no received byte is lost.
  MotorLink(TState& st, Console& console, std::function<void()> control_loop,
            std::function<void(const std::exception&)> on_error);

  // Decodes a received chunk as the continuation of everything received before.
  void ReceiveData(std::string_view S);
  // Acts on one decoded frame.
  void ProcessFrame(char Channel, int32_t Value);

  // Start-up and every opening of the port: the next reading of each wheel only becomes
  // the reference.
  void ArmFirstReadings();
  // "Open": flags re-armed, waiting movements dropped, totals zeroed.
  void ResetOnOpen();
  // "Reset Odo": totals zeroed and shown as "0".
  void ResetTotals();

  int32_t TotOdoLeft() const { return TotOdoLeft_; }
  int32_t TotOdoRight() const { return TotOdoRight_; }
  int32_t ActOdoLeft() const { return ActOdoLeft_; }
  int32_t ActOdoRight() const { return ActOdoRight_; }
  bool FirstLeft() const { return FirstLeft_; }
  bool FirstRight() const { return FirstRight_; }
  const MotorFrameDecoder& decoder() const { return decoder_; }
  uint64_t RxBytes() const { return RxBytes_; }  // bytes received through ReceiveData

  // The odometry fields as they stand, and putting them back: a recording started while
  // the board was reporting replays from the same readings.
  struct Odometry {
    int32_t ActOdoLeft = 0, ActOdoRight = 0;
    bool FirstLeft = true, FirstRight = true;
    int32_t TotOdoLeft = 0, TotOdoRight = 0;
  };
  Odometry OdometryState() const {
    return {ActOdoLeft_, ActOdoRight_, FirstLeft_, FirstRight_, TotOdoLeft_, TotOdoRight_};
  }
  void RestoreOdometry(const Odometry& o) {
    ActOdoLeft_ = o.ActOdoLeft;
    ActOdoRight_ = o.ActOdoRight;
    FirstLeft_ = o.FirstLeft;
    FirstRight_ = o.FirstRight;
    TotOdoLeft_ = o.TotOdoLeft;
    TotOdoRight_ = o.TotOdoRight;
  }

 private:
  // Difference of two 16-bit readings with the two wrap tests applied one after the other.
  static int32_t Unwrap(int32_t d);

  TState& st_;
  Console& console_;
  std::function<void()> control_loop_;
  std::function<void(const std::exception&)> on_error_;

  MotorFrameDecoder decoder_;

  // Odometry state.
  int32_t ActOdoLeft_ = 0, ActOdoRight_ = 0;
  bool FirstLeft_ = true, FirstRight_ = true;
  int32_t TotOdoLeft_ = 0, TotOdoRight_ = 0;
  uint64_t RxBytes_ = 0;
};

}  // namespace pellox
