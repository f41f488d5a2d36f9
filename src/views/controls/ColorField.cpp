#include "views/controls/ColorField.h"

#include <QColorDialog>
#include <QPainter>

#include "views/ui/PaintHelpers.h"

namespace tremvalo {

ColorPanelBridge& ColorPanelBridge::shared() {
  // Lives as long as the process, like the dialog it fronts.
  static ColorPanelBridge* bridge = new ColorPanelBridge;
  return *bridge;
}

ColorPanelBridge::ColorPanelBridge() = default;

void ColorPanelBridge::activate(const QColor& initial, bool supportsOpacity,
                                std::function<void(const QColor&)> onChange) {
  onChange_ = std::move(onChange);
  if (!dialog_) {
    dialog_ = new QColorDialog;
    dialog_->setOption(QColorDialog::NoButtons);
    dialog_->setModal(false);
    connect(dialog_, &QColorDialog::currentColorChanged, this, &ColorPanelBridge::colorChanged);
  }
  const QColor srgb = initial.isValid() ? initial.toRgb() : QColor(Qt::black);
  // What the dialog announces while it is being set up here (the colour,
  // and its opacity as a second announcement) is its echo, not a pick:
  // drop exactly that. A dialog already showing the colour announces
  // nothing, and the user's next pick then goes through.
  suppressing_ = true;
  dialog_->setOption(QColorDialog::ShowAlphaChannel, supportsOpacity);
  dialog_->setCurrentColor(srgb);
  suppressing_ = false;
  dialog_->show();
  dialog_->raise();
  dialog_->activateWindow();
}

void ColorPanelBridge::colorChanged(const QColor& color) {
  if (!color.isValid()) return;
  if (suppressing_) {
    ++droppedEchoes_;
    return;
  }
  if (onChange_) onChange_(color.toRgb());
}

ColorField::ColorField(QColor displayColor, std::function<void(const QColor&)> onUserChange, bool supportsOpacity,
                       QWidget* parent)
    : QAbstractButton(parent),
      displayColor_(std::move(displayColor)),
      onUserChange_(std::move(onUserChange)),
      supportsOpacity_(supportsOpacity) {
  setFixedSize(24, 14);
  setFocusPolicy(Qt::NoFocus);
  connect(this, &QAbstractButton::clicked, this,
          [this] { ColorPanelBridge::shared().activate(displayColor_, supportsOpacity_, onUserChange_); });
}

void ColorField::setDisplayColor(const QColor& color) {
  if (displayColor_ == color) return;
  displayColor_ = color;
  update();
}

void ColorField::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.fillPath(paint::roundedRect(box, 3), displayColor_);
  p.setPen(QPen(QColor(255, 255, 255, 89), 1));
  p.drawPath(paint::roundedRect(box, 3));
}

}  // namespace tremvalo
