// The control cycle driven by fuzzed parameter texts and fuzzed odometry: the settings are
// read as at start-up, the estimator is reset from its boxes and the initial covariance grid,
// and then cycles run, in simulation or on the "robot", with beacon corrections.
//
// Input: for every box and grid cell a choice (its first-run text, a number from a list of
// awkward ones, a number built from two bytes, or a raw text), the switches and the control
// mode, then per cycle the wheel movements and the beacon measurements waiting.
// Invariants, after every cycle whether it raised an error or not (the window reports the
// error and goes on):
//   - Xr, CovP and XSimul hold finite numbers, and so do the applied speeds and the cycle's
//     record (pose, covariance, speeds, wheel speeds);
//   - no display shows "Nan" or "Inf";
//   - every byte to the board is a whole frame: "L" and "R" with a magnitude of at most
//     4095 and the direction flag, in pairs, or "S0000".
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "common/memory_console.h"
#include "common/numtext.h"
#include "settings/parameters.h"
#include "control/robot_core.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "motors/frames.h"
#include "tests/control/first_run_boxes.h"

namespace pellox {
namespace {

std::string Choose(fuzz::FuzzInput& in, const std::string& usual) {
  static const char* kAwkward[] = {"0",      "-0",     "1",     "-1",    "0.5",    "1e308",
                                   "-1e308", "1e-308", "4095",  "4096",  "1e9",    "90",
                                   "360",    "-360",   "1e-12", "0.001", "100000", "-4096.5"};
  switch (in.Byte() % 4) {
    case 0:
      return usual;
    case 1:
      return in.Pick(kAwkward);
    case 2:
      return FloatToStr(static_cast<int16_t>(in.U16()) / 64.0);
    default:
      return in.Text(12);
  }
}

bool Finite(const TDMatrix& m) {
  for (int r = 0; r < m.NumRows(); ++r)
    for (int c = 0; c < m.NumCols(); ++c)
      if (!std::isfinite(m.GetV(r, c))) return false;
  return true;
}

// "L"/"R"/"S" and four upper-case hex digits; L/R magnitudes within 12 bits.
void CheckMotorBytes(const std::string& bytes) {
  FUZZ_CHECK(bytes.size() == 5, "a write of %zu bytes to the board: %s", bytes.size(),
             bytes.c_str());
  FUZZ_CHECK(bytes[0] == 'L' || bytes[0] == 'R' || bytes == "S0000", "frame %s", bytes.c_str());
  int32_t value = 0;
  for (size_t i = 1; i < 5; ++i) {
    const char c = bytes[i];
    FUZZ_CHECK(IsHexDigit(c), "frame %s", bytes.c_str());
    value = value * 16 + (c <= '9' ? c - '0' : c - 'A' + 10);
  }
  FUZZ_CHECK(value < 2 * kWheelFlag, "frame %s beyond magnitude and flag", bytes.c_str());
}

}  // namespace
}  // namespace pellox

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pellox;
  fuzz::FuzzInput in(data, size);
  static const std::map<std::string, std::string> kUsual = testing::FirstRunBoxes();
  std::map<std::string, std::string> boxes;
  for (const settings::Setting* row : settings::ParameterRows()) {
    const auto usual = kUsual.find(row->name);
    boxes[row->name] = Choose(in, usual == kUsual.end() ? "0" : usual->second);
  }
  // Beacons where a simulated robot from the origin sees them.
  static const char* kBeacons[] = {"Beacon1_X", "2", "Beacon1_Y", "0",  "Beacon2_X", "0",
                                   "Beacon2_Y", "2", "Beacon3_X", "-2", "Beacon3_Y", "-1"};
  for (int i = 0; i < 12; i += 2)
    if (in.Bool()) boxes[kBeacons[i]] = kBeacons[i + 1];

  TState st;
  MemoryConsole con{{.transcript = true}};
  con.Set(Box::Ed_VlinManual, Choose(in, "2"));
  con.Set(Box::Ed_OmegaManual, Choose(in, "0"));
  con.Set(Box::Edit_time, Choose(in, "1"));
  con.Set(Box::Ed_VlinManual1, Choose(in, "0"));
  con.Set(Box::Ed_OmegaManual1, Choose(in, "0.25"));
  con.Set(Box::Edit_time1, Choose(in, "1"));
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      con.Grid(GridId::StringGrid_Pini).SetCell(c, r, Choose(in, r == c ? "0.01" : "0"));
  const ResetTexts reset{Choose(in, "0"),      Choose(in, "0"),     Choose(in, "0"),
                         Choose(in, "0.0001"), Choose(in, "0.001"), Choose(in, "0.1"),
                         Choose(in, "0.05")};
  const uint8_t switches = in.Byte();
  const bool simulation = switches & 1;
  con.Set(Switch::CB_Simulation, simulation);
  con.Set(Switch::CB_Slippage, switches & 2);
  con.Set(Switch::CB_UseLast, switches & 4);
  con.Set(Switch::Cb_LogToFile, switches & 8);
  con.SetControlMode((switches & 16) ? 1 : 0);

  RobotCore core(st, con);
  core.SetUpEstimator();
  try {
    ReadSettings(st, [&](const char* box) { return boxes[box]; });
  } catch (const std::exception&) {
    // The window reports it; the parameters read so far stay, the rest keep theirs.
  }
  try {
    core.ResetEstimator(reset);
  } catch (const std::exception&) {
  }
  st.Do_Control = !simulation;
  core.BeginMotion();

  auto check = [&](int cycle) {
    FUZZ_CHECK(Finite(st.Xr), "cycle %d: Xr not finite", cycle);
    FUZZ_CHECK(Finite(st.CovP), "cycle %d: CovP not finite", cycle);
    FUZZ_CHECK(Finite(st.XSimul), "cycle %d: XSimul not finite", cycle);
    FUZZ_CHECK(std::isfinite(st.Vlin_Prev) && std::isfinite(st.Omega_Prev),
               "cycle %d: applied speeds not finite", cycle);
    for (const auto& [display, text] : con.Kept().shows) {
      FUZZ_CHECK(text.find("Nan") == std::string::npos && text.find("Inf") == std::string::npos &&
                     text.find("NAN") == std::string::npos && text.find("INF") == std::string::npos,
                 "cycle %d: %s shows %s", cycle, Name(display), text.c_str());
    }
    con.Kept().shows.clear();
    for (const std::string& bytes : con.Kept().motors) CheckMotorBytes(bytes);
    con.Kept().motors.clear();
  };
  check(0);
  for (int cycle = 1; cycle <= 200 && !in.Empty(); ++cycle) {
    if (!simulation) {
      st.OdoLeft = static_cast<int16_t>(in.U16()) / (in.Bool() ? 1 : 256);
      st.OdoRight = static_cast<int16_t>(in.U16()) / (in.Bool() ? 1 : 256);
    }
    if (in.Byte() % 4 == 0) {  // the scan processing found beacons
      st.Do_Update = true;
      for (int b = 1; b <= NBEACONS; ++b) {
        TClusterPos& c = st.BeaconCluster[b];
        c.N = in.Byte() % 3;
        c.Dist = in.U16() / 8192.0;
        c.Ang = static_cast<int16_t>(in.U16()) / 8192.0;
      }
    }
    try {
      const CycleRecord rec = core.ControlLoop();
      bool finite = std::isfinite(rec.Time) && std::isfinite(rec.Vlin) &&
                    std::isfinite(rec.Omega) && std::isfinite(rec.VelLeft) &&
                    std::isfinite(rec.VelRight);
      for (double v : rec.Xr) finite = finite && std::isfinite(v);
      for (double v : rec.CovP) finite = finite && std::isfinite(v);
      FUZZ_CHECK(finite, "cycle %d: its record holds a number that is not finite", cycle);
    } catch (const std::exception&) {
      // Reported by the window; the next cycle runs.
    }
    check(cycle);
  }
  core.EndMotion(!simulation);
  check(-1);
  return 0;
}
