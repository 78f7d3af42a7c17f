/*
 * Turns a run's settings into what the memory console answers, and reads them back with the
 * console's current switches. Applied settings take the overrides first, so BoxText and the
 * console's boxes agree. The simulation and log switches have their own setters and stay out of
 * that copy.
 */
#include "session/memory_front_end.h"

namespace pellox {

namespace {

// The manual profile's boxes as the console's Box enumeration orders them.
const char* const kBoxNames[] = {"Ed_VlinManual",  "Ed_OmegaManual",  "Edit_time",
                                 "Ed_VlinManual1", "Ed_OmegaManual1", "Edit_time1"};
// Catches a missing or extra name, not a wrong order.
static_assert(std::size(kBoxNames) == static_cast<size_t>(Box::kCount));

}  // namespace

MemoryFrontEnd::MemoryFrontEnd(const RunSettings& settings) {
  ApplySettings(settings);
  SetSimulation(settings.switches[static_cast<size_t>(Switch::CB_Simulation)]);
  SetLogToFile(settings.switches[static_cast<size_t>(Switch::Cb_LogToFile)]);
}

// The two switch setters change the console alone, so its switches replace the stored ones.
RunSettings MemoryFrontEnd::Settings() const {
  RunSettings s = settings_;
  for (int i = 0; i < static_cast<int>(Switch::kCount); ++i)
    s.switches[static_cast<size_t>(i)] = con_.Checked(static_cast<Switch>(i));
  return s;
}

void MemoryFrontEnd::ApplySettings(const RunSettings& s) {
  settings_ = s;
  for (const auto& [name, text] : overrides) settings_.Set(name, text, nullptr);
  for (int i = 0; i < static_cast<int>(Box::kCount); ++i)
    con_.Set(static_cast<Box>(i), settings_.Text(kBoxNames[i]));
  for (int i = 0; i < static_cast<int>(Switch::kCount); ++i) {
    const auto sw = static_cast<Switch>(i);
    // Both keep their console state here; the constructor sets them right afterwards.
    if (sw == Switch::CB_Simulation || sw == Switch::Cb_LogToFile) continue;  // own events
    con_.Set(sw, settings_.switches[static_cast<size_t>(i)]);
  }
  con_.SetControlMode(settings_.control_mode);
  // Cells go column first: pini[1][2] lands in column 2, row 1.
  GridAccess& pini = con_.Grid(GridId::StringGrid_Pini);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) pini.SetCell(c, r, settings_.pini[r][c]);
}

void MemoryFrontEnd::SetSimulation(bool on) { con_.Set(Switch::CB_Simulation, on); }

void MemoryFrontEnd::SetLogToFile(bool on) { con_.Set(Switch::Cb_LogToFile, on); }

}  // namespace pellox
