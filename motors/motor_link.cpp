/*
 * Turns received characters into wheel movements and control cycles. ReceiveData feeds the decoder
 * and passes each complete frame to ProcessFrame, which subtracts that wheel's previous reading.
 * The movements wait in the shared state under their valid flags. Pairing happens only on an 'r'
 * frame: when both flags are set it records the pair, updates the totals and may run the control
 * loop.
 */
#include "motors/motor_link.h"

#include <cstdlib>
#include <exception>

#include "common/numtext.h"

namespace pellox {

MotorLink::MotorLink(TState& st, Console& console, std::function<void()> control_loop,
                     std::function<void(const std::exception&)> on_error)
    : st_(st),
      console_(console),
      control_loop_(std::move(control_loop)),
      on_error_(std::move(on_error)) {}

void MotorLink::ReceiveData(std::string_view S) {
  if (S.empty()) return;
  RxBytes_ += S.size();
  if (console_.Checked(Switch::CBRawDebug)) console_.Debug(std::string(S));
  // The chunk is consumed character by character; a control cycle started by a frame runs
  // (and sends its wheel commands) before the next character is looked at.
  for (char C : S) {
    char channel;
    int32_t value;
    // channel and value hold nothing until Feed returns true, so they must not be read before this
    // test.
    if (!decoder_.Feed(C, channel, value)) continue;
    try {
      ProcessFrame(channel, value);
    } catch (const std::exception& e) {
      // Without a handler the exception leaves here and the rest of S is not decoded.
      if (!on_error_) throw;
      on_error_(e);
    }
  }
}

namespace {
// 32-bit sum that wraps instead of overflowing (the operator resets long before).
int32_t WrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
}  // namespace

int32_t MotorLink::Unwrap(int32_t d) {
  // From 65530 to 5, d is -65525 and becomes 11. The second test sees the first one's result:
  // 32000 turns into -33536 and then back into 32000.
  if (d > 30000) d -= 65536;
  if (d < -30000) d += 65536;
  return d;
}

void MotorLink::ProcessFrame(char Channel, int32_t Value) {
  switch (Channel) {
    case 'i':
      console_.Show(Display::Edit_CurLeft, std::to_string(Value));
      break;
    case 'j':
      console_.Show(Display::Edit_CurRight, std::to_string(Value));
      break;
    case 'l':
      if (!FirstLeft_) {
        // Negated because the left count falls when driving forward: from 100 to 90 is a movement
        // of +10.
        st_.OdoLeft = -Unwrap(Value - ActOdoLeft_);
        st_.OdoLeft_Valid = true;
        console_.Show(Display::Edit_VelLeft, std::to_string(st_.OdoLeft));
        if (std::abs(st_.OdoLeft) > 500) {
          console_.Log(
              Format("Left. Ant.:%d Value.:%d Odo:%d)", {ActOdoLeft_, Value, st_.OdoLeft}) +
              "\r\n");
        }
      }
      // Done for the first reading too, which has no predecessor and so yields no movement.
      FirstLeft_ = false;
      ActOdoLeft_ = Value;
      break;
    case 'r':
      if (!FirstRight_) {
        st_.OdoRight_Valid = true;
        st_.OdoRight = Unwrap(Value - ActOdoRight_);
        console_.Show(Display::Edit_VelRight, std::to_string(st_.OdoRight));
        if (std::abs(st_.OdoRight) > 500) {
          console_.Log(
              Format("Rigth. Ant.:%d Value.:%d Odo:%d)", {ActOdoRight_, Value, st_.OdoRight}) +
              "\r\n");
        }
      }
      FirstRight_ = false;
      ActOdoRight_ = Value;
      if (st_.OdoLeft_Valid && st_.OdoRight_Valid) {
        // Cleared before anything else is done with the pair, so an error from the control loop
        // cannot make the same movements count twice.
        st_.OdoLeft_Valid = false;
        st_.OdoRight_Valid = false;
        // Kept with its arrival time for placing scan samples with the robot's motion.
        st_.OdoHistory.Add({static_cast<double>(console_.TickMs()), st_.OdoLeft, st_.OdoRight});
        TotOdoLeft_ = WrapAdd(TotOdoLeft_, st_.OdoLeft);
        TotOdoRight_ = WrapAdd(TotOdoRight_, st_.OdoRight);
        console_.Show(Display::Edit_TotOdoRight, std::to_string(TotOdoRight_));
        console_.Show(Display::Edit_TotOdoLeft, std::to_string(TotOdoLeft_));
        // Runs last, so the cycle finds this pair already in the history and the totals.
        if (st_.Do_Control && control_loop_) control_loop_();
      }
      break;
    default:
      break;
  }
}

void MotorLink::ArmFirstReadings() {
  FirstLeft_ = true;
  FirstRight_ = true;
}

void MotorLink::ResetOnOpen() {
  ArmFirstReadings();
  // A movement left waiting from before the opening would otherwise pair with the first new one of
  // the other wheel.
  st_.OdoLeft_Valid = false;
  st_.OdoRight_Valid = false;
  st_.OdoHistory.Clear();
  ResetTotals();
}

void MotorLink::ResetTotals() {
  TotOdoLeft_ = 0;
  TotOdoRight_ = 0;
  console_.Show(Display::Edit_TotOdoLeft, "0");
  console_.Show(Display::Edit_TotOdoRight, "0");
}

}  // namespace pellox
