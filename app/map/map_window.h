#pragma once
// The map's own window: the view with "Fit", "Clear path" and "Save PNG..." above it. Its
// size, position and view are kept in config.ini under keys of their own (Map_Geometry,
// Map_View), as texts that an older program leaves alone.
#include <QString>
#include <QWidget>

#include "app/map/map_view.h"

class QPushButton;

namespace pellox {

class MapWindow : public QWidget {
  Q_OBJECT
 public:
  explicit MapWindow(QWidget* owner);

  MapView& View() { return *view_; }

  // "x,y,width,height" and "cx,cy,scale" (m, m, px/m). Restore skips a text that does not
  // hold the right numbers and keeps what it has.
  QString GeometryText() const;
  QString ViewText() const;
  void RestoreGeometry(const QString& text);
  void RestoreView(const QString& text);

 signals:
  void SaveFailed(const QString& path);  // the chosen file could not be written

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void SavePngClicked();

  MapView* view_;
  bool fit_on_show_ = true;  // no stored view: the first showing fits the map
};

}  // namespace pellox
