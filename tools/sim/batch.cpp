#include "tools/sim/batch.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "common/geometry.h"
#include "common/numtext.h"
#include "lidar/lidar_link.h"
#include "record/recorder.h"
#include "session/memory_front_end.h"
#include "session/session.h"
#include "tools/devices/emulated_robot.h"
#include "tools/devices/options.h"

namespace pellox {

namespace {

CycleStats StatsOf(const CycleRecord& r) {
  CycleStats s;
  s.record = r;
  const double ex = r.Xr[0] - r.XSimul[0];
  const double ey = r.Xr[1] - r.XSimul[1];
  s.error = std::sqrt(ex * ex + ey * ey);
  // Position block of CovP: [[a, b], [b, d]] (the filter keeps it symmetric to rounding).
  const double a = r.CovP[0], b = 0.5 * (r.CovP[1] + r.CovP[3]), d = r.CovP[4];
  const double det = a * d - b * b;
  if (det > 0 && std::isfinite(det)) s.nees = (d * ex * ex - 2 * b * ex * ey + a * ey * ey) / det;
  return s;
}

}  // namespace

namespace {

// What a run gathers cycle by cycle, whichever robot it drives.
class RunTally {
 public:
  RunTally(const RunOptions& o, RunResult& out) : o_(o), out_(out) {}

  // A cycle that ran to its end, with the true pose at its moment; true when the go-to-pose
  // machine is back in "Stop".
  bool Add(CycleRecord r, const std::array<double, 3>& truth) {
    r.XSimul = truth;
    last_ = r;
    const CycleStats s = StatsOf(r);
    sum_sq_ += s.error * s.error;
    if (s.nees > 0) {
      sum_nees_ += s.nees;
      ++nees_count_;
    }
    ++out_.good_cycles;
    out_.corrections += r.NB;
    out_.rejected += r.Rejected;
    if (o_.keep_records) out_.cycle_stats.push_back(s);
    if (o_.settings.control_mode != 0 && r.State == STOP) out_.stopped = true;
    return out_.stopped;
  }

  void SetSimulatedTime(double s) { out_.simulated_time = s; }
  void SetWorld(const devices::DrawnWorld& w) { out_.world = w; }
  void SetPushFound(double s) { out_.push_found_s = s; }
  bool Abandoned() const { return out_.abandoned; }

  void Finish(const Session& session, const std::array<double, 3>& truth, const TState& st,
              double now_s) {
    out_.cycles = session.Cycles();
    out_.simulated_time = st.Time;
    const CycleStats s = StatsOf(last_);
    out_.final_distance = s.error;
    out_.final_heading = std::abs(NormalizeAngle(last_.Xr[2] - last_.XSimul[2]));
    const double n = static_cast<double>(out_.good_cycles);
    out_.rms_error = out_.good_cycles > 0 ? std::sqrt(sum_sq_ / n) : 0;
    out_.mean_nees = nees_count_ > 0 ? sum_nees_ / static_cast<double>(nees_count_) : 0;
    out_.motion_stopped = !session.MotionOn();
    const LocalizationWatch& w = session.Watch();
    out_.losses = w.Losses();
    out_.recoveries = w.Recoveries();
    out_.lost_at_end = w.Lost();
    out_.time_lost = w.TimeLost(now_s);
    out_.truth_to_destination = std::hypot(truth[0] - st.XDest, truth[1] - st.YDest);
    out_.truth_to_destination_heading =
        std::abs(NormalizeAngle(truth[2] - st.ThetaDest * kDegToRad));
  }

 private:
  const RunOptions& o_;
  RunResult& out_;
  CycleRecord last_;
  double sum_sq_ = 0, sum_nees_ = 0;
  long nees_count_ = 0;
};

std::array<double, 3> PoseOf(const TDMatrix& X) {
  return {X.GetV(0, 0), X.GetV(1, 0), X.GetV(2, 0)};
}

void RunSimulated(const RunOptions& o, MemoryConsole& con, Session& session, RunTally& tally) {
  if (!session.StartMotion(/*simulation=*/true)) return;
  // A run ends where the window's would: "Stop" reached, motion switched off by the
  // session (a number out of range), or the time given is over.
  while (session.MotionOn() && session.State().Time < o.max_time - 1e-9 && !tally.Abandoned()) {
    // The tick clock follows the mission time (the watch over the localization reads it).
    con.SetTickMs(static_cast<uint64_t>(std::llround(session.State().Time * 1000)));
    session.Tick();
    if (!session.LastCycleOk()) continue;  // reported; the window's motion goes on too
    if (tally.Add(session.LastRecord(), session.LastRecord().XSimul)) break;
  }
  tally.Finish(session, PoseOf(session.State().XSimul), session.State(), session.State().Time);
}

// The pushes of a run, and when the estimate was found on the truth again after each.
class PushWatch {
 public:
  static constexpr double kAfterPushS = 3;  // s the run goes on after the last push
  static constexpr double kFoundM = 0.05;   // m
  static constexpr double kFoundRad = 5 * kDegToRad;

  explicit PushWatch(const std::vector<devices::Push>& pushes) : pushes_(pushes) {
    found_.assign(pushes_.size(), -1);
    for (const devices::Push& p : pushes_) last_ = std::max(last_, p.t);
  }
  // A cycle at `t` s after motion started, with its estimate and the truth.
  void Cycle(double t, const std::array<double, 3>& est, const std::array<double, 3>& truth) {
    const bool on = std::hypot(est[0] - truth[0], est[1] - truth[1]) < kFoundM &&
                    std::abs(NormalizeAngle(est[2] - truth[2])) < kFoundRad;
    for (size_t i = 0; i < pushes_.size(); ++i) {
      // The cycles of the period the push fell in still show the truth before it.
      if (found_[i] < 0 && t > pushes_[i].t + 0.1 && on) found_[i] = t - pushes_[i].t;
    }
  }
  bool Done(double t) const { return pushes_.empty() || t >= last_ + kAfterPushS; }
  double SlowestFound() const {
    double slowest = 0;
    for (double f : found_) {
      if (f < 0) return -1;
      slowest = std::max(slowest, f);
    }
    return slowest;
  }

 private:
  std::vector<devices::Push> pushes_;
  std::vector<double> found_;
  double last_ = 0;
};

// The window's scanner start ("Start", as the window sends it a second after it opens) and
// the operator's start of motion a moment later, when revolutions are coming in (after the
// scanner's spin-up).
constexpr double kMotionStartS = 0.5;

devices::DeviceOptions DevicesOf(const RunOptions& o, uint32_t seed) {
  devices::DeviceOptions d;
  d.world = WorldOf(o.settings);
  d.realism = o.realism;
  d.pushes = o.pushes;
  d.board = o.board;
  d.scanner = o.scanner;
  d.seed = seed;
  return d;
}

// The next instant something goes on a line; a board fallen silent puts nothing on its own.
devices::LineOutput NextLines(devices::EmulatedRobot& robot, const RunOptions& o) {
  devices::LineOutput out = robot.Step();
  if (o.silence_after >= 0 && out.t >= o.silence_after) out.board.clear();
  return out;
}

// The cycles of the real robot's run as they end: each beside the emulated robot's truth.
class EmulatedCycles {
 public:
  EmulatedCycles(const Session& session, const devices::EmulatedRobot& robot, RunTally& tally,
                 PushWatch& pushes, Recorder* recorder)
      : session_(session), robot_(robot), tally_(tally), pushes_(pushes), recorder_(recorder) {}

  std::array<double, 3> Truth() const {
    const Pose3& p = robot_.Truth();
    return {p(0), p(1), p(2)};
  }

  // After the board's chunk: the cycle it ran, if any; true when the run is over ("Stop"
  // reached and the pushes watched long enough).
  bool Counted() {
    if (session_.Cycles() <= seen_) return false;
    seen_ = session_.Cycles();
    // The emulated robot's true pose beside the estimate (the simulation's own truth is part
    // of its cycle's record).
    if (recorder_) recorder_->Truth(session_.LastRecord().Time, Truth());
    if (!session_.LastCycleOk()) return false;
    const bool stopped = tally_.Add(session_.LastRecord(), Truth());
    // Pushes count from the first wheel frame that moves the robot.
    const double moving = robot_.Board().MotionStart();
    if (moving >= 0) pushes_.Cycle(robot_.Time() - moving, session_.LastRecord().Xr, Truth());
    return stopped && pushes_.Done(moving >= 0 ? robot_.Time() - moving : 0);
  }

 private:
  const Session& session_;
  const devices::EmulatedRobot& robot_;
  RunTally& tally_;
  PushWatch& pushes_;
  Recorder* recorder_;
  long seen_ = 0;
};

void RunEmulated(const RunOptions& o, uint32_t seed, MemoryConsole& con, Session& session,
                 RunTally& tally, Recorder* recorder, uint64_t& now_us) {
  devices::EmulatedRobot robot(DevicesOf(o, seed));
  tally.SetWorld(robot.Drawn());
  const double motion_start = kMotionStartS + robot.Options().scanner.spin_up_s;
  con.on_motors = [&robot](const std::string& b) { robot.ToBoard(b); };
  con.on_lidar = [&robot](const std::string& b) { robot.ToScanner(b); };
  // The run ends with the robot still there: motion off (its stop frame goes to the board),
  // then the lines unhooked, so nothing the session writes later reaches a robot that is gone.
  struct Unhook {
    MemoryConsole& con;
    Session& session;
    ~Unhook() {
      session.StopMotion(StopReason::kOperator);
      con.on_motors = nullptr;
      con.on_lidar = nullptr;
    }
  } unhook{con, session};
  // Pushes: the run goes on past "Stop" until kAfterPushS after the last one, and each
  // push's time until the estimate is back on the truth is measured.
  PushWatch pushes(o.pushes);
  EmulatedCycles cycles(session, robot, tally, pushes, recorder);
  session.SendRawLidar(std::string(kLidarStartScan));
  bool started = false;
  for (;;) {
    const devices::LineOutput out = NextLines(robot, o);
    con.SetTickMs(static_cast<uint64_t>(std::llround(out.t * 1000)));
    now_us = static_cast<uint64_t>(std::llround(out.t * 1e6));
    if (!started && out.t >= motion_start) {
      if (!session.StartMotion(/*simulation=*/false)) return;
      started = true;
    }
    if (started && (!session.MotionOn() || session.State().Time >= o.max_time - 1e-9)) break;
    if (tally.Abandoned()) break;
    // Each port's chunk, then what it queued, as the window's event loop runs them.
    if (!out.board.empty()) session.MotorsRx(out.board);
    while (session.RunQueuedScan()) {
    }
    if (started && cycles.Counted()) break;
    if (!out.scanner.empty()) session.LidarRx(out.scanner);
    while (session.RunQueuedScan()) {
    }
    // The window's poll of the silence watch; every byte here was handed over at once.
    session.CheckSilence({});
  }
  tally.Finish(session, cycles.Truth(), session.State(), robot.Time());
  tally.SetSimulatedTime(robot.Time());
  tally.SetPushFound(pushes.SlowestFound());
}

// The recording of a run (--record): started with the run's first state; false with
// `record_error` set when its file cannot be written.
bool StartRecording(const RunOptions& options, Session& session, Recorder& recorder,
                    RunResult& out) {
  session.SetRecorder(&recorder);
  std::string error;
  if (recorder.Start(options.record, session.RecordStart(true), &error)) return true;
  out.record_error = error.empty() ? "cannot write " + options.record : error;
  session.SetRecorder(nullptr);
  return false;
}

// The recording closed; one that could not be written whole is not left half written.
void FinishRecording(const RunOptions& options, Session& session, Recorder& recorder,
                     RunResult& out) {
  if (!recorder.Stop() && out.record_error.empty())
    out.record_error = "cannot write " + options.record + ": " + recorder.Failure();
  if (!out.record_error.empty()) {
    // A device (/dev/full) is no file of ours to remove.
    std::error_code ec;
    if (std::filesystem::is_regular_file(options.record, ec)) std::remove(options.record.c_str());
  }
  session.SetRecorder(nullptr);
}

}  // namespace

RunResult RunOnce(const RunOptions& options, uint32_t seed) {
  RunResult out;
  out.seed = seed;
  MemoryFrontEnd front(options.settings);
  MemoryConsole& con = front.Console();
  Session session(con, front);
  session.SeedNoise(seed);
  con.KeepDisplays(false);
  if (options.on_trajectory)
    con.on_trajectory = [&out, &options](const std::string& line) {
      if (!out.abandoned && !options.on_trajectory(line)) out.abandoned = true;
    };
  else if (options.keep_trajectory)
    con.on_trajectory = [&out](const std::string& line) { out.trajectory += line; };
  session.StartUp();
  // Lines cost time: only when kept, or recorded (a replay of the recording writes them).
  const bool recording = !options.record.empty();
  front.SetLogToFile(options.keep_trajectory || options.on_trajectory || recording);
  // The recording's clock runs in simulated time: the mission time in simulation, the
  // emulated robot's time otherwise (set as it steps).
  uint64_t now_us = 0;
  const bool emulated = options.robot == RobotKind::kEmulated;
  Recorder recorder([&] {
    if (emulated) return now_us;
    return static_cast<uint64_t>(std::llround(std::max(0.0, session.State().Time) * 1e6));
  });
  if (recording && !StartRecording(options, session, recorder, out)) return out;
  RunTally tally(options, out);
  try {
    if (emulated)
      RunEmulated(options, seed, con, session, tally, recording ? &recorder : nullptr, now_us);
    else
      RunSimulated(options, con, session, tally);
    session.StopMotion(StopReason::kOperator);
  } catch (const std::exception& e) {
    // What the core did not catch (the emulated robot's own checks) ends this run as a
    // failed one; the batch and the other runs go on, and a recording is not kept.
    front.reports.push_back({std::string("the run ended: ") + e.what(), ""});
    if (recording)
      out.record_error = "the run ended before its recording was whole: " + std::string(e.what());
  }
  if (recording) FinishRecording(options, session, recorder, out);
  out.time = session.State().Time;
  out.errors = static_cast<long>(front.reports.size());
  if (!front.reports.empty()) out.last_error = front.reports.back().message;
  return out;
}

devices::WorldConfig WorldOf(const RunSettings& s) {
  devices::WorldConfig w = devices::DefaultWorld();
  devices::ForEachWorldBox(w, [&s](const char* box, double& target, double scale) {
    double v = 0;
    if (TryStrToFloat(s.Text(box), v)) target = v * scale;
  });
  return w;
}

Spread SpreadOf(std::vector<double> v) {
  Spread s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  double sum = 0;
  for (double x : v) sum += x;
  s.mean = sum / static_cast<double>(v.size());
  const auto rank = [&](double q) {
    size_t k = static_cast<size_t>(std::ceil(q * static_cast<double>(v.size())));
    return v[std::clamp<size_t>(k, 1, v.size()) - 1];
  };
  s.p50 = rank(0.5);
  s.p95 = rank(0.95);
  s.max = v.back();
  return s;
}

}  // namespace pellox
