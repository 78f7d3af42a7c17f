#pragma once
// Watches the links for silence while motion needs them. Each rule is a row of a table: the
// link, what counts as word from it, when it is armed, its limit and what its firing does;
// a rule for another link is another row. Runs on the session's tick clock (ms), checked
// when the session handles a message and when the front end polls it.
// Limits: one thread, one clock; a tick that goes back restarts a rule's count.
#include <cstdint>
#include <string>
#include <vector>

#include "session/motion_state.h"

namespace pellox {

// What counts as word from a link.
enum class SilenceFeed {
  kPairedReport,   // the board's "l" and "r" reports paired (a control cycle ran)
  kScannerPacket,  // a scanner packet decoded whole
};

// The port whose received bytes may hold the word a rule waits for.
enum class SilencePort { kMotors, kLidar };

struct SilenceRule {
  const char* link;                     // as the operator is told: "Motor board"
  SilencePort port;                     // bytes waiting there get their turn first
  SilenceFeed feed;                     // what feeds the rule
  bool (*armed)(const MotionState& m);  // when the rule watches
  int (*limit_ms)(const MotionState& m);
  // What firing does: motion stops for this reason; kNone: the operator is told and
  // motion goes on.
  StopReason stop;
};

// The session's rules: the motor board while the real robot drives, its limit the
// "Silence stop (ms)" box (MotionState::silence_ms).
const std::vector<SilenceRule>& SessionSilenceRules();

// "Motor board silent for 312 ms: motion stopped" (or without the stop when the rule only
// tells the operator).
std::string SilenceMessage(const SilenceRule& rule, uint64_t silent_ms);

// Bytes received and not yet decoded, per port (the GUI thread was busy), at a poll.
struct PortsWaiting {
  bool motors = false;
  bool lidar = false;
};

// A rule whose silence ran out.
struct SilenceFired {
  const SilenceRule* rule = nullptr;
  uint64_t silent_ms = 0;
};

class SilenceWatch {
 public:
  // A poll that let waiting bytes go first asks again this soon (ms).
  static constexpr int64_t kRetryMs = 5;

  explicit SilenceWatch(std::vector<SilenceRule> rules);

  // Motion changed: each rule armed or disarmed by its condition. A rule that becomes armed
  // counts its silence from `now_ms`; one that stays armed goes on counting.
  void MotionChanged(const MotionState& m, uint64_t now_ms);
  // Word from a link: every armed rule it feeds counts again from `now_ms`.
  void Feed(SilenceFeed feed, uint64_t now_ms);
  // The rules whose silence ran out at `now_ms`, each disarmed and returned once. At a poll
  // (`waiting` given) a rule whose port holds bytes not yet decoded lets them go first, up
  // to twice its limit. While a message is handled (`waiting` null) what waited is not known,
  // in a replay least of all: a rule fires there only past twice its limit, which a poll
  // would have done whatever waited.
  std::vector<SilenceFired> Check(uint64_t now_ms, const PortsWaiting* waiting);
  // ms from `now_ms` until a poll is due; -1 when no rule is armed.
  int64_t NextPollMs(uint64_t now_ms) const;

  bool Armed(size_t row) const { return rows_.at(row).armed; }
  bool AnyArmed() const;
  const std::vector<SilenceRule>& Rules() const { return rules_; }

 private:
  struct Row {
    bool armed = false;
    int limit_ms = 0;
    uint64_t since_ms = 0;  // the last word, or the arming
  };

  std::vector<SilenceRule> rules_;
  std::vector<Row> rows_;
};

}  // namespace pellox
