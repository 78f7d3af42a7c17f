#pragma once
#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/console.h"

// The scan chart of the "LidarScan" page: one line series (the scan) joined in the order given,
// optional circle markers at every point, and axes scaled to the data.
// Limits: one series, no zoom or scroll; non-finite points are kept in the list but not drawn.
class ScanChart : public QWidget {
  Q_OBJECT

 public:
  explicit ScanChart(QWidget* parent = nullptr);

  // Replaces the point list (copied; no heap growth once the buffer has seen the largest scan)
  // and schedules a repaint.
  void SetPoints(const pellox::ChartPoint* pts, size_t n);
  void Clear();

  // "Show Points": a small filled circle at every point, drawn once per distinct pixel.
  void SetShowPoints(bool on);
  bool ShowPoints() const { return show_points_; }

  int PointCount() const { return static_cast<int>(points_.size()); }
  // Point i of the list; an index outside the list gives (0, 0).
  pellox::ChartPoint Point(int i) const;

  void SetAxisTitles(const QString& x, const QString& y);
  void SetSeriesColor(const QColor& c);
  QColor SeriesColor() const { return series_color_; }

  // Widget coordinates (logical pixels) of a data point under the current axes, and the plot
  // area inside the axes. Both follow the current points and size.
  QPointF MapToWidget(double x, double y) const;
  QRect PlotRect() const;

  QSize sizeHint() const override { return {700, 400}; }
  QSize minimumSizeHint() const override { return {160, 120}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // One axis: the range shown and its tick step (ticks at lo, lo + step, ... hi).
  struct Axis {
    double lo = 0;
    double hi = 1;
    double step = 0.2;
    int ticks = 5;  // number of steps from lo to hi
    bool operator==(const Axis&) const = default;
  };
  // Everything the static frame (background, grid, labels) depends on.
  struct Layout {
    QSize size;  // device pixels
    qreal dpr = 1;
    Axis x, y;
    QRect plot;  // device pixels
    bool operator==(const Layout&) const = default;
  };

  void Invalidate();
  // Recomputes the data bounds, axes and plot rectangle when anything changed.
  void EnsureLayout() const;
  void RenderBackground();
  void RenderFrame();
  void DrawPolyline();
  void DrawMarkers();
  void BuildMarkerMask();

  std::vector<pellox::ChartPoint> points_;

  bool show_points_ = false;
  QColor series_color_{31, 95, 191};
  QString x_title_, y_title_;

  // Layout cache (recomputed lazily from the points and the size).
  mutable bool layout_dirty_ = true;
  mutable Layout layout_;

  // Static frame (axes, grid, labels), re-rendered only when the layout changes.
  QImage background_;
  Layout background_layout_;
  bool background_dirty_ = true;

  // Final picture blitted to the widget; re-rendered only when something changed.
  QImage frame_;
  mutable bool frame_dirty_ = true;

  // Per-paint work buffers, preallocated and reused.
  std::vector<QPoint> pixels_;   // distinct consecutive device pixels, in order
  std::vector<uint32_t> stamp_;  // marker already drawn at this pixel in paint no. stamp
  uint32_t stamp_gen_ = 0;
  struct MaskPixel {
    int dx, dy;
    uint32_t alpha;  // 0..256
  };
  std::vector<MaskPixel> marker_mask_;
  qreal marker_mask_dpr_ = 0;
};
