#include "tools/replay/replayer.h"

#include "record/json.h"
#include "record/recorder.h"

namespace pellox {

bool Replayer::Open(const std::string& path, std::string* error) {
  if (!reader_.Open(path, error)) return false;
  if (reader_.Profile() != kProfile) {
    if (error) *error = path + " is an MCAP file but not a Pellox recording";
    return false;
  }
  return true;
}

void Replayer::NewSession(const RunSettings& settings) {
  session_ = std::make_unique<HeadlessSession>(settings);
  session_->Console().on_trajectory = [this](const std::string& line) {
    if (on_trajectory) on_trajectory(line);
  };
}

void Replayer::HandleEvent(const std::string& text) {
  json::Value v;
  RunSettings settings;
  if (!json::Parse(text, &v)) {
    ++bad_events_;
    return;
  }
  const std::string event = v.StringOr("event", "");
  const json::Value* s = v.Find("settings");
  const bool has_settings = s && RunSettings::FromJson(*s, &settings, nullptr);
  if (event == "record_start") {
    // The window as it was when recording began: its settings, then the state in force.
    NewSession(has_settings ? settings : RunSettings::FirstRun());
    session_->StartUp();
    RestoreRecordStart(v, &session_->State(), &session_->Motors(),
                       &session_->Core().simulation().noise());
    session_->SetLogToFile(v.BoolOr("log_to_file", false));
    if (v.BoolOr("motion", false)) session_->ResumeMotion(v.BoolOr("simulation", false));
    return;
  }
  if (!session_) NewSession(RunSettings::FirstRun());
  if (event == "start_motion") {
    if (has_settings) session_->ApplySettings(settings);
    session_->StartMotion(v.BoolOr("simulation", false));
  } else if (event == "stop_motion") {
    session_->StopMotion();
  } else if (event == "reset") {
    if (has_settings) session_->ApplySettings(settings);
    session_->ResetEstimator();
  } else if (event == "lidar_params") {
    if (has_settings) session_->ApplySettings(settings);
    session_->LoadLidarParams();
  } else if (event == "switches") {
    if (has_settings) session_->ApplySettings(settings);
  } else if (event == "log_to_file") {
    session_->SetLogToFile(v.BoolOr("on", false));
  } else if (event == "open_motors") {
    session_->Motors().ResetOnOpen();
  } else if (event == "reset_odo") {
    session_->Motors().ResetTotals();
  }
}

bool Replayer::Step() {
  mcap::Message m;
  if (!reader_.Next(m)) return false;
  const auto it = reader_.Channels().find(m.channel_id);
  const std::string& topic = it->second.topic;
  const uint64_t us = m.log_time / 1000;
  if (messages_ == 0) first_us_ = us;
  last_us_ = us;
  ++messages_;
  if (on_message) on_message(us, topic);
  if (topic == kTopicEvents) {
    HandleEvent(m.data);
    return true;
  }
  if (!session_) NewSession(RunSettings::FirstRun());
  if (topic == kTopicLidarRx) {
    session_->LidarRx(m.data);
  } else if (topic == kTopicMotorsRx) {
    session_->MotorsRx(m.data);
  } else if (topic == kTopicAsyncProc) {
    session_->RunQueuedAsyncProc();
  } else if (topic == kTopicControlTick) {
    session_->ControlLoop();
  }
  return true;
}

}  // namespace pellox
