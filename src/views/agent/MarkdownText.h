#pragma once
#include <QWidget>

#include <memory>
#include <vector>

#include "views/agent/Markdown.h"

namespace tremvalo::agent::panel {

// A Markdown text: prose, code blocks and tables stacked with blockSpacing.
//
// The blocks are placed by the text itself, each at the full width and the
// height it has for it. A new text measures and places the blocks from the
// first that changed on, so a streamed reply measures its last block alone;
// only when the total height changes (the last block gained or lost a
// line, or a block came) are the enclosing layouts asked to measure again.
class MarkdownText : public QWidget {
  Q_OBJECT
 public:
  MarkdownText(QString text, QFont proseFont, int blockSpacing, QWidget* parent = nullptr);
  void setText(const QString& text);
  const QString& text() const { return text_; }
  const markdown::Blocks& blocks() const { return *blocks_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  // Rebuilds or updates the views that changed; the first index touched.
  size_t rebuild();
  // Measures the blocks from `from` on at `width`.
  void measureFrom(size_t from, int width) const;
  void placeFrom(size_t from);
  int totalHeight() const;

  QString text_;
  QFont proseFont_;
  int blockSpacing_;
  std::shared_ptr<const markdown::Blocks> blocks_;
  // What each view shows, by block position.
  std::vector<markdown::Block> shown_;
  std::vector<QWidget*> views_;
  // Each view's height at measuredWidth_ (0: not measured yet).
  mutable std::vector<int> heights_;
  mutable int measuredWidth_ = 0;
};

}  // namespace tremvalo::agent::panel
