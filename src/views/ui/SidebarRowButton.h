#pragma once
// One selectable row of a window sidebar: a symbol and a text, full width,
// with the selection shown only by the hover highlight's active wash.
#include <QAbstractButton>
#include <functional>

namespace tremvalo {

class HoverHighlight;

class SidebarRowButton : public QAbstractButton {
  Q_OBJECT
 public:
  SidebarRowButton(const QString& label, const QString& systemImage, bool isSelected,
                   std::function<void()> action, QWidget* parent = nullptr);

  const QString& systemImage() const { return systemImage_; }
  bool isSelected() const { return isSelected_; }
  // The owner keeps the selection; the row only shows it.
  void setSelected(bool selected);
  const HoverHighlight& hover() const { return *hover_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  bool hitButton(const QPoint& pos) const override;

 private:
  QString systemImage_;
  bool isSelected_;
  HoverHighlight* hover_;
};

}  // namespace tremvalo
