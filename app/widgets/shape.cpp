#include "app/widgets/shape.h"

#include <QPainter>
#include <QPen>
#include <QSizePolicy>
#include <algorithm>

namespace pellox {

TShape::TShape(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TShape::SetBrushColor(const QColor& color) {
  if (color == brush_color_) return;
  brush_color_ = color;
  update();
  emit brushColorChanged(brush_color_);
}

void TShape::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(QPen(QColor(48, 48, 48), 1.0));
  painter.setBrush(brush_color_);
  // The largest circle centred in the widget, kept half a pen width inside its edge.
  const qreal diameter = std::max<qreal>(0.0, std::min(width(), height()) - 2.0);
  const QRectF circle((width() - diameter) / 2.0, (height() - diameter) / 2.0, diameter, diameter);
  painter.drawEllipse(circle);
}

}  // namespace pellox
