#pragma once
// Feeds a recording through a session without a window, message by message in the recorded
// order: port chunks, the queued scan processing and the simulation timer's cycles where they
// ran, the operator's starts, stops, resets and settings as they happened, each through the
// session's own command. The trajectory lines the core writes are the window's
// "textfile.txt" of that run.
// Limits: a damaged file, or a damaged event in it, replays up to the damage (Damage() says
// where it stopped).
#include <functional>
#include <memory>
#include <string>

#include "record/mcap.h"
#include "session/memory_front_end.h"
#include "session/session.h"

namespace pellox {

class Replayer {
 public:
  Replayer();
  ~Replayer();

  // Opens `path` and checks that it is a recording. False with `error` otherwise.
  bool Open(const std::string& path, std::string* error);

  // Lines the core writes to the trajectory file while "Log To File" was ticked.
  std::function<void(const std::string&)> on_trajectory;
  // Called before each message is fed, with its log time in microseconds.
  std::function<void(uint64_t time_us, const std::string& topic)> on_message;

  // Feeds the next message; false at the end of the recording or at damage.
  bool Step();
  // Feeds everything.
  void Run() {
    while (Step()) {
    }
  }

  long Messages() const { return messages_; }
  // "" after a clean end; otherwise "byte N: reason".
  const std::string& Damage() const { return damage_.empty() ? reader_.Damage() : damage_; }
  bool Finished() const { return reader_.Finished() && damage_.empty(); }
  uint64_t FirstTimeUs() const { return first_us_; }
  uint64_t LastTimeUs() const { return last_us_; }
  pellox::Session& Session() { return *session_; }
  MemoryFrontEnd& Front() { return *front_; }

 private:
  mcap::Reader reader_;
  std::unique_ptr<MemoryFrontEnd> front_;
  std::unique_ptr<pellox::Session> session_;
  long messages_ = 0;
  std::string damage_;
  uint64_t first_us_ = 0, last_us_ = 0;
};

}  // namespace pellox
