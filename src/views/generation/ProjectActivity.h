#pragma once
// The project's generation activity: a 26-point clock button whose
// tooltip tells the total spend, opening a popup that lists the project's
// generations newest first under the total. It only reads the session's
// generation log and follows it while open. Main thread.
#include <QAbstractButton>
#include <QPointer>
#include <QWidget>
#include <optional>
#include <vector>

#include "session/editor/EditorViewModel.h"

namespace tremvalo {

namespace projectactivity {
// "—" for no cost, "0 кредитів" below one, else the number with the
// Ukrainian plural of "кредит".
QString formatCredits(std::optional<int64_t> credits);
// The time column: "—" without a date, else the abbreviated relative time
// in the current locale, from `now` (seconds since 2001).
QString relativeTime(std::optional<double> createdAt, double now);
double nowSince2001();
}  // namespace projectactivity

class ProjectActivityView : public QWidget {
  Q_OBJECT
 public:
  explicit ProjectActivityView(std::vector<GenerationLogEntry> entries, QWidget* parent = nullptr);
  int64_t total() const { return total_; }

 private:
  int64_t total_ = 0;
};

class ProjectActivityButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit ProjectActivityButton(EditorViewModel& session, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {26, 26}; }
  // The open popup, while it is open.
  QWidget* popup() const { return popup_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void toggle();
  void refresh();
  QPointer<EditorViewModel> session_;
  QPointer<QWidget> popup_;
};

}  // namespace tremvalo
