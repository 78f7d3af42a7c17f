#pragma once
// A small filled circle used as a state lamp (port open, motion on). Its brush colour is the
// record of the state it shows and is read back by the window; it draws nothing else.
#include <QColor>
#include <QSize>
#include <QWidget>

class QPaintEvent;

namespace pellox {

class TShape : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QColor brushColor READ BrushColor WRITE SetBrushColor NOTIFY brushColorChanged)

 public:
  explicit TShape(QWidget* parent = nullptr);

  // Fill colour of the circle; red (255, 0, 0) until set.
  void SetBrushColor(const QColor& color);
  QColor BrushColor() const { return brush_color_; }

  QSize sizeHint() const override { return QSize(20, 20); }
  QSize minimumSizeHint() const override { return QSize(12, 12); }

 signals:
  void brushColorChanged(const QColor& color);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor brush_color_{255, 0, 0};
};

}  // namespace pellox
