#pragma once
// The core's switches, boxes, displays and grids on the window's widgets, found once by their
// names. What the core writes while a board report or a control cycle is handled waits for
// its end, and between the real robot's cycles for the paint gate, so that no widget is
// touched between a report and the wheel commands it leads to.
// Limits: the widgets and the gate outlive the panel; one thread.
#include <array>
#include <string>
#include <vector>

#include "app/deferred_grid.h"
#include "app/table_grid.h"
#include "app/widgets/paint_gate.h"
#include "common/console.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QWidget;

namespace pellox {

class DisplayPanel {
 public:
  DisplayPanel(QWidget& window, PaintGate& gate);

  QCheckBox* SwitchBox(Switch s) const { return switches_[static_cast<size_t>(s)]; }
  QLineEdit* BoxEdit(Box b) const { return boxes_[static_cast<size_t>(b)]; }
  const std::array<QCheckBox*, static_cast<size_t>(Switch::kCount)>& Switches() const {
    return switches_;
  }
  const std::array<QLineEdit*, static_cast<size_t>(Box::kCount)>& Boxes() const { return boxes_; }
  // The grid's widget as it stands, never held back (the settings read it).
  TableGrid& Table(GridId g) { return grids_[static_cast<size_t>(g)]; }

  void Show(Display d, const std::string& text);
  GridAccess& Grid(GridId g);

  // While a hold is in force, displays and grids keep what the core writes, and the
  // outermost hold's end shows it (also when the work in between failed). `cycle` says a
  // control cycle ran under it: its end lets the gate release what waited for the cycle.
  void BeginHold(bool cycle);
  void EndHold();
  class Hold {
   public:
    explicit Hold(DisplayPanel& p) : p_(p) { p_.BeginHold(false); }
    ~Hold() { p_.EndHold(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    DisplayPanel& p_;
  };

 private:
  void ShowNow(Display d, const std::string& text);
  void ShowDeferred();
  bool AnyDeferred() const;
  void PostDeferred();  // the kept displays and grids shown when the paint gate releases
  // Whether displays and grids written now wait: under a hold, or between cycles of the real
  // robot (then the gate is asked to show them after the next cycle).
  bool DisplaysWait();

  PaintGate& gate_;
  int hold_ = 0;
  bool cycle_ran_ = false;  // a control cycle ran under the current holds
  std::array<std::string, static_cast<size_t>(Display::kCount)> deferred_;
  std::array<bool, static_cast<size_t>(Display::kCount)> deferred_set_{};
  std::array<QCheckBox*, static_cast<size_t>(Switch::kCount)> switches_{};
  std::array<QLineEdit*, static_cast<size_t>(Box::kCount)> boxes_{};
  std::array<QLineEdit*, static_cast<size_t>(Display::kCount)> display_edits_{};
  std::array<QLabel*, static_cast<size_t>(Display::kCount)> display_labels_{};
  std::vector<TableGrid> grids_;
  std::vector<DeferredGrid> deferred_grids_;  // refer to grids_, which no longer grows
};

}  // namespace pellox
