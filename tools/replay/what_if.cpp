/*
 * Replays one recording twice, first unchanged and then with changed settings, and reports how the
 * two runs differ as a text table or a JSON object. Open has to come before Run: it keeps the path
 * and the settings and collects the truth poses, sorted by time, that Run looks up for each cycle.
 * The unchanged pass goes first because the second compares its wheel commands with the ones
 * stored there. During a pass counts and sums are gathered; means and RMS values are worked out
 * from them when the results are written.
 */
#include "tools/replay/what_if.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "common/geometry.h"
#include "settings/parameters.h"
#include "control/robot_core.h"
#include "localization/estimator.h"
#include "record/events.h"
#include "record/mcap.h"
#include "record/recorder.h"
#include "tools/replay/replayer.h"

namespace pellox {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// NaN for an empty whole keeps "no samples" apart from a real 0. It passes through the square
// roots of the RMS figures and ends as "-" in the table.
double Share(double part, double whole) { return whole > 0 ? part / whole : kNaN; }

// The settings changed on the command line take effect where the recording starts, as if
// they had been typed before it: the parameters the cycle reads, the scanner's, and the
// filter's noise (Reset's variances) while the estimate and its covariance stay as recorded.
void ApplyChanged(Session& session, MemoryFrontEnd& front) {
  TState& st = session.State();
  ReadSettings(st, [&front](const char* box) { return front.BoxText(box); });
  session.LoadLidarParams();
  // These have to be copies: st refers to the live state, and the reset below is given the initial
  // pose texts. Without putting the copies back, the estimate would leave the recorded path at
  // each operator event.
  const TDMatrix Xr = st.Xr, Xr_Last = st.Xr_Last, XSimul = st.XSimul, CovP = st.CovP;
  session.Core().ResetEstimator(ResetTexts{front.BoxText("Edit_Xini"), front.BoxText("Edit_Yini"),
                                           front.BoxText("Edit_Thetaini"), front.BoxText("Edit_Qd"),
                                           front.BoxText("Edit_Qang"), front.BoxText("Edit_Rd"),
                                           front.BoxText("Edit_Rang")});
  st.Xr = Xr;
  st.Xr_Last = Xr_Last;
  st.XSimul = XSimul;
  st.CovP = CovP;
}

}  // namespace

// A null truth leaves the error sums and truth_cycles untouched, so cycles before the first truth
// count for the corrections but not for the errors.
void RunFigures::Add(const CycleRecord& r, const std::array<double, 3>* truth) {
  ++cycles;
  accepted += r.NB;
  rejected += r.Rejected;
  for (int i = 1; i <= NBEACONS; ++i) {
    const BeaconSighting& b = r.Beacons[static_cast<size_t>(i)];
    // A single NaN or infinite value would spoil nis_sum for the rest of the run, so it is left
    // out of the count as well.
    if (!b.Fused || !std::isfinite(b.Nis)) continue;
    ++nis_count;
    nis_sum += b.Nis;
    if (b.Nis <= kChi2Dof2P95) ++nis_inside;
  }
  if (truth) {
    const double d = Dist((*truth)[0] - r.Xr[0], (*truth)[1] - r.Xr[1]);
    // The difference is wrapped because headings of 3.1 and -3.1 rad are about 0.08 rad apart, not
    // 6.2.
    const double a = NormalizeAngle(r.Xr[2] - (*truth)[2]);
    ++truth_cycles;
    position_sq += d * d;
    heading_sq += a * a;
    position_max = std::max(position_max, d);
  }
}

double RunFigures::NisMean() const { return Share(nis_sum, static_cast<double>(nis_count)); }
double RunFigures::NisInside() const {
  return Share(static_cast<double>(nis_inside), static_cast<double>(nis_count));
}
double RunFigures::PositionRms() const {
  // Errors of 0.03 m and 0.04 m sum to 0.0025 m² over two cycles, which gives sqrt(0.00125), about
  // 0.035 m.
  return std::sqrt(Share(position_sq, static_cast<double>(truth_cycles)));
}
double RunFigures::HeadingRms() const {
  return std::sqrt(Share(heading_sq, static_cast<double>(truth_cycles)));
}
double CommandFigures::Rms() const {
  // Each cycle adds two squares, one per wheel, hence the 2: a single cycle with differences of 3
  // and 4 gives sqrt(25 / 2), about 3.54.
  return std::sqrt(Share(sum_sq, 2.0 * static_cast<double>(cycles)));
}

bool WhatIf::Open(const std::string& path, std::vector<std::pair<std::string, std::string>> sets,
                  std::string* error) {
  path_ = path;
  sets_ = std::move(sets);
  // The settings are tried on a scratch object, so one that Set refuses is reported before the
  // recording is read. Run uses the pairs in sets_, not this object.
  RunSettings check = RunSettings::FirstRun();
  for (const auto& [name, text] : sets_)
    if (!check.Set(name, text, error)) {
      if (error) *error = "--set: " + *error;
      return false;
    }
  // One pass over the recording first: a simulation recording is refused before anything is
  // written, and the truth is read.
  mcap::Reader reader;
  if (!reader.Open(path, error)) return false;
  if (reader.Profile() != kProfile) {
    if (error) *error = path + " is an MCAP file but not a Pellox recording";
    return false;
  }
  const std::string refusal =
      path +
      " is a simulation recording: its robot moves by the commands, so a run with other "
      "settings is a new simulation; use pellox-sim --set NAME=VALUE";
  mcap::Message m;
  // The loop also ends at damage, which does not make Open fail: Run replays up to that point and
  // reports it in the result.
  while (reader.Next(m)) {
    const std::string& topic = reader.Channels().at(m.channel_id).topic;
    if (topic == kTopicControlTick) {
      if (error) *error = refusal;
      return false;
    }
    if (topic == kTopicEvents) {
      events::Event e;
      if (!events::Decode(m.data, &e, nullptr)) continue;  // the replay says where it is damaged
      // A recording start counts only if motion was already on in simulation. If motion was off, a
      // later start in simulation is what gets the recording refused.
      const bool sim_motion = (e.kind == events::Kind::kRecordStart && e.motion && e.simulation) ||
                              (e.kind == events::Kind::kStartMotion && e.simulation);
      if (sim_motion) {
        if (error) *error = refusal;
        return false;
      }
    } else if (topic == kTopicTruth) {
      json::Value v;
      // A truth message that cannot be parsed, or lacks one of its four numbers, is skipped; the
      // cycles near it fall back on the truth before it.
      if (!json::Parse(m.data, &v) || !v.is_object()) continue;
      const json::Value *t = json::Find(v, "time"), *x = json::Find(v, "x"),
                        *y = json::Find(v, "y"), *th = json::Find(v, "theta");
      if (!t || !x || !y || !th || !t->is_number() || !x->is_number() || !y->is_number() ||
          !th->is_number())
        continue;
      truth_.push_back({json::Number(*t), {json::Number(*x), json::Number(*y), json::Number(*th)}});
    }
  }
  // TruthAt's binary search needs this order. The sort is stable so that, of several truths with
  // the same time, the one recorded last is found.
  std::stable_sort(truth_.begin(), truth_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return true;
}

// The slack of 1e-9 s lets a truth match when rounding puts its time just above the cycle's. With
// truths at 0.10 and 0.20 s, a cycle at 0.15 gets the first and one at 0.20 the second. The
// pointer leads into truth_ and is null before the first entry.
const std::array<double, 3>* WhatIf::TruthAt(double time) const {
  // The last truth at or before the cycle's time (the emulated robot's is recorded right
  // after the cycle, with its time).
  auto it = std::upper_bound(truth_.begin(), truth_.end(), time + 1e-9,
                             [](double t, const auto& p) { return t < p.first; });
  if (it == truth_.begin()) return nullptr;
  return &std::prev(it)->second;
}

WhatIfResult WhatIf::Run(const std::function<void(const std::string&)>& trajectory) {
  WhatIfResult out;
  out.has_truth = !truth_.empty();
  std::vector<std::array<double, 2>> recorded_commands;

  // Each pass builds its own Replayer, so no session state carries over from the unchanged run to
  // the changed one.
  const auto run = [&](bool changed, RunFigures& figures) {
    Replayer replay;
    std::string error;
    if (!replay.Open(path_, &error)) {
      out.damage = error;
      return;
    }
    MemoryFrontEnd& front = replay.Front();
    front.Console().KeepDisplays(false);
    if (changed) {
      // Set before the first Step, so the overrides are in place when the recording's first event
      // is replayed.
      front.overrides = sets_;
      replay.on_trajectory = trajectory;
    }
    size_t cycle = 0;
    front.on_cycle = [&](const CycleRecord& r) {
      figures.Add(r, out.has_truth ? TruthAt(r.Time) : nullptr);
      const std::array<double, 2> wheels{r.VelLeft, r.VelRight};
      if (!changed) {
        // The position in this list is the cycle's number, by which the changed pass finds its
        // counterpart. Cycles beyond the end of the list are not compared.
        recorded_commands.push_back(wheels);
      } else if (cycle < recorded_commands.size()) {
        const auto& was = recorded_commands[cycle];
        const double dl = wheels[0] - was[0], dr = wheels[1] - was[1];
        ++out.commands.cycles;
        if (dl != 0 || dr != 0) ++out.commands.differing;
        // Wheel differences of -3 and 2 raise the maximum to at least 3 and add 13 to sum_sq,
        // while the cycle counts once as differing.
        out.commands.max_abs = std::max({out.commands.max_abs, std::abs(dl), std::abs(dr)});
        out.commands.sum_sq += dl * dl + dr * dr;
      }
      ++cycle;
    };
    bool event = false;
    // on_message runs before the message is fed, so after Step returns the flag tells whether the
    // message just replayed was an operator event.
    replay.on_message = [&event](uint64_t, const std::string& topic) {
      event = topic == kTopicEvents;
    };
    while (replay.Step()) {
      // After each operator event (the recording's start restores the recorded state):
      // the changed settings hold.
      if (changed && event && !sets_.empty()) {
        // A setting that makes the core throw is counted as an error and the replay goes on; the
        // table and the JSON show the last message.
        try {
          ApplyChanged(replay.Session(), front);
        } catch (const std::exception& e) {
          ++out.errors;
          out.last_error = e.what();
        }
      }
    }
    if (changed) {
      // Added to the exceptions counted above, not assigned, so both kinds appear in the total.
      out.errors += replay.Session().Errors();
      if (replay.Session().Errors() > 0) out.last_error = replay.Session().LastError();
    }
    // Read here because the session ends with this pass's Replayer.
    figures.losses = replay.Session().Watch().Losses();
    figures.recoveries = replay.Session().Watch().Recoveries();
    out.damage = replay.Damage();
  };
  run(false, out.recorded);
  run(true, out.rerun);
  return out;
}

}  // namespace pellox

namespace pellox {

namespace {

// The scale converts units for display: a share of 0.953 with one decimal and scale 100 prints as
// 95.3.
std::string Fixed(double v, int decimals, double scale = 1) {
  if (!std::isfinite(v)) return "-";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v * scale);
  return buf;
}

json::Value Figures(const RunFigures& f, bool truth) {
  json::Value v = {{"cycles", f.cycles},
                   {"corrections_accepted", f.accepted},
                   {"corrections_rejected", f.rejected},
                   {"nis_mean", f.NisMean()},
                   {"nis_within_chi2_95", f.NisInside()},
                   {"losses", f.losses},
                   {"recoveries", f.recoveries}};
  // Without truth position_max is still 0, which would read as a perfect estimate; NaN marks it as
  // absent.
  v["position_error_rms_m"] = truth ? f.PositionRms() : kNaN;
  v["position_error_max_m"] = truth ? f.position_max : kNaN;
  v["heading_error_rms_rad"] = truth ? f.HeadingRms() : kNaN;
  return v;
}

}  // namespace

std::string WhatIfTable(const WhatIfResult& r,
                        const std::vector<std::pair<std::string, std::string>>& sets) {
  std::string out = "settings changed:";
  if (sets.empty()) out += " none";
  for (const auto& [name, text] : sets) out += " " + name + "=" + text;
  out += "\n";
  char line[160];
  const auto row = [&](const char* what, const std::string& a, const std::string& b) {
    std::snprintf(line, sizeof line, "%-40s %12s %12s\n", what, a.c_str(), b.c_str());
    out += line;
  };
  const RunFigures &a = r.recorded, &b = r.rerun;
  row("", "recorded", "re-run");
  row("cycles", std::to_string(a.cycles), std::to_string(b.cycles));
  row("corrections accepted", std::to_string(a.accepted), std::to_string(b.accepted));
  row("corrections rejected", std::to_string(a.rejected), std::to_string(b.rejected));
  row("NIS mean (2 expected)", Fixed(a.NisMean(), 2), Fixed(b.NisMean(), 2));
  // The label is an argument for %s, not part of the format, so its percent sign needs no
  // doubling.
  row("NIS within the chi-square 95 % bound, %", Fixed(a.NisInside(), 1, 100),
      Fixed(b.NisInside(), 1, 100));
  row("localization lost (times)", std::to_string(a.losses), std::to_string(b.losses));
  row("found again (times)", std::to_string(a.recoveries), std::to_string(b.recoveries));
  if (r.has_truth) {
    row("position error RMS, m", Fixed(a.PositionRms(), 4), Fixed(b.PositionRms(), 4));
    row("position error max, m", Fixed(a.position_max, 4), Fixed(b.position_max, 4));
    // Shown in degrees here, while the JSON keeps radians.
    row("heading error RMS, deg", Fixed(a.HeadingRms(), 2, kRadToDeg),
        Fixed(b.HeadingRms(), 2, kRadToDeg));
  } else {
    out += "estimate error: the recording carries no truth\n";
  }
  // The strings from Fixed are temporaries that last until this statement ends, so their c_str()
  // pointers hold for the call.
  std::snprintf(line, sizeof line,
                "wheel commands (sent nowhere): %ld of %ld cycles differ from the recorded run, "
                "by at most %s ticks/cycle (RMS %s)\n",
                r.commands.differing, r.commands.cycles, Fixed(r.commands.max_abs, 2).c_str(),
                Fixed(r.commands.Rms(), 3).c_str());
  out += line;
  if (r.errors > 0)
    out += "the core reported " + std::to_string(r.errors) +
           " error(s) in the re-run, the last: " + r.last_error + "\n";
  return out;
}

std::string WhatIfJson(const std::string& recording, const WhatIfResult& r,
                       const std::vector<std::pair<std::string, std::string>>& sets) {
  // Made an object explicitly so that no settings gives {} and not null. A name given twice keeps
  // its later text here, whereas the table lists both.
  json::Value changed = json::Value::object();
  for (const auto& [name, text] : sets) changed[name] = text;
  return json::Dump({{"recording", recording},
                     {"settings", std::move(changed)},
                     {"truth", r.has_truth},
                     {"recorded", Figures(r.recorded, r.has_truth)},
                     {"rerun", Figures(r.rerun, r.has_truth)},
                     {"commands",
                      {{"cycles", r.commands.cycles},
                       {"differing", r.commands.differing},
                       {"max_abs_ticks_per_cycle", r.commands.max_abs},
                       {"rms_ticks_per_cycle", r.commands.Rms()}}},
                     {"errors", r.errors},
                     {"last_error", r.last_error},
                     {"damage", r.damage}}) +
         "\n";
}

}  // namespace pellox
