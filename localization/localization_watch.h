#pragma once
// Whether the filter still knows where the robot is: tracking, lost, or found again after a
// loss. Fed once per correction round (one revolution) with what the round saw and used,
// and told of each recovery. Knows the cause of each loss, and counts losses, recoveries
// and the time spent lost. Limits: no maths of the filter; time is the caller's (s).
#include <string>

#include "common/localization_params.h"

namespace pellox {

enum class LocStatus { kTracking, kLost, kFoundAgain };
const char* StatusText(LocStatus s);  // "tracking", "lost", "found again"

// A change of status and why.
struct WatchEvent {
  enum class Kind { kNone, kLost, kFound } kind = Kind::kNone;
  std::string cause;  // for the operator: what the rule saw, or the fit found
};

class LocalizationWatch {
 public:
  // One round: post-like clusters seen in the revolution, beacons accepted by the gate, and
  // the normalized innovation squared of each accepted one.
  WatchEvent Round(double time_s, int clusters_seen, int accepted, const double* nis, int n,
                   const LocalizationParams& p);
  // The estimate was restarted from the beacons: found again (also when not lost, after a
  // "Find position").
  WatchEvent Found(double time_s, const std::string& how);
  // "found again" turns into "tracking" once it has been on show long enough.
  bool Settle(double time_s, const LocalizationParams& p);
  // A new estimate typed in ("Set all to Initial values"): tracking, counts kept; a loss
  // under way ends (not as a recovery).
  void Restart(double time_s);

  LocStatus Status() const { return status_; }
  bool Lost() const { return status_ == LocStatus::kLost; }
  int Losses() const { return losses_; }
  int Recoveries() const { return recoveries_; }
  // s spent lost, the loss under way up to `now_s` included.
  double TimeLost(double now_s) const;

 private:
  LocStatus status_ = LocStatus::kTracking;
  int silent_rounds_ = 0;  // rounds with clusters seen and nothing accepted
  int bad_in_row_ = 0;     // accepted corrections beyond the innovation bound, in a row
  int losses_ = 0, recoveries_ = 0;
  double lost_at_ = 0;     // s
  double lost_total_ = 0;  // s, losses that ended
  double found_at_ = 0;    // s
};

}  // namespace pellox
