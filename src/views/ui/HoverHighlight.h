#pragma once
// A rounded white wash behind a small button or row: faint while the
// pointer is over it, steady while the control is active (selected, or its
// panel open), brighter when both. State changes fade with the kit's
// ease-out.
#include <QObject>
#include <QPainterPath>
#include <QPointer>
#include <QRectF>
#include <QVariantAnimation>

class QPainter;
class QWidget;

namespace tremvalo {

class HoverHighlight : public QObject {
  Q_OBJECT
 public:
  // behindContent paints the wash under any widget before the widget paints
  // itself; byOwner leaves painting to a kit control that calls paint().
  enum class Painting { behindContent, byOwner };

  HoverHighlight(QWidget* view, qreal cornerRadius, bool isActive,
                 Painting painting = Painting::behindContent);

  qreal cornerRadius() const { return cornerRadius_; }
  void setCornerRadius(qreal radius);
  bool isActive() const { return isActive_; }
  void setActive(bool active);
  bool isHovered() const { return isHovered_; }

  // The white opacity a state settles on.
  static qreal fillOpacity(bool isActive, bool isHovered);
  // The opacity drawn now, part-way through a fade included.
  qreal currentOpacity() const { return opacity_; }

  // The rounded area of `rect`: what is lit, and what a kit control treats
  // as its hit area.
  QPainterPath shape(const QRectF& rect) const;
  void paint(QPainter& painter, const QRectF& rect) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void setHovered(bool hovered);
  void fadeToState();

  QPointer<QWidget> view_;
  qreal cornerRadius_;
  bool isActive_;
  bool isHovered_ = false;
  Painting painting_;
  qreal opacity_;
  QVariantAnimation fade_;
};

// Gives `view` a hover highlight painted behind its content; the returned
// object (owned by the view) takes later changes of the active state.
HoverHighlight* hoverHighlight(QWidget* view, qreal cornerRadius, bool isActive);

}  // namespace tremvalo
