#pragma once
// Draws the editor tour over the window's content: a dimmed layer with a
// rounded hole around the spotlight and a ring along it, the step card
// beside the hole, or a large card in the middle for the intro and the
// closing step. A transparent child over the content; while a step shows
// it takes the clicks and Escape and Return before the editor's own keys.
//
// The window hands in where its panels are; rectangles are in the
// content widget's coordinates (top-left origin).
//
// Main thread.
#include <functional>
#include <optional>

#include <QPointer>
#include <QRectF>
#include <QWidget>

#include "views/tour/EditorTour.h"

class QLabel;

namespace tremvalo {

class CapsuleButton;

class TourOverlay : public QWidget {
  Q_OBJECT

 public:
  static constexpr qreal kCardWidth = 320;
  static constexpr qreal kBookendWidth = 600;
  static constexpr qreal kMargin = 24;
  using PanelLookup = std::function<QWidget*(TourPanel)>;

  // Lays an overlay over `content` when the session has the real tour;
  // none otherwise.
  static TourOverlay* attach(QWidget& content, EditorViewModel& session, PanelLookup panels);
  TourOverlay(QWidget& content, EditorTour& tour, PanelLookup panels);
  ~TourOverlay() override;

  // The centre of the step card beside `target` in an overlay of `size`.
  static QPointF calloutPosition(const std::optional<QRectF>& target, QSizeF size, qreal cardWidth = kCardWidth,
                                 qreal margin = kMargin);
  // `view`'s bounds in `root`'s coordinates; none when it is not shown in
  // root's window or is 1 pixel or less across.
  static std::optional<QRectF> flippedFrame(const QWidget* view, const QWidget* root);
  std::optional<QRectF> tourFrame(const TourTarget& target) const;
  void updateTourFrame();

  // The card on show (the step card, or the intro or closing card).
  QWidget* card() const { return card_; }
  QString counterText() const;
  static QString docsURL();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void follow();
  void rebuildCard();
  void placeCard();
  bool handleKey(int key);

  QPointer<QWidget> content_;
  QPointer<EditorTour> tour_;
  PanelLookup panels_;
  QWidget* card_ = nullptr;
  QLabel* counter_ = nullptr;
  std::optional<int> shownIndex_;
  bool keysInstalled_ = false;
};

}  // namespace tremvalo
