#pragma once
// How far a view that enters and leaves with a slide and a fade has come
// in: 0 gone, 1 fully in. The owner moves and fades the view by value();
// a change of direction part-way turns back from where the view is. A view
// that is not on screen has nothing to animate and settles at once.
// Main thread.
#include <chrono>

#include <QEasingCurve>
#include <QObject>
#include <QPointer>
#include <QVariantAnimation>

class QWidget;

namespace tremvalo {

class PresenceAnimation : public QObject {
  Q_OBJECT
 public:
  // `view` decides whether there is anything on screen to animate.
  PresenceAnimation(QWidget* view, std::chrono::milliseconds duration, const QEasingCurve& curve);

  // The standard ease-in-out curve, cubic Bézier (0.42, 0, 0.58, 1).
  static QEasingCurve easeInOut();

  qreal value() const { return value_; }
  bool isPresent() const { return present_; }
  bool isRunning() const { return animation_.state() == QAbstractAnimation::Running; }
  // Heads for fully in or fully out; nothing happens when already there.
  void setPresent(bool present);

 signals:
  void valueChanged(qreal value);
  // The value reached the end `present` asked for.
  void settled(bool present);

 private:
  void finish();

  QPointer<QWidget> view_;
  QVariantAnimation animation_;
  qreal value_ = 0;
  bool present_ = false;
};

}  // namespace tremvalo
