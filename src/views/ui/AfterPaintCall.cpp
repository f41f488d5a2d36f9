/*
 * Turns any number of schedule() calls into one posted event, whose arrival runs the stored
 * function.
 */
#include "views/ui/AfterPaintCall.h"

#include <QCoreApplication>
#include <QEvent>

namespace tremvalo {

namespace {

const QEvent::Type kRun = static_cast<QEvent::Type>(QEvent::registerEventType());

}  // namespace

AfterPaintCall::AfterPaintCall(QObject* parent, std::function<void()> run) : QObject(parent), run_(std::move(run)) {}

void AfterPaintCall::schedule() {
  if (scheduled_) return;
  scheduled_ = true;
  // Below Qt::LowEventPriority, at which widgets post their update request.
  QCoreApplication::postEvent(this, new QEvent(kRun), Qt::LowEventPriority - 1);
}

void AfterPaintCall::runIfScheduled() {
  if (!scheduled_) return;
  // Cleared before the call so that the function may schedule the next run itself. An event still
  // queued after an early run finds the flag down and does nothing.
  scheduled_ = false;
  if (run_) run_();
}

bool AfterPaintCall::event(QEvent* e) {
  if (e->type() != kRun) return QObject::event(e);
  runIfScheduled();
  return true;
}

}  // namespace tremvalo
