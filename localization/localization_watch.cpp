/*
 * Turns the figures of each correction round into a status and an event with its cause. Round
 * counts silent rounds and bad corrections and declares a loss; while lost, it can only report a
 * recovery, through Found. Settle later ends the "found again" stage. The time lost is added to
 * the total when a loss ends.
 */
#include "localization/localization_watch.h"

#include <cstdio>

namespace pellox {

const char* StatusText(LocStatus s) {
  switch (s) {
    case LocStatus::kTracking:
      return "tracking";
    case LocStatus::kLost:
      return "lost";
    case LocStatus::kFoundAgain:
      return "found again";
  }
  return "tracking";
}

WatchEvent LocalizationWatch::Round(double time_s, int clusters_seen, int accepted,
                                    const double* nis, int n, const LocalizationParams& p) {
  WatchEvent e;
  // With nothing accepted and too few clusters the count stays as it was: such a round neither
  // adds to the silence nor ends it.
  if (accepted > 0) {
    silent_rounds_ = 0;
  } else if (clusters_seen >= p.lost_min_clusters) {
    ++silent_rounds_;
  }
  // The run carries over from round to round; with a bound of 16, the values 20, 3, 18 leave it at
  // 1.
  for (int i = 0; i < n; ++i) bad_in_row_ = nis[i] > p.innovation_chi2 ? bad_in_row_ + 1 : 0;
  if (status_ == LocStatus::kLost) {
    // The gate took beacons again, and they fit: the estimate is back on them.
    bool fit = n >= 2;
    for (int i = 0; i < n; ++i) fit = fit && nis[i] <= p.innovation_chi2;
    if (!fit) return e;
    char how[96];
    std::snprintf(how, sizeof how, "%d beacons accepted again, within their bound", n);
    return Found(time_s, how);
  }
  char cause[160] = "";
  // Silence is tested first, so it gives the cause when both limits are reached.
  if (silent_rounds_ >= p.lost_revolutions) {
    std::snprintf(cause, sizeof cause,
                  "no beacon accepted in %d revolutions while %d beacon-like clusters were seen",
                  silent_rounds_, clusters_seen);
  } else if (bad_in_row_ >= p.lost_bad_innovations) {
    std::snprintf(cause, sizeof cause,
                  "%d corrections in a row with innovations beyond their 99.9 %% bound",
                  bad_in_row_);
  } else {
    return e;
  }
  status_ = LocStatus::kLost;
  ++losses_;
  lost_at_ = time_s;
  silent_rounds_ = 0;
  bad_in_row_ = 0;
  e.kind = WatchEvent::Kind::kLost;
  e.cause = cause;
  return e;
}

WatchEvent LocalizationWatch::Found(double time_s, const std::string& how) {
  // Outside a loss there is no time to add and no recovery to count.
  if (status_ == LocStatus::kLost) {
    lost_total_ += time_s - lost_at_;
    ++recoveries_;
  }
  status_ = LocStatus::kFoundAgain;
  found_at_ = time_s;
  silent_rounds_ = 0;
  bad_in_row_ = 0;
  return {WatchEvent::Kind::kFound, how};
}

bool LocalizationWatch::Settle(double time_s, const LocalizationParams& p) {
  if (status_ != LocStatus::kFoundAgain || time_s - found_at_ < p.found_show_s) return false;
  status_ = LocStatus::kTracking;
  return true;
}

void LocalizationWatch::Restart(double time_s) {
  // Must come before the status changes, which tells whether lost_at_ still applies.
  if (status_ == LocStatus::kLost) lost_total_ += time_s - lost_at_;
  status_ = LocStatus::kTracking;
  silent_rounds_ = 0;
  bad_in_row_ = 0;
}

double LocalizationWatch::TimeLost(double now_s) const {
  return lost_total_ + (status_ == LocStatus::kLost ? now_s - lost_at_ : 0.0);
}

}  // namespace pellox
