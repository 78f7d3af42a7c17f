// The state lamp: its colour is read back as the record of a port's or the motion's state,
// so what is set must come back exactly, and what is painted must be that colour.
#include "app/widgets/shape.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QVariant>

namespace pellox {
namespace {

QApplication& App() {
  static int argc = 1;
  static char name[] = "shape_test";
  static char* argv[] = {name, nullptr};
  static QApplication app(argc, argv);
  return app;
}

class TShapeTest : public ::testing::Test {
 protected:
  void SetUp() override { App(); }
};

TEST_F(TShapeTest, StartsRedAndSmall) {
  TShape shape;
  EXPECT_EQ(shape.BrushColor(), QColor(255, 0, 0));
  EXPECT_EQ(shape.sizeHint(), QSize(20, 20));
}

TEST_F(TShapeTest, ColourRoundTrip) {
  const QColor cases[] = {QColor(0, 128, 0), QColor(255, 0, 0), QColor(0, 0, 0),
                          QColor(12, 34, 56, 78)};
  TShape shape;
  for (const QColor& c : cases) {
    shape.SetBrushColor(c);
    EXPECT_EQ(shape.BrushColor(), c) << c.name(QColor::HexArgb).toStdString();
    EXPECT_EQ(shape.property("brushColor").value<QColor>(), c);
  }
  ASSERT_TRUE(shape.setProperty("brushColor", QColor(0, 128, 0)));
  EXPECT_EQ(shape.BrushColor(), QColor(0, 128, 0));
}

// Colour of the pixel at widget coordinates (x, y) of a fresh rendering.
QRgb PixelAt(TShape& shape, int x, int y) {
  const QImage image = shape.grab().toImage();
  const qreal dpr = image.devicePixelRatio();
  return image.pixelColor(static_cast<int>(x * dpr), static_cast<int>(y * dpr)).rgb();
}

TEST_F(TShapeTest, PaintsAFilledCircleInItsColour) {
  TShape shape;
  shape.resize(20, 20);
  shape.SetBrushColor(QColor(0, 128, 0));
  EXPECT_EQ(PixelAt(shape, 10, 10), QColor(0, 128, 0).rgb());  // centre: the brush
  EXPECT_NE(PixelAt(shape, 0, 0), QColor(0, 128, 0).rgb());    // corner: outside the circle

  shape.SetBrushColor(QColor(255, 0, 0));
  EXPECT_EQ(PixelAt(shape, 10, 10), QColor(255, 0, 0).rgb());
}

}  // namespace
}  // namespace pellox
