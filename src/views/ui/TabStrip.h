#pragma once
// The shared horizontal tab bar: the caller's tab views in a row that
// scrolls sideways (a plain mouse wheel included), an optional trailing view
// after the last tab, and scrolling that keeps the active tab in view.
//
// The strip draws no tab itself and never changes the active id or the
// scroll request: the owner passes them and the strip reacts only to a
// change from one value to another, never to the value it starts with.
#include <QAbstractButton>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

class QHBoxLayout;
class QPropertyAnimation;
class QScrollArea;

namespace tremvalo {

class HoverHighlight;

class TabStrip : public QWidget {
  Q_OBJECT
 public:
  struct Tab {
    QString id;
    QWidget* view = nullptr;
  };

  explicit TabStrip(QWidget* parent = nullptr);

  // The tabs in display order. The strip owns the views; a view that is no
  // longer listed is deleted, one listed again is kept as it is.
  void setTabs(std::vector<Tab> tabs);
  // The view after the last tab, owned by the strip; null for none.
  void setTrailing(QWidget* trailing);

  const QString& activeId() const { return activeId_; }
  // Centres the new active tab, animated, when the id changes.
  void setActiveId(const QString& id);
  const std::optional<QString>& scrollRequest() const { return scrollRequest_; }
  // Centres the requested tab at once when the request changes to an id.
  void setScrollRequest(const std::optional<QString>& id);

  QWidget* tabView(const QString& id) const;
  QScrollArea* scrollArea() const { return scroll_; }
  int scrollOffset() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void relayout();
  void centre(const QString& id, bool animated);

  std::vector<Tab> tabs_;
  QPointer<QWidget> trailing_;
  QString activeId_;
  std::optional<QString> scrollRequest_;
  QScrollArea* scroll_;
  QWidget* content_;
  QHBoxLayout* row_;
  QPropertyAnimation* scrollAnimation_;
};

// The small close button inside a tab: an "x" in a 14-pixel square that
// lights up under the pointer.
class TabCloseButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit TabCloseButton(std::function<void()> action, QWidget* parent = nullptr);

  const HoverHighlight& hover() const { return *hover_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  bool hitButton(const QPoint& pos) const override;

 private:
  HoverHighlight* hover_;
};

}  // namespace tremvalo
