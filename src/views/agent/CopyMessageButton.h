#pragma once
#include <QAbstractButton>
#include <QWidget>

namespace tremvalo::agent::panel {

// "Copy" that puts a text on the clipboard and reads "Copied" for 1.5 s.
class CopyMessageButton : public QAbstractButton {
  Q_OBJECT
 public:
  static constexpr int kConfirmMs = 1500;
  explicit CopyMessageButton(QWidget* parent = nullptr);
  void setCopyText(const QString& text) { text_ = text; }
  bool isCopied() const { return copied_; }
  QString labelText() const;
  QString labelSymbol() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void copy();
  QString text_;
  bool copied_ = false;
};

}  // namespace tremvalo::agent::panel
