#include "app/chart/scan_chart.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr size_t kScanCapacity = 4096;  // samples in one revolution of the scanner
constexpr double kMarkerRadius = 3.0;   // logical pixels
constexpr double kPadFraction = 0.02;   // room left around the data, per side, before rounding

const QColor kGridColor(228, 228, 228);
const QColor kZeroColor(184, 184, 184);
const QColor kFrameColor(128, 128, 128);
const QColor kTextColor(48, 48, 48);

// 1, 2 or 5 times a power of ten, at least `raw`.
double NiceStep(double raw) {
  if (!(raw > 0) || !std::isfinite(raw)) return 1.0;
  const double base = std::pow(10.0, std::floor(std::log10(raw)));
  if (!(base > 0) || !std::isfinite(base)) return raw;
  const double f = raw / base;
  const double nf = f <= 1.0 ? 1.0 : f <= 2.0 ? 2.0 : f <= 5.0 ? 5.0 : 10.0;
  const double step = nf * base;
  return (step > 0 && std::isfinite(step)) ? step : raw;
}

// Tick text: fixed decimals for ordinary ranges, significant digits otherwise.
QString TickText(double v, double step, double max_abs) {
  if (std::fabs(v) < step * 1e-9) v = 0;
  if (max_abs < 1e7 && step >= 1e-4) {
    const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
    return QString::number(v, 'f', decimals);
  }
  const double ratio = max_abs / step;
  int prec =
      std::isfinite(ratio) && ratio > 1 ? static_cast<int>(std::ceil(std::log10(ratio))) + 1 : 3;
  prec = std::clamp(prec, 3, 16);
  return QString::number(v, 'g', prec);
}

// Half-value mapping keeps every finite double finite: (v - lo) could overflow, v/2 - lo/2 cannot.
inline double HalfDiff(double v, double lo) { return v * 0.5 - lo * 0.5; }

}  // namespace

ScanChart::ScanChart(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  points_.reserve(kScanCapacity);
}

ScanChart::~ScanChart() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  if (worker_) worker_->wait();
}

void ScanChart::SetPoints(const pellox::ChartPoint* pts, size_t n) {
  if (pts == nullptr) n = 0;
  points_.assign(pts, pts + n);  // reuses the buffer once it has held n points
  Invalidate();
}

void ScanChart::Clear() {
  points_.clear();
  Invalidate();
}

void ScanChart::SetShowPoints(bool on) {
  if (on == show_points_) return;
  show_points_ = on;
  Invalidate();
}

pellox::ChartPoint ScanChart::Point(int i) const {
  if (i < 0 || i >= PointCount()) return {};
  return points_[static_cast<size_t>(i)];
}

void ScanChart::SetBeaconOverlay(const pellox::BeaconOverlay* overlay) {
  if (overlay == nullptr && !beacons_on_) return;  // stays off: nothing to redraw
  beacons_on_ = overlay != nullptr;
  if (overlay != nullptr) {
    beacons_.expected = overlay->expected;
    beacons_.radius = overlay->radius;
    for (size_t j = 0; j < beacons_.assigned.size(); ++j)
      beacons_.assigned[j].assign(overlay->assigned[j].begin(), overlay->assigned[j].end());
  }
  Invalidate();
}

QColor ScanChart::BeaconColor(int beacon) {
  switch (beacon) {
    case 1:
      return {220, 0, 0};
    case 2:
      return {0, 160, 0};
    default:
      return {0, 0, 255};
  }
}

void ScanChart::SetAxisTitles(const QString& x, const QString& y) {
  if (x == x_title_ && y == y_title_) return;
  x_title_ = x;
  y_title_ = y;
  Invalidate();
}

void ScanChart::SetSeriesColor(const QColor& c) {
  series_color_ = c;
  Invalidate();
}

void ScanChart::Invalidate() {
  ++generation_;
  layout_dirty_ = true;
  // On screen, the drawing thread starts on the new picture now (through the gate: while the
  // real robot's cycle runs, right after a cycle, as the layout of the axes and the copy for
  // the drawing thread are the larger part of a revolution's work here); a hidden chart
  // draws when it is painted.
  if (!isVisible()) return;
  pellox::PaintGate::Post(gate_, &generation_, [this] {
    if (isVisible()) Submit();
  });
}

void ScanChart::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Invalidate();
}

void ScanChart::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
      Invalidate();
      break;
    default:
      break;
  }
}

namespace {

struct AxisFit {
  double lo, hi, step;
  int ticks;
};

// Rounds a data range outwards to tick multiples, aiming at about `target` ticks.
AxisFit FitAxis(double lo, double hi, int target) {
  constexpr double kMax = std::numeric_limits<double>::max();
  if (!(lo <= hi)) {  // no finite data
    lo = 0;
    hi = 1;
  }
  if (!(HalfDiff(hi, lo) > 0)) {  // one value (or a spread below what doubles resolve)
    const double d = std::max(std::fabs(lo) * 0.1, 1.0);
    lo = std::max(lo - d, -kMax);
    hi = std::min(hi + d, kMax);
  }
  const double half = HalfDiff(hi, lo);
  const double pad = half * 2 * kPadFraction;
  const double plo = std::max(lo - pad, -kMax);
  const double phi = std::min(hi + pad, kMax);
  const double step = NiceStep((HalfDiff(phi, plo) / target) * 2);
  double a = std::floor(plo / step) * step;
  double b = std::ceil(phi / step) * step;
  if (!std::isfinite(a) || !std::isfinite(b) || !(b > a)) {
    a = plo;
    b = phi;
  }
  const double n = std::round(b / step - a / step);
  if (!(n >= 1 && n <= 200)) return {a, b, (b - a > 0 && std::isfinite(b - a)) ? b - a : 1, 1};
  return {a, b, step, static_cast<int>(n)};
}

}  // namespace

void ScanChart::EnsureLayout() const {
  const qreal dpr = devicePixelRatioF();
  const QSize size(qRound(width() * dpr), qRound(height() * dpr));
  if (!layout_dirty_ && size == layout_.size && dpr == layout_.dpr) return;
  layout_dirty_ = false;

  constexpr double kInf = std::numeric_limits<double>::infinity();
  double xmin = kInf, xmax = -kInf, ymin = kInf, ymax = -kInf;
  for (const pellox::ChartPoint& p : points_) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
    xmin = std::min(xmin, p.x);
    xmax = std::max(xmax, p.x);
    ymin = std::min(ymin, p.y);
    ymax = std::max(ymax, p.y);
  }

  const QFontMetricsF fm(font());
  const double fh = fm.height();
  const double w = width(), h = height();
  const double top = fh * 0.5 + 6;
  const double right = 18;
  const double bottom = fh + 10 + (x_title_.isEmpty() ? 0 : fh + 4);
  const double plot_h = std::max(1.0, h - top - bottom);

  const AxisFit yf = FitAxis(ymin, ymax, std::max(2, static_cast<int>(plot_h / 45)));
  double label_w = 0;
  const double ymax_abs = std::max(std::fabs(yf.lo), std::fabs(yf.hi));
  for (int k = 0; k <= yf.ticks; ++k)
    label_w =
        std::max(label_w, fm.horizontalAdvance(TickText(yf.lo + k * yf.step, yf.step, ymax_abs)));
  const double left = label_w + 10 + (y_title_.isEmpty() ? 0 : fh + 6);
  const double plot_w = std::max(1.0, w - left - right);
  const AxisFit xf = FitAxis(xmin, xmax, std::max(2, static_cast<int>(plot_w / 90)));

  layout_.size = size;
  layout_.dpr = dpr;
  layout_.x = {xf.lo, xf.hi, xf.step, xf.ticks};
  layout_.y = {yf.lo, yf.hi, yf.step, yf.ticks};
  layout_.plot = QRect(qRound(left * dpr), qRound(top * dpr), std::max(1, qRound(plot_w * dpr)),
                       std::max(1, qRound(plot_h * dpr)))
                     .intersected(QRect(QPoint(0, 0), size));
}

namespace {

// Data -> device pixel mapping of one layout; results clamped into the plot rectangle.
struct Mapper {
  double x0, sx, xlo, y0, sy, ylo;
  int left, right, top, bottom;

  Mapper(const QRect& plot, double xa, double xb, double ya, double yb) {
    left = plot.left();
    right = plot.right();
    top = plot.top();
    bottom = plot.bottom();
    xlo = xa;
    ylo = ya;
    x0 = left;
    y0 = bottom;
    sx = (right - left) / HalfDiff(xb, xa);
    sy = (bottom - top) / HalfDiff(yb, ya);
  }
  double X(double v) const { return x0 + HalfDiff(v, xlo) * sx; }
  double Y(double v) const { return y0 - HalfDiff(v, ylo) * sy; }
  // NaN-safe clamp, then round half up.
  static int Pix(double v, int lo, int hi) {
    if (!(v >= lo)) return lo;
    if (!(v <= hi)) return hi;
    return static_cast<int>(v + 0.5);
  }
  int PX(double v) const { return Pix(X(v), left, right); }
  int PY(double v) const { return Pix(Y(v), top, bottom); }
};

}  // namespace

QRect ScanChart::PlotRect() const {
  EnsureLayout();
  const QRect& r = layout_.plot;
  const qreal d = layout_.dpr;
  return QRect(qRound(r.x() / d), qRound(r.y() / d), qRound(r.width() / d), qRound(r.height() / d));
}

QPointF ScanChart::MapToWidget(double x, double y) const {
  EnsureLayout();
  const Mapper m(layout_.plot, layout_.x.lo, layout_.x.hi, layout_.y.lo, layout_.y.hi);
  return QPointF(m.PX(x) / layout_.dpr, m.PY(y) / layout_.dpr);
}

// Draws pictures of the chart into images; usable on any thread (it touches no widget).
// Keeps the axes picture and the work buffers from one picture to the next.
class ScanChart::Renderer {
 public:
  Renderer() {
    pixels_.reserve(kScanCapacity);
    beacon_pixels_.reserve(kScanCapacity);
  }
  void Render(const RenderInput& in, QImage& frame);

 private:
  void RenderBackground(const RenderInput& in);
  // The steps of the background: grid, zero lines and frame; then tick marks, their
  // labels and the axis titles. `plot` in logical pixels.
  static void DrawGrid(QPainter& p, const Layout& L, const Mapper& m, const QRectF& plot);
  static void DrawTicksAndTitles(QPainter& p, const RenderInput& in, const Mapper& m,
                                 const QRectF& plot);
  void DrawPolyline(QImage& frame, uint32_t c);
  void DrawMarkers(QImage& frame, const Layout& L, uint32_t c, const std::vector<QPoint>& at);
  void DrawBeacons(QImage& frame, const RenderInput& in);
  void BuildMarkerMask(qreal dpr);

  // Static frame (axes, grid, labels), re-rendered only when what it shows changes.
  QImage background_;
  Layout background_layout_;
  QFont background_font_;
  QColor background_window_;
  QString background_titles_[2];

  std::vector<QPoint> pixels_;         // distinct consecutive device pixels, in order
  std::vector<QPoint> beacon_pixels_;  // one beacon's assigned samples
  std::vector<uint32_t> stamp_;        // marker already drawn at this pixel in paint no. stamp
  uint32_t stamp_gen_ = 0;
  struct MaskPixel {
    int dx, dy;
    uint32_t alpha;  // 0..256
  };
  std::vector<MaskPixel> marker_mask_;
  qreal marker_mask_dpr_ = 0;
};

void ScanChart::Renderer::RenderBackground(const RenderInput& in) {
  const Layout& L = in.layout;
  if (background_.size() != L.size || background_.format() != QImage::Format_RGB32)
    background_ = QImage(L.size, QImage::Format_RGB32);
  background_.setDevicePixelRatio(L.dpr);
  const double d = L.dpr;
  const QRectF plot(L.plot.x() / d, L.plot.y() / d, L.plot.width() / d, L.plot.height() / d);
  const Mapper m(L.plot, L.x.lo, L.x.hi, L.y.lo, L.y.hi);

  QPainter p(&background_);
  p.fillRect(QRectF(0, 0, L.size.width() / d, L.size.height() / d), in.window);
  p.fillRect(plot, Qt::white);
  DrawGrid(p, L, m, plot);
  DrawTicksAndTitles(p, in, m, plot);
  p.end();
  background_.setDevicePixelRatio(1);

  background_layout_ = L;
  background_font_ = in.font;
  background_window_ = in.window;
  background_titles_[0] = in.x_title;
  background_titles_[1] = in.y_title;
}

void ScanChart::Renderer::DrawGrid(QPainter& p, const Layout& L, const Mapper& m,
                                   const QRectF& plot) {
  // Aliased, at device-exact positions.
  const double d = L.dpr;
  p.setRenderHint(QPainter::Antialiasing, false);
  for (int k = 0; k <= L.x.ticks; ++k) {
    const double gx = m.PX(L.x.lo + k * L.x.step) / d;
    p.setPen(QPen(kGridColor, 0));
    p.drawLine(QPointF(gx, plot.top()), QPointF(gx, plot.bottom()));
  }
  for (int k = 0; k <= L.y.ticks; ++k) {
    const double gy = m.PY(L.y.lo + k * L.y.step) / d;
    p.setPen(QPen(kGridColor, 0));
    p.drawLine(QPointF(plot.left(), gy), QPointF(plot.right(), gy));
  }
  p.setPen(QPen(kZeroColor, 0));
  if (L.x.lo < 0 && L.x.hi > 0) {
    const double gx = m.PX(0) / d;
    p.drawLine(QPointF(gx, plot.top()), QPointF(gx, plot.bottom()));
  }
  if (L.y.lo < 0 && L.y.hi > 0) {
    const double gy = m.PY(0) / d;
    p.drawLine(QPointF(plot.left(), gy), QPointF(plot.right(), gy));
  }
  p.setPen(QPen(kFrameColor, 0));
  p.drawRect(
      QRectF(plot.left() - 1 / d, plot.top() - 1 / d, plot.width() + 1 / d, plot.height() + 1 / d));
}

void ScanChart::Renderer::DrawTicksAndTitles(QPainter& p, const RenderInput& in, const Mapper& m,
                                             const QRectF& plot) {
  const Layout& L = in.layout;
  const double d = L.dpr;
  const QFontMetricsF fm(in.font);
  const double fh = fm.height();
  const double xabs = std::max(std::fabs(L.x.lo), std::fabs(L.x.hi));
  const double yabs = std::max(std::fabs(L.y.lo), std::fabs(L.y.hi));
  p.setRenderHint(QPainter::TextAntialiasing, true);
  p.setFont(in.font);
  for (int k = 0; k <= L.x.ticks; ++k) {
    const double v = L.x.lo + k * L.x.step;
    const double gx = m.PX(v) / d;
    p.setPen(QPen(kFrameColor, 0));
    p.drawLine(QPointF(gx, plot.bottom() + 1), QPointF(gx, plot.bottom() + 4));
    p.setPen(kTextColor);
    const QString t = TickText(v, L.x.step, xabs);
    const double tw = fm.horizontalAdvance(t);
    p.drawText(QRectF(gx - tw / 2 - 2, plot.bottom() + 5, tw + 4, fh), Qt::AlignCenter, t);
  }
  for (int k = 0; k <= L.y.ticks; ++k) {
    const double v = L.y.lo + k * L.y.step;
    const double gy = m.PY(v) / d;
    p.setPen(QPen(kFrameColor, 0));
    p.drawLine(QPointF(plot.left() - 4, gy), QPointF(plot.left() - 1, gy));
    p.setPen(kTextColor);
    p.drawText(QRectF(0, gy - fh / 2, plot.left() - 6, fh), Qt::AlignRight | Qt::AlignVCenter,
               TickText(v, L.y.step, yabs));
  }
  p.setPen(kTextColor);
  if (!in.x_title.isEmpty())
    p.drawText(QRectF(plot.left(), plot.bottom() + fh + 8, plot.width(), fh), Qt::AlignCenter,
               in.x_title);
  if (!in.y_title.isEmpty()) {
    p.save();
    p.translate(2, plot.center().y());
    p.rotate(-90);
    p.drawText(QRectF(-plot.height() / 2, 0, plot.height(), fh), Qt::AlignCenter, in.y_title);
    p.restore();
  }
}

void ScanChart::Renderer::BuildMarkerMask(qreal dpr) {
  // A filled disc with antialiased rim: coverage by 4x4 supersampling of every pixel.
  const double r = kMarkerRadius * dpr;
  const int R = static_cast<int>(std::ceil(r));
  marker_mask_.clear();
  for (int dy = -R; dy <= R; ++dy) {
    for (int dx = -R; dx <= R; ++dx) {
      int inside = 0;
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx) {
          const double px = dx - 0.375 + sx * 0.25, py = dy - 0.375 + sy * 0.25;
          if (px * px + py * py <= r * r) ++inside;
        }
      if (inside > 0) marker_mask_.push_back({dx, dy, static_cast<uint32_t>(inside * 16)});
    }
  }
  marker_mask_dpr_ = dpr;
}

void ScanChart::Renderer::Render(const RenderInput& in, QImage& frame) {
  const Layout& L = in.layout;
  if (L.size.isEmpty()) return;
  if (!(background_layout_ == L) || background_.isNull() || !(background_font_ == in.font) ||
      background_window_ != in.window || background_titles_[0] != in.x_title ||
      background_titles_[1] != in.y_title)
    RenderBackground(in);
  if (frame.size() != L.size || frame.format() != QImage::Format_RGB32)
    frame = QImage(L.size, QImage::Format_RGB32);
  frame.setDevicePixelRatio(1);
  std::memcpy(frame.bits(), background_.constBits(), static_cast<size_t>(frame.sizeInBytes()));

  // Device pixels of the points, consecutive duplicates dropped: the line keeps its shape
  // and a dense scan costs no more than the pixels it covers.
  const Mapper m(L.plot, L.x.lo, L.x.hi, L.y.lo, L.y.hi);
  pixels_.clear();
  for (const pellox::ChartPoint& pt : in.points) {
    if (!std::isfinite(pt.x) || !std::isfinite(pt.y)) continue;
    const QPoint q(m.PX(pt.x), m.PY(pt.y));
    if (pixels_.empty() || pixels_.back() != q) pixels_.push_back(q);
  }

  DrawPolyline(frame, in.series.rgb());
  if (in.show_points) DrawMarkers(frame, L, in.series.rgb(), pixels_);
  if (in.beacons_on) DrawBeacons(frame, in);
}

void ScanChart::Renderer::DrawBeacons(QImage& frame, const RenderInput& in) {
  const Layout& L = in.layout;
  const Mapper m(L.plot, L.x.lo, L.x.hi, L.y.lo, L.y.hi);
  // The assigned samples: markers in the beacon's colour over the scan.
  for (int j = 1; j <= pellox::NBEACONS; ++j) {
    beacon_pixels_.clear();
    for (const pellox::ChartPoint& pt : in.beacons.assigned[j]) {
      const double x = m.X(pt.x), y = m.Y(pt.y);  // outside the plot (or NaN): left out
      if (x >= m.left && x <= m.right && y >= m.top && y <= m.bottom)
        beacon_pixels_.emplace_back(m.PX(pt.x), m.PY(pt.y));
    }
    if (!beacon_pixels_.empty()) DrawMarkers(frame, L, BeaconColor(j).rgb(), beacon_pixels_);
  }
  // Crosses and gate circles, clipped to the plot. Sizes beyond kFar pixels are left out
  // rather than handed to the rasteriser (nothing of them would show).
  constexpr double kFar = 1e6;
  QPainter p(&frame);
  p.setClipRect(L.plot);
  p.setRenderHint(QPainter::Antialiasing, true);
  const double arm = 6 * L.dpr;  // device pixels
  // Mapper scales half-values: sx, sy are device pixels per two data units.
  const double rx = in.beacons.radius * m.sx * 0.5, ry = in.beacons.radius * m.sy * 0.5;
  for (int j = 1; j <= pellox::NBEACONS; ++j) {
    const double cx = m.X(in.beacons.expected[j].x), cy = m.Y(in.beacons.expected[j].y);
    if (!(std::fabs(cx) < kFar && std::fabs(cy) < kFar)) continue;
    p.setPen(QPen(BeaconColor(j), 1.5 * L.dpr));
    p.drawLine(QPointF(cx - arm, cy - arm), QPointF(cx + arm, cy + arm));
    p.drawLine(QPointF(cx - arm, cy + arm), QPointF(cx + arm, cy - arm));
    if (rx > 0 && ry > 0 && rx < kFar && ry < kFar) p.drawEllipse(QPointF(cx, cy), rx, ry);
  }
}

void ScanChart::Renderer::DrawPolyline(QImage& frame, uint32_t c) {
  // Aliased one-pixel Bresenham segments written straight into the frame. Every pixel lies in
  // the plot rectangle (the mapping clamps), so no clipping is needed.
  if (pixels_.empty()) return;
  uchar* bits = frame.bits();
  const qsizetype bpl = frame.bytesPerLine();
  auto put = [&](int x, int y) { reinterpret_cast<uint32_t*>(bits + y * bpl)[x] = c; };
  put(pixels_.front().x(), pixels_.front().y());
  for (size_t i = 1; i < pixels_.size(); ++i) {
    int x = pixels_[i - 1].x(), y = pixels_[i - 1].y();
    const int x1 = pixels_[i].x(), y1 = pixels_[i].y();
    const int dx = std::abs(x1 - x), dy = -std::abs(y1 - y);
    const int sx = x < x1 ? 1 : -1, sy = y < y1 ? 1 : -1;
    int err = dx + dy;
    while (x != x1 || y != y1) {
      const int e2 = 2 * err;
      if (e2 >= dy) {
        err += dy;
        x += sx;
      }
      if (e2 <= dx) {
        err += dx;
        y += sy;
      }
      put(x, y);
    }
  }
}

void ScanChart::Renderer::DrawMarkers(QImage& frame, const Layout& L, uint32_t c,
                                      const std::vector<QPoint>& at) {
  if (marker_mask_.empty() || marker_mask_dpr_ != L.dpr) BuildMarkerMask(L.dpr);
  const size_t area = static_cast<size_t>(L.size.width()) * static_cast<size_t>(L.size.height());
  if (stamp_.size() != area) {
    stamp_.assign(area, 0);
    stamp_gen_ = 0;
  }
  if (++stamp_gen_ == 0) {  // wrapped: start the marks afresh
    std::fill(stamp_.begin(), stamp_.end(), 0);
    stamp_gen_ = 1;
  }

  const uint32_t c_rb = c & 0xff00ffu, c_g = c & 0x00ff00u;
  const int W = L.size.width();
  const int x_lo = L.plot.left(), x_hi = L.plot.right();
  const int y_lo = L.plot.top(), y_hi = L.plot.bottom();
  uchar* bits = frame.bits();
  const qsizetype bpl = frame.bytesPerLine();

  for (const QPoint& q : at) {
    uint32_t& mark = stamp_[static_cast<size_t>(q.y()) * W + q.x()];
    if (mark == stamp_gen_) continue;  // a marker is already here
    mark = stamp_gen_;
    const bool inner = q.x() - 4 * L.dpr > x_lo && q.x() + 4 * L.dpr < x_hi &&
                       q.y() - 4 * L.dpr > y_lo && q.y() + 4 * L.dpr < y_hi;
    for (const MaskPixel& mp : marker_mask_) {
      const int x = q.x() + mp.dx, y = q.y() + mp.dy;
      if (!inner && (x < x_lo || x > x_hi || y < y_lo || y > y_hi)) continue;
      uint32_t* px = reinterpret_cast<uint32_t*>(bits + y * bpl) + x;
      if (mp.alpha >= 256) {
        *px = c;
        continue;
      }
      const uint32_t a = mp.alpha, na = 256 - a, dst = *px;
      const uint32_t rb = ((c_rb * a + (dst & 0xff00ffu) * na) >> 8) & 0xff00ffu;
      const uint32_t g = ((c_g * a + (dst & 0x00ff00u) * na) >> 8) & 0x00ff00u;
      *px = 0xff000000u | rb | g;
    }
  }
}

// ---------------------------------------------------------------- pictures

void ScanChart::FillInput(RenderInput& in) const {
  EnsureLayout();
  in.points.assign(points_.begin(), points_.end());  // reuses the buffer
  in.layout = layout_;
  in.show_points = show_points_;
  in.beacons_on = beacons_on_;
  if (beacons_on_) {  // reuses the buffers
    in.beacons.expected = beacons_.expected;
    in.beacons.radius = beacons_.radius;
    for (size_t j = 0; j < beacons_.assigned.size(); ++j)
      in.beacons.assigned[j].assign(beacons_.assigned[j].begin(), beacons_.assigned[j].end());
  }
  in.series = series_color_;
  in.window = palette().color(QPalette::Window);
  in.font = font();
  in.x_title = x_title_;
  in.y_title = y_title_;
  in.generation = generation_;
}

void ScanChart::Submit() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    FillInput(pending_);
    has_pending_ = true;  // a picture not yet started is simply replaced
  }
  submitted_gen_ = generation_;
  if (!worker_) {
    renderer_ = std::make_unique<Renderer>();
    worker_.reset(QThread::create([this] { WorkerLoop(); }));
    worker_->start();
  }
  wake_.notify_one();
}

void ScanChart::WorkerLoop() {
  RenderInput job;
  QImage picture;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return has_pending_ || stop_; });
      if (stop_) return;
      std::swap(job, pending_);  // buffers go round; nothing is allocated once warm
      has_pending_ = false;
    }
    renderer_->Render(job, picture);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      std::swap(picture, ready_);
      ready_gen_ = job.generation;
    }
    if (!ready_posted_.exchange(true))
      QMetaObject::invokeMethod(this, &ScanChart::OnFrameReady, Qt::QueuedConnection);
  }
}

void ScanChart::OnFrameReady() {
  ready_posted_ = false;
  pellox::PaintGate::Post(gate_, this, [this] { ShowReadyFrame(); });
}

void ScanChart::ShowReadyFrame() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ready_gen_ <= shown_gen_) return;  // nothing new: drawn here meanwhile, or older
    std::swap(shown_, ready_);
    shown_gen_ = ready_gen_;
  }
  update();
}

void ScanChart::paintEvent(QPaintEvent* /*event*/) {
  EnsureLayout();
  if (layout_.size.isEmpty()) return;
  if (!FrameCurrent()) {
    if (!isVisible()) {
      // Painted while hidden (a grab): draw here, nobody is waiting on this thread for it.
      if (!here_) here_ = std::make_unique<Renderer>();
      RenderInput in;
      FillInput(in);
      here_->Render(in, shown_);
      shown_gen_ = generation_;
    } else if (submitted_gen_ != generation_) {
      Submit();
    }
  }
  QPainter p(this);
  if (shown_.size() != layout_.size) p.fillRect(rect(), palette().color(QPalette::Window));
  if (!shown_.isNull()) {
    shown_.setDevicePixelRatio(layout_.dpr);
    p.drawImage(QPoint(0, 0), shown_);
    shown_.setDevicePixelRatio(1);
  }
}
