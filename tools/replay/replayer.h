#pragma once
// Feeds a recording through the window's decoders and core without a window, message by
// message in the recorded order: port chunks to the scanner and motor links, the queued
// scan processing and the simulation timer's cycles where they ran, the operator's starts,
// stops, resets and settings as they happened. The trajectory lines the core writes are
// the window's "textfile.txt" of that run.
// Limits: a damaged file replays up to the damage (Damage() says where it stopped).
#include <functional>
#include <memory>
#include <string>

#include "record/mcap.h"
#include "tools/headless/session.h"

namespace pellox {

class Replayer {
 public:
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
  const std::string& Damage() const { return reader_.Damage(); }
  bool Finished() const { return reader_.Finished(); }
  uint64_t FirstTimeUs() const { return first_us_; }
  uint64_t LastTimeUs() const { return last_us_; }
  // The session the recording drives (none before its first event).
  HeadlessSession* Session() { return session_.get(); }
  // Event texts that could not be read (the replay went on without them).
  long BadEvents() const { return bad_events_; }

 private:
  void HandleEvent(const std::string& text);
  void NewSession(const RunSettings& settings);

  mcap::Reader reader_;
  std::unique_ptr<HeadlessSession> session_;
  long messages_ = 0;
  long bad_events_ = 0;
  uint64_t first_us_ = 0, last_us_ = 0;
};

}  // namespace pellox
