/*
 * Plays a recording to live clients from the Qt event loop, without blocking it between messages.
 * A single-shot timer calls Play, which publishes what is due and sets the timer again for the
 * next message. ServeLive supplies the application object, and on Finished polls until the clients
 * have caught up before it stops the server and quits.
 */
#include "tools/replay/live_replay.h"

#include <cmath>

#include "record/recorder.h"

namespace pellox {

LiveReplay::LiveReplay(double rate, QObject* parent) : QObject(parent), rate_(rate) {
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &LiveReplay::Play);
  // The play starts when a client has subscribed, so that it sees the run from its start.
  connect(&server_, &LiveServer::StatusChanged, this, [this] {
    // Several status changes may come before the start; each only restarts the same timer. Once
    // started_ is set they leave the pacing alone.
    if (!started_ && server_.Clients() > 0) timer_.start(0);
  });
}

bool LiveReplay::Open(const std::string& path, const QString& address, quint16 port,
                      std::string* error) {
  if (!reader_.Open(path, error)) return false;
  // The file is checked before the server starts, so a wrong one never opens a port.
  if (reader_.Profile() != kProfile) {
    if (error) *error = path + " is an MCAP file but not a Pellox recording";
    return false;
  }
  QString why;
  if (!server_.Start(address, port, &why)) {
    if (error) *error = why.toStdString();
    return false;
  }
  return true;
}

void LiveReplay::Play() {
  if (!started_) {
    // Waits until every channel is taken, or a second after the first was (a viewer
    // subscribes to what its panels show).
    int wanted = 0;
    for (int k = 0; k < viewer::kChannelCount; ++k)
      wanted += server_.Wanted(static_cast<viewer::Channel>(k)) ? 1 : 0;
    if (wanted > 0 && !first_wanted_.isValid()) first_wanted_.start();
    // With only some channels wanted, this polls every 20 ms until 1000 ms after the first was
    // seen. If wanted falls back to 0 the play holds, however long ago that was.
    if (wanted < viewer::kChannelCount && !(wanted > 0 && first_wanted_.elapsed() >= 1000)) {
      timer_.start(20);
      return;
    }
    started_ = true;
    clock_.start();
  }
  for (;;) {
    // A message read too early stays in next_ across the return to the event loop; reading again
    // would lose it.
    if (!have_next_) {
      if (!reader_.Next(next_)) {
        emit Finished();
        return;
      }
      have_next_ = true;
      if (sent_ == 0 && first_ns_ == 0) first_ns_ = next_.log_time;
    }
    // When it is due, from the recording's first message and the rate.
    const double due_ms =
        static_cast<double>(next_.log_time - std::min(next_.log_time, first_ns_)) / 1e6 / rate_;
    // A message 3 s after the first, at rate 2, is due at 1500 ms; with 1400 ms on the clock the
    // wait is 100 ms. Counting from the start keeps timer lateness from adding up. A log_time
    // before first_ns_ is due at 0, where the unsigned difference would wrap.
    const double wait_ms = due_ms - static_cast<double>(clock_.nsecsElapsed()) / 1e6;
    if (wait_ms > 0.5) {
      // The timer takes whole milliseconds in an int, hence the cap; a wait of 0.7 ms becomes 0
      // and comes straight back here.
      timer_.start(static_cast<int>(std::min(wait_ms, 1e9)));
      return;
    }
    have_next_ = false;
    // The topic is compared by name until it matches, then the channel id is found in the map.
    const auto ch = channels_.find(next_.channel_id);
    viewer::Channel channel{};
    bool viewer_message = ch != channels_.end();
    if (!viewer_message) {
      const std::string& topic = reader_.Channels().at(next_.channel_id).topic;
      for (int k = 0; k < viewer::kChannelCount && !viewer_message; ++k) {
        const auto c = static_cast<viewer::Channel>(k);
        if (topic == viewer::Info(c).topic) {
          channels_.emplace(next_.channel_id, c);
          channel = c;
          viewer_message = true;
        }
      }
    } else {
      channel = ch->second;
    }
    if (!viewer_message) continue;
    // Nanoseconds to microseconds: 5,000,000 becomes 5000.
    server_.Publish(channel, next_.log_time / 1000, next_.data);
    ++sent_;
  }
}

}  // namespace pellox

#include <QCoreApplication>
#include <cstdio>

namespace pellox {

int ServeLive(const std::string& path, const QString& address, quint16 port, double rate,
              bool quiet) {
  // QCoreApplication keeps references to argc and argv, so both must live as long as app.
  int argc = 1;
  char name[] = "pellox-replay";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  LiveReplay live(rate);
  std::string error;
  if (!live.Open(path, address, port, &error)) {
    std::fprintf(stderr, "pellox-replay: %s\n", error.c_str());
    return 2;
  }
  LiveServer& server = live.Server();
  std::fprintf(stderr,
               "pellox-replay: serving ws://%s:%u (subprotocol %s); the play starts when a client "
               "subscribes\n",
               server.Address().toUtf8().constData(), server.Port(), kLiveSubprotocol);
  std::fflush(stderr);
  if (!quiet)
    QObject::connect(&server, &LiveServer::StatusChanged, [](const QString& text) {
      std::fprintf(stderr, "pellox-replay: %s\n", text.toUtf8().constData());
    });
  // At the end: until every client has what it was sent, or 10 s.
  QTimer drain;
  QElapsedTimer since_end;
  // The lambdas capture locals by reference, which holds because app.exec() returns before those
  // locals go.
  QObject::connect(&live, &LiveReplay::Finished, [&] {
    since_end.start();
    drain.start(20);
  });
  QObject::connect(&drain, &QTimer::timeout, [&] {
    // Looked at every 20 ms; after 3000 ms a client that is still behind no longer delays the end.
    if (server.Waiting() > 0 && since_end.elapsed() < 3000) return;
    drain.stop();
    std::fprintf(stderr,
                 "pellox-replay: %ld messages served; %llu scans dropped for slow clients, %llu "
                 "clients closed as too slow\n",
                 live.Sent(), static_cast<unsigned long long>(server.Dropped()),
                 static_cast<unsigned long long>(server.ClosedSlow()));
    // The clients get the close frame, then the program ends.
    server.Stop();
    // Quitting at once would end the event loop before the close frames could go out.
    QTimer::singleShot(200, &app, &QCoreApplication::quit);
  });
  app.exec();
  // Damage also ends the play through Finished, so only the exit status tells it from a whole
  // recording.
  if (!live.Damage().empty()) {
    std::fprintf(stderr, "pellox-replay: stopped at damage: %s\n", live.Damage().c_str());
    return 1;
  }
  return 0;
}

}  // namespace pellox
