// The scan chart as the operator sees it: the point list, the markers, and the pixels drawn.
#include "app/chart/scan_chart.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <cmath>
#include <limits>
#include <tuple>
#include <vector>

#include "tests/support/wait_until.h"

namespace {

using pellox::ChartPoint;

// Creates the process's one QApplication on the first call and returns the same one afterwards.
// The platform has to be chosen before the constructor runs, and a value already in the
// environment wins. argc and argv are static because QApplication keeps referring to them for its
// whole life.
QApplication& App() {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "scan_chart_test";
  static char* argv[] = {name, nullptr};
  static QApplication app(argc, argv);
  return app;
}

class ScanChartTest : public ::testing::Test {
 protected:
  // Runs before the first fixture is built: the member `chart` is a widget, and constructing one
  // without a QApplication aborts.
  static void SetUpTestSuite() { App(); }
  void SetUp() override { chart.resize(400, 300); }

  // RGB32 pixels read back fully opaque, as QColor::rgb() values are, so the helpers below can
  // compare colours with ==.
  QImage Grab() { return chart.grab().toImage().convertToFormat(QImage::Format_RGB32); }

  // True if a pixel of the series colour lies within `r` pixels of widget point p.
  bool SeriesNear(const QImage& img, QPointF p, int r = 1) const {
    // The match is exact, so a pixel blended with the background does not count. The search covers
    // a square of 2r + 1 pixels a side: 9 pixels for r = 1, the single pixel for r = 0.
    const QRgb c = chart.SeriesColor().rgb();
    const int cx = qRound(p.x()), cy = qRound(p.y());
    for (int y = cy - r; y <= cy + r; ++y)
      for (int x = cx - r; x <= cx + r; ++x)
        if (img.valid(x, y) && img.pixel(x, y) == c) return true;
    return false;
  }
  bool SeriesAnywhere(const QImage& img) const {
    const QRgb c = chart.SeriesColor().rgb();
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x)
        if (img.pixel(x, y) == c) return true;
    return false;
  }
  QPointF Mid(QPointF a, QPointF b) const { return (a + b) / 2; }

  ScanChart chart;
};

TEST_F(ScanChartTest, SetPointsReplacesTheListAndClearEmptiesIt) {
  const ChartPoint first[] = {{1, 2}, {3, 4}, {5, 6}};
  const ChartPoint second[] = {{-7, 8.5}, {9, -10}};
  chart.SetPoints(first, 3);
  ASSERT_EQ(chart.PointCount(), 3);
  // Shorter than the first list, so appending (5 points) or overwriting in place (3 points) would
  // show in the count.
  chart.SetPoints(second, 2);
  ASSERT_EQ(chart.PointCount(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(chart.Point(i).x, second[i].x);
    EXPECT_EQ(chart.Point(i).y, second[i].y);
  }
  // Outside the list: a harmless (0, 0).
  EXPECT_EQ(chart.Point(2).x, 0);
  EXPECT_EQ(chart.Point(-1).y, 0);
  chart.Clear();
  EXPECT_EQ(chart.PointCount(), 0);
  // A null pointer must give an empty list even with a count of 5, without five points being read
  // through it.
  chart.SetPoints(nullptr, 5);
  EXPECT_EQ(chart.PointCount(), 0);
}

TEST_F(ScanChartTest, PointsAreJoinedInTheOrderGiven) {
  // A -> B -> C: both segments drawn, no line from A straight to C.
  const ChartPoint pts[] = {{0, 0}, {10, 10}, {20, 0}};
  chart.SetPoints(pts, 3);
  const QImage img = Grab();
  const QPointF a = chart.MapToWidget(0, 0), b = chart.MapToWidget(10, 10),
                c = chart.MapToWidget(20, 0);
  // Keeps the negative check below meaningful: with both legs over 40 px, Mid(a, c) lies at least
  // 28 px from either segment (40·40/√(40² + 40²)), far outside the 7 by 7 square searched there.
  ASSERT_GT(b.x() - a.x(), 40);
  ASSERT_GT(a.y() - b.y(), 40);
  EXPECT_TRUE(SeriesNear(img, Mid(a, b)));
  EXPECT_TRUE(SeriesNear(img, Mid(b, c)));
  EXPECT_FALSE(SeriesNear(img, Mid(a, c), 3));
  EXPECT_TRUE(chart.PlotRect().contains(a.toPoint()));
  EXPECT_TRUE(chart.PlotRect().contains(c.toPoint()));
}

TEST_F(ScanChartTest, ShowPointsPutsACircleAtEveryPoint) {
  // A horizontal line: 2 px above a point is off the line, inside the marker.
  const ChartPoint pts[] = {{0, 5}, {50, 5}, {100, 5}};
  chart.SetPoints(pts, 3);
  EXPECT_FALSE(chart.ShowPoints());
  QImage img = Grab();
  for (const ChartPoint& p : pts) {
    const QPointF w = chart.MapToWidget(p.x, p.y);
    EXPECT_TRUE(SeriesNear(img, w, 0));
    EXPECT_FALSE(SeriesNear(img, w + QPointF(0, -2), 0));
    EXPECT_FALSE(SeriesNear(img, w + QPointF(0, 2), 0));
  }
  chart.SetShowPoints(true);
  EXPECT_TRUE(chart.ShowPoints());
  img = Grab();
  for (const ChartPoint& p : pts) {
    const QPointF w = chart.MapToWidget(p.x, p.y);
    EXPECT_TRUE(SeriesNear(img, w + QPointF(0, -2), 0));
    EXPECT_TRUE(SeriesNear(img, w + QPointF(0, 2), 0));
    EXPECT_FALSE(SeriesNear(img, w + QPointF(0, -6), 0));  // small: a few pixels only
  }
  // Between the points, away from any marker, only the line.
  const QPointF m = Mid(chart.MapToWidget(0, 5), chart.MapToWidget(50, 5));
  EXPECT_TRUE(SeriesNear(img, m, 0));
  EXPECT_FALSE(SeriesNear(img, m + QPointF(0, -2), 0));
  // Switching the markers off has to redraw too: the pixel above the middle point, covered a
  // moment ago, must lose the series colour.
  chart.SetShowPoints(false);
  img = Grab();
  EXPECT_FALSE(SeriesNear(img, chart.MapToWidget(50, 5) + QPointF(0, -2), 0));
}

TEST_F(ScanChartTest, OnScreenThePictureComesFromTheDrawingThreadAndFollowsEveryChange) {
  // Shown, the chart draws on its own thread; the picture on screen catches up with each
  // change (points, markers) and then shows exactly what a hidden chart draws.
  chart.setAttribute(Qt::WA_DontShowOnScreen);  // shown for the widget, no window needed
  chart.show();
  ASSERT_TRUE(chart.isVisible());
  ScanChart hidden;
  // The whole pictures are compared below, so both charts need the same size.
  hidden.resize(chart.size());
  const ChartPoint first[] = {{0, 0}, {10, 10}, {20, 0}};
  const ChartPoint second[] = {{0, 10}, {10, 0}, {20, 10}, {30, 0}};
  // Deduction turns both arrays into const ChartPoint*, so the tuples share one type despite their
  // 3 and 4 points and fit in one list.
  for (const auto& [pts, n, markers] : {std::tuple{first, 3, false}, std::tuple{second, 4, true}}) {
    chart.SetPoints(pts, n);
    chart.SetShowPoints(markers);
    hidden.SetPoints(pts, n);
    hidden.SetShowPoints(markers);
    // Right after the changes the picture is still the old one; grabbing before FrameCurrent()
    // turns true would compare a stale frame.
    EXPECT_FALSE(chart.FrameCurrent());
    ASSERT_TRUE(pellox::test::WaitUntil([&] { return chart.FrameCurrent(); }, 5000));
    const QImage img = Grab();
    EXPECT_TRUE(SeriesNear(img, chart.MapToWidget(pts[1].x, pts[1].y)));
    EXPECT_TRUE(img == hidden.grab().toImage().convertToFormat(QImage::Format_RGB32));
  }
  chart.hide();
}

TEST_F(ScanChartTest, AxesFollowTheData) {
  const ChartPoint xy[] = {{-2500, -1200}, {3400, 2900}};
  chart.SetPoints(xy, 2);
  const QRect plot = chart.PlotRect();
  for (const ChartPoint& p : xy) EXPECT_TRUE(plot.contains(chart.MapToWidget(p.x, p.y).toPoint()));
  // Larger x lies to the right, larger y higher up.
  EXPECT_LT(chart.MapToWidget(-2500, 0).x(), chart.MapToWidget(3400, 0).x());
  // Widget y grows downwards, so the larger data value has the smaller widget y.
  EXPECT_GT(chart.MapToWidget(0, -1200).y(), chart.MapToWidget(0, 2900).y());
  // The data spans most of the plot, whatever its units.
  const ChartPoint ang[] = {{-180, 0}, {179.9, 4000}};
  chart.SetPoints(ang, 2);
  const double span = chart.MapToWidget(179.9, 0).x() - chart.MapToWidget(-180, 0).x();
  EXPECT_GT(span, 0.6 * chart.PlotRect().width());
}

TEST_F(ScanChartTest, EmptyListDrawsAxesOnly) {
  const ChartPoint pts[] = {{0, 0}, {1, 1}};
  chart.SetPoints(pts, 2);
  chart.SetShowPoints(true);
  // Shows first that the search finds this series, so that finding nothing after Clear means
  // something.
  EXPECT_TRUE(SeriesAnywhere(Grab()));
  chart.Clear();
  const QImage img = Grab();
  EXPECT_FALSE(SeriesAnywhere(img));
  EXPECT_NE(img.pixel(chart.PlotRect().center()), img.pixel(2, 2));  // plot area is drawn
}

TEST_F(ScanChartTest, ExtremeScansDrawWithoutFault) {
  constexpr double kBig = std::numeric_limits<double>::max();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas below cannot capture; they can still read kBig,
    // kNaN and kInf because those are constexpr.
    ChartPoint (*make)(int i);
    bool drawn;  // some series pixel expected
  };
  const Case cases[] = {
      {"all zero",
       [](int) {
         // All points coincide, so both axes have zero span, and even without markers the line of
         // no length must leave a pixel.
         return ChartPoint{0, 0};
       },
       true},
      {"all equal, large",
       [](int) {
         return ChartPoint{1e15, -3e12};
       },
       true},
      {"double extremes",
       [](int i) {
         // The span kBig − (−kBig) overflows to infinity, so the scale cannot come from a plain
         // subtraction.
         return ChartPoint{i % 2 ? kBig : -kBig, i % 3 ? -kBig : kBig};
       },
       true},
      {"huge and tiny mixed",
       [](int i) {
         // x reaches 4095·1e300, about 4.1e303, while y stays at or below 6e-300.
         return ChartPoint{i * 1e300, (i % 7) * 1e-300};
       },
       true},
      {"spread below resolution",
       [](int i) {
         // Above 2^53 (about 9.0e15) neighbouring doubles here are 2 apart, so no value fits
         // between the two x positions, 1e16 and 1e16 + 2.
         return ChartPoint{1e16 + (i % 2) * 2, 5};
       },
       true},
      {"denormal spread",
       [](int i) {
         // x is 0, 1 or 2 times the smallest positive double; the reciprocal of such a span
         // overflows.
         return ChartPoint{(i % 3) * 5e-324, 0};
       },
       true},
      {"non-finite mixed in",
       [](int i) {
         // A point is finite only when i is divisible by neither 3 nor 5: 1 and 2 are, 3 has a NaN
         // x, 5 an infinite y. Neighbours such as 1 and 2 still give a segment to draw.
         return ChartPoint{i % 3 ? i * 1.0 : kNaN, i % 5 ? -i * 1.0 : kInf};
       },
       true},
      {"nothing finite",
       [](int i) {
         // y is −infinity throughout, so no point can be placed, yet all 4096 still count in
         // PointCount().
         return ChartPoint{i % 2 ? kNaN : kInf, -kInf};
       },
       false},
  };
  std::vector<ChartPoint> pts(4096);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 4096; ++i) pts[i] = c.make(i);
    for (bool markers : {false, true}) {
      chart.SetShowPoints(markers);
      chart.SetPoints(pts.data(), pts.size());
      ASSERT_EQ(chart.PointCount(), 4096);
      const QImage img = Grab();
      ASSERT_FALSE(img.isNull());
      EXPECT_EQ(SeriesAnywhere(img), c.drawn);
      const QRect plot = chart.PlotRect();
      // In the "non-finite mixed in" case, points 0 and 4095 are (NaN, infinity), since 4095 is
      // divisible by 3 and by 5. MapToWidget must turn even these into finite positions in the
      // plot, give or take a pixel for rounding.
      for (int i : {0, 1, 4095}) {
        const QPointF w = chart.MapToWidget(pts[i].x, pts[i].y);
        EXPECT_TRUE(std::isfinite(w.x()) && std::isfinite(w.y()));
        EXPECT_TRUE(plot.adjusted(-1, -1, 1, 1).contains(w.toPoint()));
      }
    }
  }
}

TEST_F(ScanChartTest, TinyAndResizedWidgetsDraw) {
  std::vector<ChartPoint> pts(4096);
  // An ellipse with semi-axes 2000 and 1500; the angle runs to 40.95 rad, about six and a half
  // turns.
  for (int i = 0; i < 4096; ++i) pts[i] = {std::cos(i * 0.01) * 2000, std::sin(i * 0.01) * 1500};
  chart.SetShowPoints(true);
  chart.SetPoints(pts.data(), pts.size());
  for (QSize s : {QSize(1, 1), QSize(0, 0), QSize(30, 20), QSize(1200, 800), QSize(400, 300)}) {
    chart.resize(s);
    const QImage img = Grab();
    // At 0 by 0 the grab only has to return; the picture's size is checked for the other sizes.
    if (!s.isEmpty()) {
      EXPECT_EQ(img.size(), s);
    }
  }
  // The loop ended at 400 by 300, so this shows that the chart still draws its points after the
  // degenerate sizes.
  EXPECT_TRUE(SeriesAnywhere(Grab()));
}

}  // namespace
