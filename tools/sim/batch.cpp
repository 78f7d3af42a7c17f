#include "tools/sim/batch.h"

#include <algorithm>
#include <cmath>

#include "common/geometry.h"
#include "session/memory_front_end.h"
#include "session/session.h"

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

RunResult RunOnce(const RunOptions& options, uint32_t seed) {
  RunResult out;
  out.seed = seed;
  MemoryFrontEnd front(options.settings);
  MemoryConsole& con = front.Console();
  Session session(con, front);
  session.SeedNoise(seed);
  con.KeepDisplays(false);
  if (options.keep_trajectory)
    con.on_trajectory = [&out](const std::string& line) { out.trajectory += line; };
  session.StartUp();
  front.SetLogToFile(options.keep_trajectory);  // lines cost time; only when kept
  if (session.StartMotion(/*simulation=*/true)) {
    const bool go_to_pose = options.settings.control_mode != 0;
    double sum_sq = 0;
    double sum_nees = 0;
    long nees_count = 0;
    CycleRecord last;
    // A run ends where the window's would: "Stop" reached, motion switched off by the
    // session (a number out of range), or the time given is over.
    while (session.MotionOn() && session.State().Time < options.max_time - 1e-9) {
      session.Tick();
      if (!session.LastCycleOk()) continue;  // reported; the window's motion goes on too
      const CycleRecord& r = session.LastRecord();
      last = r;
      const CycleStats s = StatsOf(r);
      sum_sq += s.error * s.error;
      if (s.nees > 0) {
        sum_nees += s.nees;
        ++nees_count;
      }
      ++out.good_cycles;
      out.corrections += r.NB;
      out.rejected += r.Rejected;
      if (options.keep_records) out.cycle_stats.push_back(s);
      if (go_to_pose && r.State == STOP) {
        out.stopped = true;
        break;
      }
    }
    out.cycles = session.Cycles();
    const CycleStats s = StatsOf(last);
    out.final_distance = s.error;
    out.final_heading = std::abs(NormalizeAngle(last.Xr[2] - last.XSimul[2]));
    out.rms_error =
        out.good_cycles > 0 ? std::sqrt(sum_sq / static_cast<double>(out.good_cycles)) : 0;
    out.mean_nees = nees_count > 0 ? sum_nees / static_cast<double>(nees_count) : 0;
    out.motion_stopped = !session.MotionOn();
    session.StopMotion(StopReason::kOperator);
  }
  out.time = session.State().Time;
  out.errors = static_cast<long>(front.reports.size());
  if (!front.reports.empty()) out.last_error = front.reports.back().message;
  return out;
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
