#pragma once
// A call a view makes to follow the session, coalesced and run after the
// window has painted what the event loop already has for it.
//
// Qt paints a window on an update request posted at low priority, after
// every call queued at normal priority. A panel that follows an edit in a
// queued call therefore makes the window's first frame after the edit wait
// for it (and paints in that frame too). This call is posted below the
// update request: the timeline's change reaches the screen first, and the
// panel follows in the next frame. Many schedules before it runs give one
// run. Main thread only.
#include <QObject>
#include <functional>

namespace tremvalo {

class AfterPaintCall : public QObject {
 public:
  AfterPaintCall(QObject* parent, std::function<void()> run);

  void schedule();
  bool isScheduled() const { return scheduled_; }
  // Runs now when scheduled (a panel asked for its state right away).
  void runIfScheduled();

 protected:
  bool event(QEvent* e) override;

 private:
  std::function<void()> run_;
  bool scheduled_ = false;
};

}  // namespace tremvalo
