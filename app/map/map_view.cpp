/*
 * Paints a map in two layers: a cached image with grid, paths, beacons and legend, and an overlay
 * with robot, rays, destination and uncertainty, drawn afresh at each paint. A record goes into
 * the model first; then its new path segment is added to the cached image and just the touched
 * regions are repainted. Changes of view, beacons or size mark the cache dirty, and the next paint
 * rebuilds it. ToScreen and ToWorld convert between metres and pixels, and zooming, dragging and
 * fitting all end in SetView.
 */
#include "app/map/map_view.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace pellox {

namespace {

const QColor kBackground(255, 255, 255);
const QColor kGridLine(225, 225, 225);
const QColor kAxisLine(170, 170, 170);
const QColor kGridText(120, 120, 120);
const QColor kBeacon(20, 40, 160);
const QColor kEstimated(30, 90, 220);
const QColor kSimulated(20, 150, 60);
const QColor kRobot(200, 40, 40);
const QColor kUncertainty(230, 120, 0);
const QColor kDestination(170, 0, 170);
const QColor kAccepted(0, 160, 0);
const QColor kRejected(220, 0, 0);

constexpr double kMinScale = 1e-3;  // px per m
constexpr double kMaxScale = 1e5;
constexpr int kGlyph = 12;        // robot glyph half-length, px
constexpr int kWedgeRadius = 48;  // heading wedge, px

// A grid step of 1, 2 or 5 × 10^k metres that puts lines about `target` pixels apart.
double GridStep(double scale, double target = 80) {
  // The step in metres that would give exactly the target distance; it is then rounded up. At 50
  // px per m, raw is 1.6 and p is 1, so the step is 2 m and the lines are 100 px apart.
  const double raw = target / scale;
  const double p = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * p >= raw) return m * p;
  return 10 * p;
}

// Keeps a drawn length from growing without end (a covariance of 1e6 m²).
double CapPx(double px, double limit) { return std::min(px, limit); }

}  // namespace

MapView::MapView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("MapView"));
  // Qt then does not clear the background before a paint, which is fine because paintEvent covers
  // it with the cached image.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(false);
  setMinimumSize(200, 150);
}

// The view's centre (cx, cy) lies in the middle of the widget, and y is flipped because it grows
// downwards on the screen. In an 800 × 600 widget centred on (0, 0) at 50 px per m, the point (2,
// 1) lands on pixel (500, 250).
QPointF MapView::ToScreen(double x, double y) const {
  return {width() * 0.5 + (x - view_.cx) * view_.scale,
          height() * 0.5 - (y - view_.cy) * view_.scale};
}

// The exact inverse of ToScreen; a change to one needs the same change in the other.
QPointF MapView::ToWorld(QPointF p) const {
  return {view_.cx + (p.x() - width() * 0.5) / view_.scale,
          view_.cy - (p.y() - height() * 0.5) / view_.scale};
}

void MapView::SetView(const MapViewState& v) {
  // A view with NaN or infinity is ignored and the old one stays, since clamping would not remove
  // a NaN.
  if (!std::isfinite(v.cx) || !std::isfinite(v.cy) || !std::isfinite(v.scale)) return;
  view_ = v;
  view_.scale = std::clamp(v.scale, kMinScale, kMaxScale);
  cache_dirty_ = true;
  update();
}

void MapView::SetBeacons(const std::array<TPos, NBEACONS + 1>& beacons) {
  model_.SetBeacons(beacons);
  cache_dirty_ = true;
  update();
}

void MapView::SetDestination(bool shown, double x, double y, double theta) {
  model_.SetDestination(shown, x, y, theta);
  // The destination belongs to the overlay, so the cached image stays valid.
  update();
}

void MapView::ClearPath() {
  model_.ClearPath();
  cache_dirty_ = true;
  update();
}

void MapView::OnRecord(const CycleRecord& r) {
  // The sizes before the record tell below which path has grown.
  const size_t est = model_.Estimated().Size(), sim = model_.Simulated().Size();
  model_.Add(r);
  QRegion dirty;
  // When a path reports itself trimmed, the cached image may show points it no longer holds, and
  // drawing on top cannot take them away.
  if (model_.Estimated().Trimmed() || model_.Simulated().Trimmed()) cache_dirty_ = true;
  // This runs for a hidden widget too, so the cached paths stay current and showing the map needs
  // no rebuild on their account.
  if (!cache_dirty_ && !cache_.isNull()) {
    if (model_.Estimated().Size() > est) dirty |= ExtendPath(model_.Estimated(), kEstimated);
    if (model_.Simulated().Size() > sim) dirty |= ExtendPath(model_.Simulated(), kSimulated);
  }
  if (!isVisible()) return;
  if (cache_dirty_) {
    update();
    return;
  }
  // The path's new segment, the pose where it was and where it is, and the rays when this
  // cycle corrected; the destination and the old rays elsewhere stay as they are.
  const QRegion pose = PoseRegion();
  // The old region is repainted as well, otherwise the glyph would remain where the robot was.
  dirty += last_pose_ + pose;
  last_pose_ = pose;
  if (r.Corrected) {
    const QRegion rays = RaysRegion();
    dirty += last_rays_ + rays;
    last_rays_ = rays;
  }
  update(dirty);
}

// Draws the segment between the last two points into the cached image and returns the area to
// repaint. It must therefore run after each added point, and the cache must not be null; OnRecord
// sees to both.
QRect MapView::ExtendPath(const PathBuffer& path, const QColor& c) {
  const auto& pts = path.Points();
  if (pts.size() < 2) return {};
  const QPointF a = ToScreen(pts[pts.size() - 2].X, pts[pts.size() - 2].Y);
  const QPointF b = ToScreen(pts.back().X, pts.back().Y);
  QPainter p(&cache_);
  p.setPen(QPen(c, 1));  // as DrawPath: one-pixel lines take the fast path
  p.drawLine(a, b);
  // The margin of 3 px covers the pen width and gives a horizontal or vertical segment an area.
  return QRectF(a, b).normalized().toAlignedRect().adjusted(-3, -3, 3, 3);
}

void MapView::DrawGrid(QPainter& p) const {
  const double step = GridStep(view_.scale);
  // With y flipped, the lower left pixel corner holds the smallest x and y and the upper right one
  // the largest.
  const QPointF lo = ToWorld(QPointF(0, height()));
  const QPointF hi = ToWorld(QPointF(width(), 0));
  p.setFont(QFont(font().family(), 8));
  // Starting at a multiple of the step keeps the lines at fixed world positions while the map is
  // dragged.
  for (double x = std::floor(lo.x() / step) * step; x <= hi.x(); x += step) {
    const double sx = ToScreen(x, 0).x();
    // Repeated adding can miss zero by a rounding error, so a value within a millionth of a step
    // counts as the axis, and its label reads 0 instead of something like 1e-17.
    p.setPen(std::abs(x) < step * 1e-6 ? kAxisLine : kGridLine);
    p.drawLine(QPointF(sx, 0), QPointF(sx, height()));
    p.setPen(kGridText);
    p.drawText(QPointF(sx + 2, height() - 3), QString::number(std::abs(x) < step * 1e-6 ? 0 : x));
  }
  for (double y = std::floor(lo.y() / step) * step; y <= hi.y(); y += step) {
    const double sy = ToScreen(0, y).y();
    p.setPen(std::abs(y) < step * 1e-6 ? kAxisLine : kGridLine);
    p.drawLine(QPointF(0, sy), QPointF(width(), sy));
    p.setPen(kGridText);
    p.drawText(QPointF(2, sy - 2), QString::number(std::abs(y) < step * 1e-6 ? 0 : y));
  }
}

void MapView::DrawPath(QPainter& p, const PathBuffer& path, const QColor& c) const {
  const auto& pts = path.Points();
  if (pts.size() < 2) return;
  // One-pixel lines without antialiasing, in short pieces: a wide or antialiased pen sends
  // 10,000 points through the stroker (40 ms to 1 s per whole redraw here, against 7 ms).
  constexpr size_t kPiece = 64;
  p.setPen(QPen(c, 1));
  QPolygonF line;
  line.reserve(kPiece + 1);
  for (size_t i = 0; i + 1 < pts.size(); i += kPiece) {
    line.clear();
    // Each piece also takes the first point of the next, so the line has no gaps: the first runs
    // from point 0 to 64, the second from 64 to 128.
    for (size_t j = i; j < std::min(pts.size(), i + kPiece + 1); ++j)
      line << ToScreen(pts[j].X, pts[j].Y);
    p.drawPolyline(line);
  }
}

void MapView::RebuildCache() {
  const qreal dpr = devicePixelRatioF();
  // The image is made in device pixels, 800 × 600 for a 400 × 300 widget at ratio 2. With the
  // ratio set before the painter opens, all drawing below uses widget coordinates.
  cache_ = QImage(size() * dpr, QImage::Format_ARGB32_Premultiplied);
  cache_.setDevicePixelRatio(dpr);
  cache_.fill(kBackground);
  QPainter p(&cache_);
  DrawGrid(p);
  DrawPath(p, model_.Simulated(), kSimulated);
  // Drawn after the simulated path, so the estimate stays visible where the two coincide.
  DrawPath(p, model_.Estimated(), kEstimated);
  p.setRenderHint(QPainter::Antialiasing);
  // Beacons: a filled triangle and the label.
  for (int i = 1; i <= NBEACONS; ++i) {
    // Beacons count from 1; entry 0 of the array is not drawn.
    const QPointF b = ToScreen(model_.Beacons()[i].X, model_.Beacons()[i].Y);
    QPolygonF tri;
    tri << b + QPointF(0, -8) << b + QPointF(7, 5) << b + QPointF(-7, 5);
    p.setPen(Qt::NoPen);
    p.setBrush(kBeacon);
    p.drawPolygon(tri);
    p.setPen(kBeacon);
    p.drawText(b + QPointF(9, -6), QStringLiteral("Beacon %1").arg(i));
  }
  // Legend.
  struct Item {
    QColor c;
    const char* text;
  } legend[] = {{kEstimated, "estimated path"},      {kSimulated, "simulated true path"},
                {kUncertainty, "95 % uncertainty"},  {kAccepted, "measurement accepted"},
                {kRejected, "measurement rejected"}, {kDestination, "destination"}};
  p.setFont(QFont(font().family(), 8));
  p.setPen(QColor(200, 200, 200));
  p.setBrush(QColor(255, 255, 255, 225));
  // The height holds seven lines of 13 px: the six legend entries and the note on units.
  p.drawRect(QRectF(width() - 170, 2, 166, 8 + 7 * 13));
  int y = 14;
  for (const Item& it : legend) {
    p.setPen(QPen(it.c, 3));
    p.drawLine(QPointF(width() - 165, y - 4), QPointF(width() - 147, y - 4));
    p.setPen(kGridText);
    p.drawText(QPointF(width() - 141, y), QString::fromLatin1(it.text));
    y += 13;
  }
  p.drawText(QPointF(width() - 165, y), QStringLiteral("grid and axes in m"));
  cache_dirty_ = false;
}

// The pixels that the robot, its uncertainty and the simulated robot may cover. Anything drawn
// larger in DrawGlyph or DrawUncertainty needs a larger box here, or traces of it stay behind when
// the pose moves.
QRegion MapView::PoseRegion() const {
  if (!model_.HasPose()) return {};
  QRegion region;
  auto box = [&](QPointF c, double half) {
    region += QRectF(c.x() - half, c.y() - half, 2 * half, 2 * half).toAlignedRect();
  };
  // The same cap as in DrawUncertainty, four widget diagonals: 4000 px for 800 × 600.
  const double limit = 4.0 * std::hypot(width(), height());
  const CycleRecord& s = model_.Last();
  const Ellipse e = PositionEllipse95(s.CovP);
  // The larger half-axis is used in both directions, so the square contains the ellipse at any
  // angle.
  const double reach = std::max<double>({double(kWedgeRadius), double(kGlyph) * 2,
                                         e.valid ? CapPx(e.major * view_.scale, limit) : 0});
  box(ToScreen(s.Xr[0], s.Xr[1]), reach + 3);
  if (s.Simulation) box(ToScreen(s.XSimul[0], s.XSimul[1]), 2 * kGlyph);
  return region & rect();
}

QRegion MapView::RaysRegion() const {
  // A long ray as a chain of small boxes, so that it does not mark its whole bounding box.
  QRegion region;
  for (const BeaconRay& ray : model_.Rays()) {
    const QPointF a = ToScreen(ray.from.X, ray.from.Y), b = ToScreen(ray.to.X, ray.to.Y);
    // One box for about every 48 px, at least 1 and at most 64: a ray of 480 px gives 11.
    const int pieces = std::clamp(static_cast<int>(QLineF(a, b).length() / 48) + 1, 1, 64);
    for (int k = 0; k < pieces; ++k) {
      const QPointF p0 = a + (b - a) * (double(k) / pieces);
      const QPointF p1 = a + (b - a) * (double(k + 1) / pieces);
      region += QRectF(p0, p1).normalized().toAlignedRect().adjusted(-3, -3, 3, 3);
    }
    // Room for the cross that DrawRays puts at the far end.
    region += QRect(b.toPoint() - QPoint(7, 7), QSize(14, 14));
  }
  return region & rect();
}

// The order sets what lies on top: the estimated robot comes last, above its own uncertainty and
// the simulated robot. Destination and rays do not depend on a pose and are drawn before that
// check.
void MapView::DrawOverlay(QPainter& p) const {
  p.setRenderHint(QPainter::Antialiasing);
  DrawDestination(p);
  DrawRays(p);
  if (!model_.HasPose()) return;
  const CycleRecord& s = model_.Last();
  if (s.Simulation) DrawGlyph(p, s.XSimul[0], s.XSimul[1], s.XSimul[2], kSimulated, false);
  DrawUncertainty(p, s);
  DrawGlyph(p, s.Xr[0], s.Xr[1], s.Xr[2], kRobot, true);
}

void MapView::DrawGlyph(QPainter& p, double x, double y, double th, const QColor& c,
                        bool filled) const {
  const QPointF o = ToScreen(x, y);
  // f points forward and s sideways, both of length 1, so the glyph keeps its pixel size at any
  // zoom. For heading 0 the tip lies 12 px to the right and the rear corners 7.2 px to the left,
  // 7.2 px above and below.
  const QPointF f(std::cos(th), -std::sin(th));  // screen y points down
  const QPointF s(-f.y(), f.x());
  QPolygonF tri;
  tri << o + f * kGlyph << o - f * (kGlyph * 0.6) + s * (kGlyph * 0.6)
      << o - f * (kGlyph * 0.6) - s * (kGlyph * 0.6);
  p.setPen(QPen(c, 1));
  p.setBrush(filled ? c : Qt::transparent);
  p.drawPolygon(tri);
}

void MapView::DrawDestination(QPainter& p) const {
  // A ring with its heading.
  if (!model_.HasDestination()) return;
  const auto& d = model_.Destination();
  const QPointF o = ToScreen(d[0], d[1]);
  p.setPen(QPen(kDestination, 2));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(o, 7, 7);
  p.drawLine(o, o + QPointF(std::cos(d[2]), -std::sin(d[2])) * 18);
}

void MapView::DrawRays(QPainter& p) const {
  for (const BeaconRay& ray : model_.Rays()) {
    const QColor c = ray.accepted ? kAccepted : kRejected;
    const QPointF a = ToScreen(ray.from.X, ray.from.Y), b = ToScreen(ray.to.X, ray.to.Y);
    p.setPen(QPen(c, 1.5, ray.accepted ? Qt::SolidLine : Qt::DashLine));
    p.drawLine(a, b);
    p.setPen(QPen(c, 2));
    p.drawLine(b + QPointF(-4, -4), b + QPointF(4, 4));
    p.drawLine(b + QPointF(-4, 4), b + QPointF(4, -4));
  }
}

void MapView::DrawUncertainty(QPainter& p, const CycleRecord& s) const {
  const double limit = 4.0 * std::hypot(width(), height());
  const QPointF c = ToScreen(s.Xr[0], s.Xr[1]);
  // Heading wedge: θ ± 1.96 σθ.
  const double half = HeadingHalfWedge95(s.CovP);
  if (half > 0) {
    QColor fill = kUncertainty;
    fill.setAlpha(50);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    const QRectF box(c.x() - kWedgeRadius, c.y() - kWedgeRadius, 2 * kWedgeRadius,
                     2 * kWedgeRadius);
    // Qt counts pie angles counterclockwise in sixteenths of a degree, so the heading needs no
    // change of sign here. A heading of 90° with a half-width of 10° gives start 1280 and span
    // 320.
    const double start = (s.Xr[2] - half) * 180 / M_PI, span = 2 * half * 180 / M_PI;
    p.drawPie(box, static_cast<int>(std::lround(start * 16)),
              static_cast<int>(std::lround(span * 16)));
  }
  // Position ellipse, 95 %.
  const Ellipse e = PositionEllipse95(s.CovP);
  if (e.valid) {
    p.save();
    p.translate(c);
    // A painter turns clockwise for positive angles on a screen whose y points down, hence the
    // minus.
    p.rotate(-e.angle * 180 / M_PI);
    p.setPen(QPen(kUncertainty, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(0, 0), CapPx(e.major * view_.scale, limit),
                  CapPx(e.minor * view_.scale, limit));
    p.restore();
  }
}

QRect MapView::StatusRect() const { return QRect(6, 6, 220, fontMetrics().height() + 6); }

void MapView::SetLocalization(const QString& status, bool alarm) {
  // An unchanged status costs no repaint, however often it is set.
  if (status == loc_status_ && alarm == loc_alarm_) return;
  loc_status_ = status;
  loc_alarm_ = alarm;
  update(StatusRect());
}

void MapView::paintEvent(QPaintEvent* e) {
  const qreal dpr = devicePixelRatioF();
  // The cached image is measured in device pixels, so a changed pixel ratio also leads to a
  // rebuild, for instance on another screen.
  if (cache_dirty_ || cache_.size() != size() * dpr) RebuildCache();
  QPainter p(this);
  p.setClipRect(e->rect());
  p.drawImage(QPointF(0, 0), cache_);
  DrawOverlay(p);
  if (!loc_status_.isEmpty()) {
    p.setPen(loc_alarm_ ? QColor(200, 0, 0) : QColor(0, 110, 0));
    p.drawText(StatusRect(), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Localization: ") + loc_status_);
  }
  // Remembers where the overlay stands now, so that the next OnRecord clears the right pixels even
  // after the view moved or records came in while the map was hidden.
  last_pose_ = PoseRegion();
  last_rays_ = RaysRegion();
}

void MapView::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  cache_dirty_ = true;
}

void MapView::wheelEvent(QWheelEvent* e) {
  // A usual wheel notch is 120 units and zooms by 1.2; two notches give 1.44, and finer devices
  // give fractions of a step.
  const double steps = e->angleDelta().y() / 120.0;
  if (steps == 0) return;
  // The world point under the cursor stays under it.
  const QPointF at = e->position();
  const QPointF w = ToWorld(at);
  MapViewState v = view_;
  // The scale is limited before the centre is derived from it. If only SetView limited it, the
  // point under the cursor would slip away at either end of the range.
  v.scale = std::clamp(view_.scale * std::pow(1.2, steps), kMinScale, kMaxScale);
  v.cx = w.x() - (at.x() - width() * 0.5) / v.scale;
  v.cy = w.y() + (at.y() - height() * 0.5) / v.scale;
  SetView(v);
  e->accept();
}

void MapView::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  dragging_ = true;
  drag_from_ = e->position().toPoint();
  setCursor(Qt::ClosedHandCursor);
}

void MapView::mouseMoveEvent(QMouseEvent* e) {
  if (!dragging_) return;
  const QPoint d = e->position().toPoint() - drag_from_;
  // Each move is measured from the previous event, so the shifts add up to the whole drag.
  drag_from_ = e->position().toPoint();
  MapViewState v = view_;
  // The map follows the hand: dragging 50 px to the right at 50 px per m lowers cx by 1 m. The y
  // sign is opposite because the screen's y points down.
  v.cx -= d.x() / view_.scale;
  v.cy += d.y() / view_.scale;
  SetView(v);
}

void MapView::mouseReleaseEvent(QMouseEvent*) {
  dragging_ = false;
  unsetCursor();
}

// Collects the bounding box of beacons, paths, pose and destination, leaving out points that are
// not finite, and chooses the view that shows it. With no usable point x0 stays infinite and the
// view is left alone.
void MapView::Fit() {
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  auto take = [&](double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
  };
  for (int i = 1; i <= NBEACONS; ++i) take(model_.Beacons()[i].X, model_.Beacons()[i].Y);
  for (const PathBuffer* path : {&model_.Estimated(), &model_.Simulated()})
    for (const TPos& q : path->Points()) take(q.X, q.Y);
  if (model_.HasPose()) take(model_.Last().Xr[0], model_.Last().Xr[1]);
  if (model_.HasDestination()) take(model_.Destination()[0], model_.Destination()[1]);
  if (!std::isfinite(x0)) return;
  // Everything fits below the legend's band at the top.
  constexpr double kLegendBand = 110;  // px
  // An extent of at least 1 m avoids a division by zero when there is a single point or a straight
  // line along an axis.
  const double dx = std::max(x1 - x0, 1.0), dy = std::max(y1 - y0, 1.0);
  // A height of 600 leaves 490 px; a low widget of 150 keeps half, 75 px, instead of 40.
  const double free_height = std::max(height() - kLegendBand, height() * 0.5);
  MapViewState v;
  v.scale = 0.9 * std::min(width() / dx, free_height / dy);
  v.cx = 0.5 * (x0 + x1);
  // Raising cy moves the content down by half the reserved band, 55 px at a height of 600, into
  // the middle of the free area.
  v.cy = 0.5 * (y0 + y1) + 0.5 * (height() - free_height) / v.scale;
  SetView(v);
}

// Renders the widget through paintEvent, so the picture includes the overlay and status at the
// current size; false means that it could not be written.
bool MapView::SavePng(const QString& path) { return grab().save(path, "PNG"); }

}  // namespace pellox
