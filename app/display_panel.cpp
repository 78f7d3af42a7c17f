#include "app/display_panel.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <algorithm>

namespace pellox {

DisplayPanel::DisplayPanel(QWidget& window, PaintGate& gate) : gate_(gate) {
  for (int i = 0; i < static_cast<int>(Switch::kCount); ++i)
    switches_[i] = window.findChild<QCheckBox*>(Name(static_cast<Switch>(i)));
  for (int i = 0; i < static_cast<int>(Box::kCount); ++i)
    boxes_[i] = window.findChild<QLineEdit*>(Name(static_cast<Box>(i)));
  for (int i = 0; i < static_cast<int>(Display::kCount); ++i) {
    display_edits_[i] = window.findChild<QLineEdit*>(Name(static_cast<Display>(i)));
    display_labels_[i] = window.findChild<QLabel*>(Name(static_cast<Display>(i)));
  }
  // A label whose size may follow its text asks the whole window for a new layout at every
  // change (a few hundred microseconds on the GUI thread, more under load): the displays
  // among the labels get a fixed size, wide enough for any number they show.
  for (QLabel* l : display_labels_) {
    if (!l) continue;
    const QSize hint = l->sizeHint();
    l->setFixedSize(std::max({l->minimumWidth(), hint.width(),
                              l->fontMetrics().horizontalAdvance(QStringLiteral("-0.00000e+000"))}),
                    hint.height());
  }
  grids_.reserve(static_cast<size_t>(GridId::kCount));
  for (int i = 0; i < static_cast<int>(GridId::kCount); ++i)
    grids_.emplace_back(window.findChild<QTableWidget*>(Name(static_cast<GridId>(i))));
  for (TableGrid& g : grids_) deferred_grids_.emplace_back(g);
}

void DisplayPanel::BeginHold(bool cycle) {
  ++hold_;
  cycle_ran_ = cycle_ran_ || cycle;
}

void DisplayPanel::EndHold() {
  if (--hold_ > 0) return;
  const bool cycle = cycle_ran_;
  cycle_ran_ = false;
  if (!gate_.Closed()) {
    ShowDeferred();
    return;
  }
  // Between cycles of the real robot the texts wait in the gate: after a cycle they go on
  // screen in a moment with what waited for it; after a report without a cycle (an "l" frame
  // alone, currents) with the cycle that follows.
  if (AnyDeferred()) PostDeferred();
  if (cycle) gate_.ReleaseSoon();
}

void DisplayPanel::PostDeferred() {
  gate_.Post(&deferred_, [this] { ShowDeferred(); });
}

bool DisplayPanel::DisplaysWait() {
  if (hold_ > 0) return true;  // shown once the wheel commands are out
  if (!gate_.Closed()) return false;
  PostDeferred();  // between cycles of the real robot: shown after the next
  return true;
}

bool DisplayPanel::AnyDeferred() const {
  for (const DeferredGrid& g : deferred_grids_)
    if (!g.Empty()) return true;
  for (bool set : deferred_set_)
    if (set) return true;
  return false;
}

void DisplayPanel::Show(Display d, const std::string& text) {
  if (!DisplaysWait()) {
    ShowNow(d, text);
    return;
  }
  const auto i = static_cast<size_t>(d);
  deferred_[i] = text;
  deferred_set_[i] = true;
}

void DisplayPanel::ShowDeferred() {
  for (DeferredGrid& g : deferred_grids_) g.Apply();
  for (size_t i = 0; i < deferred_.size(); ++i) {
    if (!deferred_set_[i]) continue;
    deferred_set_[i] = false;
    ShowNow(static_cast<Display>(i), deferred_[i]);
  }
}

void DisplayPanel::ShowNow(Display d, const std::string& text) {
  const QString t = QString::fromStdString(text);
  if (QLineEdit* e = display_edits_[static_cast<size_t>(d)]) {
    if (e->text() != t) e->setText(t);
  } else if (QLabel* l = display_labels_[static_cast<size_t>(d)]) {
    if (l->text() != t) l->setText(t);
  }
}

GridAccess& DisplayPanel::Grid(GridId g) {
  // A grid's new cells wait like the displays.
  const auto i = static_cast<size_t>(g);
  return DisplaysWait() ? static_cast<GridAccess&>(deferred_grids_[i]) : grids_[i];
}

}  // namespace pellox
