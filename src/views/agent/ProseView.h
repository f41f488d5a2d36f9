#pragma once
// A selectable styled text drawn from a text document of one block per
// line, looking as a word-wrapped rich-text label of the same runs does
// (fonts, link colour and underline, line heights, wrapping).
//
// A new text replaces the lines from its first difference with the shown
// one on, so a reply that grows at its end lays out its last line alone:
// the earlier lines keep their layout. Links open only when their scheme
// allows. Main thread.
#include <QTextCursor>
#include <QTextDocument>
#include <QWidget>

#include "views/agent/Markdown.h"

namespace tremvalo::agent::panel {

// Drops the cached measures of `widget` and of the layouts that hold it,
// up to the first widget without a layout, so the row holding it is
// measured anew at once (a geometry change reaches only the next layout
// up, and not even that while the widget waits to be shown).
void invalidateEnclosingLayouts(QWidget* widget);

// Past this many characters without a space, Qt's word-or-anywhere wrap
// looks for a word's end again at every line, which grows with the square
// of the run (a pasted 300 KB token held the window for seconds): a text
// holding such a run wraps anywhere.
inline constexpr int kLongestWrappedWord = 1000;
bool hasUnbrokenRun(QStringView text);

// Wraps at words; a word wider than the line breaks where the line ends.
class ProseView : public QWidget {
  Q_OBJECT
 public:
  explicit ProseView(QWidget* parent = nullptr);
  void setStyledText(const markdown::StyledText& text);
  const markdown::StyledText& styledText() const { return shown_; }
  QString selectedText() const;
  // The lines the last new text laid out again (tests, benchmarks).
  int lastReplacedLines() const { return replaced_; }
  // The width the lines take at `width`, the widest line's (tests).
  qreal laidOutWidth(int width) const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  void linkActivated(const QString& href);

 protected:
  void changeEvent(QEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void focusOutEvent(QFocusEvent*) override;
  void contextMenuEvent(QContextMenuEvent*) override;

 private:
  void layOutAt(int width) const;
  int positionAt(const QPointF& point) const;
  QString anchorAt(const QPointF& point) const;
  void selectionChanged();
  // The document's lines from `line` on, from the shown text at `from`.
  void writeLines(int line, int from);

  mutable QTextDocument doc_;
  markdown::StyledText shown_;
  QTextCursor selection_;
  QString pressedAnchor_;
  bool selecting_ = false;
  int replaced_ = 0;
};

}  // namespace tremvalo::agent::panel
