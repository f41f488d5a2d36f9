#pragma once
// Lets a classic mouse wheel scroll a horizontal strip. While the pointer is
// over the view, every wheel event of the application from a device without
// precise deltas is turned sideways: its vertical deltas become the
// horizontal ones (sign and size kept) and the vertical ones become 0.
// Touchpads and other precise devices pass through untouched.
//
// The application-wide monitor exists only while the pointer is inside the
// view; leaving, hiding or destroying the view removes it.
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <memory>

class QWheelEvent;
class QWidget;

namespace tremvalo {

class MouseWheelHorizontalScroll : public QObject {
  Q_OBJECT
 public:
  explicit MouseWheelHorizontalScroll(QWidget* view);
  ~MouseWheelHorizontalScroll() override;

  bool isMonitoring() const { return monitor_ != nullptr; }

  // Trackpads and high-resolution devices scroll both axes themselves.
  static bool hasPreciseScrollingDeltas(const QWheelEvent& event);
  // The sideways copy of a classic wheel event; null when it passes unchanged.
  static std::unique_ptr<QWheelEvent> horizontal(const QWheelEvent& event);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class Monitor;
  // The sideways copy placed at `position` in the receiver's coordinates.
  static std::unique_ptr<QWheelEvent> horizontal(const QWheelEvent& event, QPointF position);
  void install();
  void remove();

  QPointer<QWidget> view_;
  std::unique_ptr<Monitor> monitor_;
};

// Applies the horizontal wheel to `view`; the returned object is owned by it.
MouseWheelHorizontalScroll* mouseWheelScrollsHorizontally(QWidget* view);

}  // namespace tremvalo
