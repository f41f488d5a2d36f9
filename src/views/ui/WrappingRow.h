#pragma once
// A row of buttons that stacks them one under another when the row is
// narrower than their whole texts side by side, so no button's text is cut
// on a small screen. Main thread.
#include <QBoxLayout>
#include <QWidget>

namespace tremvalo {

class WrappingRow : public QWidget {
  Q_OBJECT
 public:
  explicit WrappingRow(int spacing, QWidget* parent = nullptr);
  // Adds a widget; `stretch` as in QBoxLayout (it applies side by side).
  void add(QWidget* widget, int stretch = 0);
  bool stacked() const { return box_->direction() == QBoxLayout::TopToBottom; }
  // The width the widgets need side by side.
  int sideBySideWidth() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  // A child's text changed its width.
  bool event(QEvent* event) override;

 private:
  void arrange();
  QBoxLayout* box_;
};

}  // namespace tremvalo
