/*
 * Builds the map's top-level window, three buttons over the view, and converts the window
 * rectangle and the view's centre and scale to comma-separated text and back. Fit and clear go
 * straight from button to view, while saving passes through a file dialog first. A stored view has
 * to be restored before the first showing, because that showing fits the map unless RestoreView
 * has accepted a text.
 */
#include "app/map/map_window.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>
#include <cmath>
#include <optional>
#include <vector>

namespace pellox {

namespace {

// `count` finite numbers separated by commas, or nothing.
std::optional<std::vector<double>> Numbers(const QString& text, int count) {
  // Empty parts are kept, so "1,,3" has three parts and fails at the empty one, and "1,2,3," has
  // four and fails the count.
  const QStringList parts = text.split(u',');
  if (parts.size() != count) return std::nullopt;
  std::vector<double> v;
  for (const QString& s : parts) {
    bool ok = false;
    const double d = s.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(d)) return std::nullopt;
    v.push_back(d);
  }
  return v;
}

}  // namespace

// Qt::Window makes this a window of its own although it has an owner, which still deletes it.
MapWindow::MapWindow(QWidget* owner) : QWidget(owner, Qt::Window) {
  setObjectName(QStringLiteral("MapWindow"));
  setWindowTitle(QStringLiteral("Pellox - Map"));
  view_ = new MapView(this);
  auto button = [this](const char* name, const char* text) {
    auto* b = new QPushButton(QString::fromUtf8(text), this);
    b->setObjectName(QString::fromLatin1(name));
    return b;
  };
  QPushButton* fit = button("MapFit", "Fit");
  QPushButton* clear = button("MapClearPath", "Clear path");
  QPushButton* save = button("MapSavePng", "Save PNG\u2026");
  connect(fit, &QPushButton::clicked, view_, &MapView::Fit);
  connect(clear, &QPushButton::clicked, view_, &MapView::ClearPath);
  connect(save, &QPushButton::clicked, this, &MapWindow::SavePngClicked);
  auto* bar = new QHBoxLayout;
  bar->addWidget(fit);
  bar->addWidget(clear);
  bar->addWidget(save);
  bar->addStretch(1);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addLayout(bar);
  layout->addWidget(view_, 1);
  resize(720, 560);
}

QString MapWindow::GeometryText() const {
  // geometry() excludes the window frame, and RestoreGeometry hands the same rectangle to
  // setGeometry.
  const QRect g = geometry();
  return QStringLiteral("%1,%2,%3,%4").arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height());
}

QString MapWindow::ViewText() const {
  const MapViewState v = view_->View();
  // Seventeen significant digits bring back exactly the same double when RestoreView parses the
  // text.
  return QStringLiteral("%1,%2,%3")
      .arg(v.cx, 0, 'g', 17)
      .arg(v.cy, 0, 'g', 17)
      .arg(v.scale, 0, 'g', 17);
}

void MapWindow::RestoreGeometry(const QString& text) {
  const auto v = Numbers(text, 4);
  // The text is taken whole or not at all: "10,20,99,400" is refused for its width of 99, and the
  // position stays as it was too.
  if (!v || (*v)[2] < 100 || (*v)[3] < 100 || (*v)[2] > 20000 || (*v)[3] > 20000) return;
  setGeometry(static_cast<int>((*v)[0]), static_cast<int>((*v)[1]), static_cast<int>((*v)[2]),
              static_cast<int>((*v)[3]));
}

void MapWindow::RestoreView(const QString& text) {
  const auto v = Numbers(text, 3);
  // A refused text leaves fit_on_show_ set, so the first showing still fits the map.
  if (!v || (*v)[2] <= 0) return;
  view_->SetView(MapViewState{(*v)[0], (*v)[1], (*v)[2]});
  fit_on_show_ = false;
}

void MapWindow::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (fit_on_show_) {
    // Cleared at the first showing, so hiding and showing the window again keeps the view the
    // operator has chosen.
    fit_on_show_ = false;
    view_->Fit();
  }
}

void MapWindow::SavePngClicked() {
  // Asynchronous dialog: the control cycle and the ports go on while it is open.
  auto* dialog = new QFileDialog(this, QStringLiteral("Save the map"), QString(),
                                 QStringLiteral("PNG images (*.png)"));
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setDefaultSuffix(QStringLiteral("png"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) {
    if (!view_->SavePng(path)) emit SaveFailed(path);
  });
  dialog->open();
}

}  // namespace pellox
