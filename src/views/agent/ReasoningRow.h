/*
 * Declares a row that shows a title when closed and its text below when open; setText() and
 * toggle() both feed refresh(), but only toggle() emits expandedChanged().
 */
#pragma once
#include <QAbstractButton>
#include <QLabel>
#include <QWidget>

namespace tremvalo::agent::panel {

// One reasoning block, collapsed to its first line.
class ReasoningRow : public QWidget {
  Q_OBJECT
 public:
  explicit ReasoningRow(QWidget* parent = nullptr);
  void setText(const QString& text);
  bool isExpanded() const { return expanded_; }
  void toggle();
  QString title() const;
  // Null while the body is hidden.
  QString bodyText() const;

 signals:
  void expandedChanged();

 private:
  void refresh();
  QString text_;
  bool expanded_ = false;
  QAbstractButton* header_;
  QLabel* body_;
};

}  // namespace tremvalo::agent::panel
