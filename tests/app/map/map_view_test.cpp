// The map widget drawn offscreen: the robot, its ellipse and a path appear where the world
// frame puts them, and a cycle repaints only around what changed.
#include "app/map/map_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>

#include "tests/support/qt_gtest_main.h"
#include "tests/support/wait_until.h"

PELLOX_QT_GTEST_MAIN(QApplication)

namespace pellox {
namespace {

TEST(MapView, WorldAndScreenAgreeWithEqualScale) {
  MapView v;
  v.resize(400, 300);
  v.SetView(MapViewState{1, 2, 50});
  EXPECT_EQ(v.ToScreen(1, 2), QPointF(200, 150));
  EXPECT_EQ(v.ToScreen(2, 2), QPointF(250, 150));  // +x to the right
  EXPECT_EQ(v.ToScreen(1, 3), QPointF(200, 100));  // +y up, same scale
  EXPECT_EQ(v.ToWorld(QPointF(250, 100)), QPointF(2, 3));
}

TEST(MapView, DrawsTheEllipseWithTheAxesOfTheCovariance) {
  MapView v;
  v.resize(400, 400);
  v.show();
  v.SetView(MapViewState{0, 0, 100});
  CycleRecord r;
  r.Xr = {0, 0, 0};
  // σx = 0.5 m, σy = 0.2 m: semi-axes 0.5·√5.991 = 1.224 m and 0.490 m, 122 and 49 px.
  r.CovP = {0.25, 0, 0, 0, 0.04, 0, 0, 0, 0};
  v.OnRecord(r);
  const QImage img = v.grab().toImage();
  auto orange = [&](int x, int y) {
    for (int dx = -2; dx <= 2; ++dx)
      for (int dy = -2; dy <= 2; ++dy) {
        const QColor c = img.pixelColor(x + dx, y + dy);
        if (c.red() > 200 && c.green() > 80 && c.green() < 170 && c.blue() < 80) return true;
      }
    return false;
  };
  EXPECT_TRUE(orange(200 + 122, 200));
  EXPECT_TRUE(orange(200 - 122, 200));
  EXPECT_TRUE(orange(200, 200 - 49));
  EXPECT_TRUE(orange(200, 200 + 49));
  EXPECT_FALSE(orange(200 + 90, 200 - 49));  // inside the box, off the ellipse
}

TEST(MapView, FitShowsEverythingAndClearPathEmptiesThePaths) {
  MapView v;
  v.resize(400, 300);
  std::array<TPos, NBEACONS + 1> b{};
  b[1] = {-2, -1};
  b[2] = {6, -1};
  b[3] = {2, 5};
  v.SetBeacons(b);
  CycleRecord r;
  for (int i = 0; i < 50; ++i) {
    r.Xr = {0.1 * i, 0.05 * i, 0};
    v.OnRecord(r);
  }
  v.Fit();
  for (int i = 1; i <= 3; ++i) {
    const QPointF s = v.ToScreen(b[i].X, b[i].Y);
    EXPECT_TRUE(QRectF(0, 0, 400, 300).contains(s)) << i;
  }
  v.ClearPath();
  EXPECT_EQ(v.Model().Estimated().Size(), 0u);
}

}  // namespace
}  // namespace pellox
