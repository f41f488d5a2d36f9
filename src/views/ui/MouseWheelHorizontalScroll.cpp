#include "views/ui/MouseWheelHorizontalScroll.h"

#include <QApplication>
#include <QPointingDevice>
#include <QWheelEvent>
#include <QWidget>

namespace tremvalo {

// The application-wide event filter; it lives exactly as long as it is
// installed.
class MouseWheelHorizontalScroll::Monitor : public QObject {
 public:
  Monitor() { qApp->installEventFilter(this); }
  ~Monitor() override {
    if (qApp) qApp->removeEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* receiver, QEvent* event) override {
    if (event->type() != QEvent::Wheel || resending_) return false;
    // A window hands its wheel events on to the widget under the pointer;
    // the rewrite happens there, where the climb to the parents starts.
    auto* widget = qobject_cast<QWidget*>(receiver);
    auto* wheel = static_cast<QWheelEvent*>(event);
    if (!widget || hasPreciseScrollingDeltas(*wheel)) return false;
    resending_ = true;  // the rewritten events pass through here again
    deliver(widget, *wheel);
    resending_ = false;
    // The vertical original is used up either way; offered to the parents
    // as well, it would be delivered a second time.
    event->accept();
    return true;
  }

  // A sent (not spontaneous) wheel event does not climb to the parents by
  // itself, so the sideways copy is offered up the chain the way the
  // application offers an ignored spontaneous one.
  static void deliver(QWidget* receiver, const QWheelEvent& original) {
    for (QWidget* w = receiver; w; w = w->parentWidget()) {
      auto sideways = horizontal(original, w->mapFromGlobal(original.globalPosition()));
      sideways->ignore();
      QCoreApplication::sendEvent(w, sideways.get());
      if (sideways->isAccepted() || w->isWindow() || w->testAttribute(Qt::WA_NoMousePropagation))
        return;
    }
  }

 private:
  bool resending_ = false;
};

MouseWheelHorizontalScroll::MouseWheelHorizontalScroll(QWidget* view)
    : QObject(view), view_(view) {
  view->installEventFilter(this);
}

MouseWheelHorizontalScroll::~MouseWheelHorizontalScroll() = default;

bool MouseWheelHorizontalScroll::hasPreciseScrollingDeltas(const QWheelEvent& event) {
  if (event.phase() != Qt::NoScrollPhase) return true;
  const QPointingDevice* device = event.pointingDevice();
  if (!device) return false;
  return device->type() == QInputDevice::DeviceType::TouchPad ||
         device->capabilities().testFlag(QInputDevice::Capability::PixelScroll);
}

std::unique_ptr<QWheelEvent> MouseWheelHorizontalScroll::horizontal(const QWheelEvent& event) {
  if (hasPreciseScrollingDeltas(event)) return nullptr;
  return horizontal(event, event.position());
}

std::unique_ptr<QWheelEvent> MouseWheelHorizontalScroll::horizontal(const QWheelEvent& event,
                                                                    QPointF position) {
  // Whatever the horizontal axis held is replaced by the vertical values.
  const QPoint angle(event.angleDelta().y(), 0);
  const QPoint pixels(event.pixelDelta().y(), 0);
  auto out = std::make_unique<QWheelEvent>(position, event.globalPosition(), pixels, angle,
                                           event.buttons(), event.modifiers(), event.phase(),
                                           event.inverted(), event.source(),
                                           event.pointingDevice());
  out->setTimestamp(event.timestamp());
  return out;
}

bool MouseWheelHorizontalScroll::eventFilter(QObject* watched, QEvent* event) {
  if (watched != view_) return false;
  switch (event->type()) {
    case QEvent::Enter:
      install();
      break;
    case QEvent::Leave:
    case QEvent::Hide:
      remove();
      break;
    default:
      break;
  }
  return false;
}

void MouseWheelHorizontalScroll::install() {
  if (monitor_) return;
  monitor_ = std::make_unique<Monitor>();
}

void MouseWheelHorizontalScroll::remove() { monitor_.reset(); }

MouseWheelHorizontalScroll* mouseWheelScrollsHorizontally(QWidget* view) {
  return new MouseWheelHorizontalScroll(view);
}

}  // namespace tremvalo
