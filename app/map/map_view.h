#pragma once
// The map drawn with QPainter: grid, beacons, paths, robot glyph, uncertainty, destination and
// the rays of the last correction, in the world frame with equal scale on both axes. The paths
// live in a cached image that each cycle extends by one segment; a cycle repaints only the
// small region that changed, so its cost does not grow with the path.
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QRegion>
#include <QWidget>

#include "map_model/map_model.h"

namespace pellox {

// Centre and scale of the view.
struct MapViewState {
  double cx = 0, cy = 0;  // m, world point at the widget's centre
  double scale = 100;     // pixels per metre
};

class MapView : public QWidget {
  Q_OBJECT
 public:
  explicit MapView(QWidget* parent = nullptr);

  MapModel& Model() { return model_; }
  // One control cycle's record: the model takes it and the changed region is repainted.
  void OnRecord(const CycleRecord& r);
  void SetBeacons(const std::array<TPos, NBEACONS + 1>& beacons);
  void SetDestination(bool shown, double x, double y, double theta);
  // The localization's status in the map's top-left corner ("tracking", "lost", ...);
  // `alarm` draws it in red.
  void SetLocalization(const QString& status, bool alarm);

  void Fit();        // beacons, paths, pose and destination in view
  void ClearPath();  // forget both paths
  MapViewState View() const { return view_; }
  void SetView(const MapViewState& v);
  bool SavePng(const QString& path);  // the map as shown

  QPointF ToScreen(double x, double y) const;
  QPointF ToWorld(QPointF p) const;

  QSize sizeHint() const override { return {640, 480}; }

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  void RebuildCache();                                     // the whole background and both paths
  QRect ExtendPath(const PathBuffer& p, const QColor& c);  // newest segment into the cache
  void DrawOverlay(QPainter& p) const;  // pose, ellipse, wedge, rays, destination
  // A robot's triangle at (x, y) m heading `th` rad, outlined or filled.
  void DrawGlyph(QPainter& p, double x, double y, double th, const QColor& c, bool filled) const;
  void DrawDestination(QPainter& p) const;
  void DrawRays(QPainter& p) const;                               // of the last correction
  void DrawUncertainty(QPainter& p, const CycleRecord& s) const;  // heading wedge, ellipse
  QRegion PoseRegion() const;  // screen region of the pose, its uncertainty and the true pose
  QRegion RaysRegion() const;  // screen region of the last correction's rays
  void DrawGrid(QPainter& p) const;
  void DrawPath(QPainter& p, const PathBuffer& path, const QColor& c) const;

  MapModel model_;
  MapViewState view_;
  QImage cache_;
  bool cache_dirty_ = true;
  QRegion last_pose_, last_rays_;  // as painted last
  bool dragging_ = false;
  QPoint drag_from_;
  QString loc_status_;
  bool loc_alarm_ = false;
  QRect StatusRect() const;
};

}  // namespace pellox
