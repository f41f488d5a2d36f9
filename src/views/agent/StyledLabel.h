#pragma once
#include <QLabel>
#include <QWidget>

#include "views/agent/Markdown.h"

namespace tremvalo::agent::panel {

// A selectable text of styled runs (links open when their scheme allows).
class StyledLabel : public QLabel {
  Q_OBJECT
 public:
  explicit StyledLabel(QWidget* parent = nullptr);
  void setStyledText(const markdown::StyledText& text);
  void setPlain(const QString& text);
  // The rich text a styled text becomes.
  static QString html(const markdown::StyledText& text);
};

}  // namespace tremvalo::agent::panel
