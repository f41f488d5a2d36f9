#pragma once
// The one-line field that stands in for a name label while it is renamed.
// Every edit ends exactly once: onCommit with the trimmed, changed name, or
// onCancel (Escape or Ctrl+., or a result that is empty or unchanged).
// Return and losing focus to another control both commit; afterwards the
// field is inert until the owner removes it. The callbacks run inside the
// field's own event handling, so an owner removes it with deleteLater().
#include <QLineEdit>
#include <functional>

namespace tremvalo {

class InlineRenameField : public QLineEdit {
  Q_OBJECT
 public:
  InlineRenameField(const QString& originalName, const QString& placeholder, const QFont& font,
                    std::function<void(const QString&)> onCommit, std::function<void()> onCancel,
                    QWidget* parent = nullptr);

  const QString& originalName() const { return originalName_; }
  bool isFinished() const { return finished_; }

  // Spaces and tabs at both ends go; line breaks stay.
  static QString trimmed(const QString& text);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void commit();
  void cancel();

  QString originalName_;
  std::function<void(const QString&)> onCommit_;
  std::function<void()> onCancel_;
  bool finished_ = false;
  bool focusRequested_ = false;
};

}  // namespace tremvalo
