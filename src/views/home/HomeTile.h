#pragma once
// The frame the tiles of Home share: a card with 12-pixel continuous
// corners inside a 4-pixel inset, a 0.5-pixel inner border, a shadow, and
// a hover that grows the card to 1.03 with a deeper shadow and a brighter
// border (a springy 0.3 s ease; instant when motion is reduced). A
// subclass draws the card's content; a click anywhere on it is clicked().
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

namespace tremvalo {

class HomeTile : public QWidget {
  Q_OBJECT

 public:
  static constexpr qreal kInset = 4;
  static constexpr qreal kCornerRadius = 12;
  static constexpr qreal kHoverScale = 1.03;
  static constexpr qreal kPictureAspect = 1.25;  // width to height

  explicit HomeTile(QWidget* parent = nullptr);

  bool isHovered() const { return hovered_; }
  // 0 at rest, 1 fully hovered; part-way during the animation.
  qreal hoverProgress() const { return hover_.currentValue().toReal(); }
  // The card's rectangle at rest, inside the inset.
  QRectF cardRect() const;

 signals:
  void clicked();
  void hoveredChanged(bool hovered);

 protected:
  // The card's content, in card coordinates (0, 0 is its corner).
  virtual void paintCard(QPainter& painter, const QRectF& card) = 0;
  virtual qreal cardOpacity() const { return 1.0; }
  // Drawn over the content at full opacity, inside the card's corners.
  virtual void paintAbove(QPainter& painter, const QRectF& card) {}

  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  void setHovered(bool hovered);

  bool hovered_ = false;
  bool pressed_ = false;
  QVariantAnimation hover_;
};

// The bottom shade and one-line caption of a tile picture.
void paintTileShade(QPainter& painter, const QRectF& card);

}  // namespace tremvalo
