/*
 * Joins a recording's reader to a session that runs on an in-memory front end. Open has to succeed
 * first; each Step then reads one message, announces it through on_message and replays it into the
 * session.
 */
#include "tools/replay/replayer.h"

#include "record/recorder.h"

namespace pellox {

Replayer::Replayer()
    : front_(std::make_unique<MemoryFrontEnd>(RunSettings::FirstRun())),
      session_(std::make_unique<pellox::Session>(front_->Console(), *front_)) {
  front_->Console().on_trajectory = [this](const std::string& line) {
    if (on_trajectory) on_trajectory(line);
  };
  session_->SetReplaying(true);
}

Replayer::~Replayer() = default;

bool Replayer::Open(const std::string& path, std::string* error) {
  return reader_.Open(path, error) && CheckRecording(reader_, path, error);
}

bool Replayer::Step() {
  // Damage is final: once a message has failed to replay, later calls feed nothing more, so Run's
  // loop ends there.
  if (!damage_.empty()) return false;
  mcap::Message m;
  if (!reader_.Next(m)) return false;
  const auto it = reader_.Channels().find(m.channel_id);
  const std::string& topic = it->second.topic;
  const uint64_t us = m.log_time / 1000;
  if (messages_ == 0) first_us_ = us;
  last_us_ = us;
  ++messages_;
  if (on_message) on_message(us, topic);
  std::string why;
  if (!session_->Replay(topic, m.data, m.publish_time / 1000000, &why)) {
    damage_ = "byte " + std::to_string(m.offset) + ": " + why;
    return false;
  }
  return true;
}

}  // namespace pellox
