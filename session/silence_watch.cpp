/*
 * Times how long each armed rule's link has gone without word and returns the rules that ran out.
 * MotionChanged arms a row and starts its count, Feed restarts it, Check fires and disarms it, and
 * NextPollMs tells the caller when to ask again. Rule i belongs to row i, so both vectors must
 * keep the same size and order.
 */
#include "session/silence_watch.h"

#include <algorithm>

namespace pellox {

namespace {

bool RealRobotMotion(const MotionState& m) { return m.on && !m.simulation; }
int SilenceBox(const MotionState& m) { return m.silence_ms; }

// ms since `since_ms`; a clock that went back counts as no silence.
uint64_t SilentFor(uint64_t since_ms, uint64_t now_ms) {
  return now_ms > since_ms ? now_ms - since_ms : 0;
}

}  // namespace

const std::vector<SilenceRule>& SessionSilenceRules() {
  static const std::vector<SilenceRule> kRules = {
      {"Motor board", SilencePort::kMotors, SilenceFeed::kPairedReport, RealRobotMotion, SilenceBox,
       StopReason::kBoardSilent},
  };
  return kRules;
}

std::string SilenceMessage(const SilenceRule& rule, uint64_t silent_ms) {
  std::string m = std::string(rule.link) + " silent for " + std::to_string(silent_ms) + " ms";
  if (rule.stop != StopReason::kNone) m += ": motion stopped";
  return m;
}

// rules_ is declared before rows_, so it is already filled when its size is read here.
SilenceWatch::SilenceWatch(std::vector<SilenceRule> rules)
    : rules_(std::move(rules)), rows_(rules_.size()) {}

void SilenceWatch::MotionChanged(const MotionState& m, uint64_t now_ms) {
  for (size_t i = 0; i < rules_.size(); ++i) {
    Row& row = rows_[i];
    const bool armed = rules_[i].armed(m);
    // The limit is read only when the rule becomes armed, so a later change waits for the next
    // arming. With a limit of 0 the rule would fire in the very tick that armed it.
    if (armed && !row.armed) {
      row.since_ms = now_ms;
      row.limit_ms = std::max(1, rules_[i].limit_ms(m));
    }
    row.armed = armed;
  }
}

void SilenceWatch::Feed(SilenceFeed feed, uint64_t now_ms) {
  for (size_t i = 0; i < rules_.size(); ++i)
    if (rows_[i].armed && rules_[i].feed == feed) rows_[i].since_ms = now_ms;
}

std::vector<SilenceFired> SilenceWatch::Check(uint64_t now_ms, const PortsWaiting* waiting) {
  std::vector<SilenceFired> fired;
  for (size_t i = 0; i < rules_.size(); ++i) {
    Row& row = rows_[i];
    if (!row.armed) continue;
    if (now_ms < row.since_ms) row.since_ms = now_ms;
    const uint64_t silent = SilentFor(row.since_ms, now_ms);
    const auto limit = static_cast<uint64_t>(row.limit_ms);
    if (silent < limit) continue;
    // With a limit of 300, a silence of 300 to 599 ms fires only at a poll with no bytes waiting
    // on the rule's port; from 600 ms it fires regardless.
    if (silent < 2 * limit) {
      if (!waiting) continue;
      const bool bytes = rules_[i].port == SilencePort::kMotors ? waiting->motors : waiting->lidar;
      if (bytes) continue;
    }
    // A later MotionChanged whose condition still holds arms the row again with a fresh count.
    row.armed = false;
    fired.push_back({&rules_[i], silent});
  }
  return fired;
}

int64_t SilenceWatch::NextPollMs(uint64_t now_ms) const {
  int64_t next = -1;
  for (const Row& row : rows_) {
    if (!row.armed) continue;
    // Signed, because the limit may have passed: 300 - 310 gives -10, which selects the retry
    // interval.
    const auto left =
        static_cast<int64_t>(row.limit_ms) - static_cast<int64_t>(SilentFor(row.since_ms, now_ms));
    const int64_t due = left > 0 ? left : kRetryMs;  // past it: bytes were waiting
    next = next < 0 ? due : std::min(next, due);
  }
  return next;
}

bool SilenceWatch::AnyArmed() const {
  return std::any_of(rows_.begin(), rows_.end(), [](const Row& r) { return r.armed; });
}

}  // namespace pellox
