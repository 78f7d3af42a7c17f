#pragma once
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QThread>
#include <QWidget>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "app/widgets/paint_gate.h"
#include "common/chart_overlay.h"
#include "common/console.h"

// The scan chart of the "LidarScan" page: one line series (the scan) joined in the order given,
// optional circle markers at every point, and axes scaled to the data. The picture is drawn on
// a thread of its own while the chart is on screen; the GUI thread only puts it on screen.
// Limits: one series, no zoom or scroll; non-finite points are kept in the list but not drawn.
class ScanChart : public QWidget {
  Q_OBJECT

 public:
  explicit ScanChart(QWidget* parent = nullptr);
  ~ScanChart() override;

  // Replaces the point list (copied; no heap growth once the buffer has seen the largest scan)
  // and, while the chart is visible, has the new picture drawn; it shows once it is ready.
  void SetPoints(const pellox::ChartPoint* pts, size_t n);
  void Clear();

  // "Show Points": a small filled circle at every point, drawn once per distinct pixel.
  void SetShowPoints(bool on);
  bool ShowPoints() const { return show_points_; }

  int PointCount() const { return static_cast<int>(points_.size()); }
  // Point i of the list; an index outside the list gives (0, 0).
  pellox::ChartPoint Point(int i) const;

  // The beacon overlay (XY view): a cross where each beacon should appear, its gate circle,
  // and the samples assigned to it as filled circles, all in the beacon's colour. Copied;
  // nullptr takes it off. The axes follow the scan only: what lies outside is not drawn.
  void SetBeaconOverlay(const pellox::BeaconOverlay* overlay);
  bool BeaconOverlayShown() const { return beacons_on_; }
  const pellox::BeaconOverlay& BeaconOverlayData() const { return beacons_; }
  // Red, green, blue for beacons 1, 2, 3.
  static QColor BeaconColor(int beacon);

  void SetAxisTitles(const QString& x, const QString& y);
  void SetSeriesColor(const QColor& c);
  QColor SeriesColor() const { return series_color_; }

  // Widget coordinates (logical pixels) of a data point under the current axes, and the plot
  // area inside the axes. Both follow the current points and size.
  QPointF MapToWidget(double x, double y) const;
  QRect PlotRect() const;

  // New points start a picture, and a finished picture goes on screen, through `gate` (while
  // the real robot's control cycle runs: right after a cycle), so neither stands in the way
  // of the board's next report. Without a gate both happen at once.
  void SetPaintGate(pellox::PaintGate* gate) { gate_ = gate; }
  void ShowReadyFrame();

  // The picture on screen shows the current points and settings. A chart that is not visible
  // draws on the GUI thread when painted (a grab, a screenshot), so it is current at once.
  bool FrameCurrent() const { return shown_gen_ == generation_; }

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
  // What one picture is drawn from: a copy, so the drawing needs nothing of the widget.
  struct RenderInput {
    std::vector<pellox::ChartPoint> points;
    Layout layout;
    bool show_points = false;
    bool beacons_on = false;
    pellox::BeaconOverlay beacons;
    QColor series, window;
    QFont font;
    QString x_title, y_title;
    uint64_t generation = 0;
  };
  class Renderer;  // draws a RenderInput into an image (scan_chart.cpp)

  // The points or a setting changed: a new picture is due.
  void Invalidate();
  // Recomputes the data bounds, axes and plot rectangle when anything changed.
  void EnsureLayout() const;
  void FillInput(RenderInput& in) const;
  // Hands the current state to the drawing thread (started on first use).
  void Submit();
  void WorkerLoop();
  void OnFrameReady();  // GUI thread: the drawing thread finished a picture

  std::vector<pellox::ChartPoint> points_;

  bool show_points_ = false;
  bool beacons_on_ = false;
  pellox::BeaconOverlay beacons_;
  QColor series_color_{31, 95, 191};
  QString x_title_, y_title_;

  // Layout cache (recomputed lazily from the points and the size).
  mutable bool layout_dirty_ = true;
  mutable Layout layout_;

  // Pictures: every change makes a new generation; the one on screen is shown_gen_.
  uint64_t generation_ = 1;
  uint64_t submitted_gen_ = 0;
  uint64_t shown_gen_ = 0;
  QImage shown_;
  std::unique_ptr<Renderer> here_;  // draws on the GUI thread while the chart is not visible

  // The drawing thread and its hand-over, guarded by mutex_.
  std::unique_ptr<Renderer> renderer_;
  std::unique_ptr<QThread> worker_;  // a Qt thread: its font caches end with it
  std::mutex mutex_;
  std::condition_variable wake_;
  RenderInput pending_;
  bool has_pending_ = false;
  bool stop_ = false;
  QImage ready_;
  uint64_t ready_gen_ = 0;
  std::atomic<bool> ready_posted_{false};
  pellox::PaintGate* gate_ = nullptr;
};
