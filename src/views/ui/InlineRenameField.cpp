#include "views/ui/InlineRenameField.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QTimer>

#include "views/ui/AppTheme.h"

namespace tremvalo {

namespace {
// Horizontal whitespace: the space separators and the tab.
bool isBlank(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }
}  // namespace

InlineRenameField::InlineRenameField(const QString& originalName, const QString& placeholder,
                                     const QFont& font,
                                     std::function<void(const QString&)> onCommit,
                                     std::function<void()> onCancel, QWidget* parent)
    : QLineEdit(originalName, parent),
      originalName_(originalName),
      onCommit_(std::move(onCommit)),
      onCancel_(std::move(onCancel)) {
  setPlaceholderText(placeholder);
  setFont(font);
  // Plain: no bezel, no ground of its own, so it sits where the label was.
  setFrame(false);
  QPalette pal = AppTheme::palette();
  pal.setColor(QPalette::Base, Qt::transparent);
  setPalette(pal);
  setAutoFillBackground(false);
}

QString InlineRenameField::trimmed(const QString& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && isBlank(text[begin])) ++begin;
  while (end > begin && isBlank(text[end - 1])) --end;
  return text.mid(begin, end - begin);
}

void InlineRenameField::showEvent(QShowEvent* event) {
  QLineEdit::showEvent(event);
  if (focusRequested_) return;
  focusRequested_ = true;
  // Once the field is in its window, on the next turn of the event loop.
  QTimer::singleShot(0, this, [this] { setFocus(Qt::OtherFocusReason); });
}

void InlineRenameField::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    event->accept();
    commit();
    return;
  }
  const bool ctrlPeriod = key == Qt::Key_Period && (event->modifiers() & Qt::ControlModifier);
  if (key == Qt::Key_Escape || ctrlPeriod) {
    event->accept();
    cancel();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void InlineRenameField::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  // A context menu or another window taking the keyboard for a moment does
  // not end the edit; focus moving elsewhere in the window does.
  const Qt::FocusReason reason = event->reason();
  if (reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason) return;
  commit();
}

void InlineRenameField::commit() {
  if (finished_) return;
  finished_ = true;
  const QString name = trimmed(text());
  if (!name.isEmpty() && name != originalName_) {
    if (onCommit_) onCommit_(name);
  } else if (onCancel_) {
    onCancel_();
  }
}

void InlineRenameField::cancel() {
  if (finished_) return;
  finished_ = true;
  if (onCancel_) onCancel_();
}

}  // namespace tremvalo
