/*
 * Shows styled text read-only in a QTextDocument and lets the reader select it, copy it and open
 * its links. setStyledText finds the first line that differs from what is shown, and writeLines
 * replaces the blocks from there to the end, so text growing at its end leaves earlier blocks
 * alone. Line numbers double as block numbers, which holds because only a newline starts a block.
 * Measuring, painting and hit testing share the document's one text width, so they set it before
 * reading the layout. The mouse, key and menu handlers work on one cursor, selection_.
 */
#include "views/agent/ProseView.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocumentFragment>
#include <QTextLayout>
#include <QUrl>
#include <cmath>

#include "views/agent/PanelRules.h"
#include "views/ui/AppTheme.h"

namespace tremvalo::agent::panel {

namespace {

// What a run's formats become on the page: the same properties a label
// gives them from its rich text (weight, italic, strike-out, the
// monospace family, a heading's size in pixels, a link's accent and
// underline).
QTextCharFormat shownFormat(const QTextCharFormat& f) {
  // Starts from an empty format and takes over just the properties tested below; a background set
  // on a run, for example, is dropped.
  QTextCharFormat out;
  if (f.hasProperty(QTextFormat::FontWeight)) out.setFontWeight(f.fontWeight());
  if (f.fontItalic()) out.setFontItalic(true);
  if (f.fontStrikeOut()) out.setFontStrikeOut(true);
  if (f.fontFixedPitch()) out.setFontFamilies({QStringLiteral("monospace")});
  if (f.hasProperty(QTextFormat::FontPointSize))
    out.setProperty(QTextFormat::FontPixelSize, int(std::lround(f.fontPointSize())));
  if (f.isAnchor() && !f.anchorHref().isEmpty()) {
    out.setAnchor(true);
    out.setAnchorHref(f.anchorHref());
    out.setForeground(AppTheme::Accent::primary());
    out.setFontUnderline(true);
  }
  return out;
}

// A line's text as the document takes it, one block per line: a carriage
// return (of a CRLF reply) and the document's frame marks show as nothing,
// and a paragraph separator breaks the line without starting a block.
QString documentText(QStringView piece) {
  QString out = piece.toString();
  // insertText starts a new block at several of these characters. Left in, they would push block
  // numbers ahead of the newline count by which setStyledText finds a line.
  for (const QChar c : {QChar(u'\r'), QChar(QChar::Null), QChar(0xfdd0), QChar(0xfdd1)}) out.remove(c);
  out.replace(QChar::ParagraphSeparator, QChar::LineSeparator);
  return out;
}

qsizetype commonPrefix(QStringView a, QStringView b) {
  // When one text extends the other, the result is the shorter length: "ab" against "abc" gives 2.
  const qsizetype n = std::min(a.size(), b.size());
  qsizetype i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

}  // namespace

bool hasUnbrokenRun(QStringView text) {
  int run = 0;
  for (const QChar c : text) {
    // Counts UTF-16 units since the last space. A run of exactly kLongestWrappedWord units still
    // passes; one more answers true.
    run = c.isSpace() ? 0 : run + 1;
    if (run > kLongestWrappedWord) return true;
  }
  return false;
}

void invalidateEnclosingLayouts(QWidget* widget) {
  // Climbs through the parents that have a layout and stops at the first without one, so a size
  // cached at any of those levels is dropped, not only the nearest.
  for (QWidget* w = widget; w->parentWidget() && w->parentWidget()->layout(); w = w->parentWidget()) {
    w->updateGeometry();
    w->parentWidget()->layout()->invalidate();
  }
}

ProseView::ProseView(QWidget* parent) : QWidget(parent) {
  doc_.setUndoRedoEnabled(false);
  // Without a margin the text starts at the widget's origin, so paintEvent can draw and positionAt
  // can hit-test with no offset.
  doc_.setDocumentMargin(0);
  QTextOption option = doc_.defaultTextOption();
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  option.setAlignment(Qt::AlignLeft);
  doc_.setDefaultTextOption(option);
  doc_.setDefaultFont(font());
  // Under the vertical Minimum policy a layout takes sizeHint's height as the least it may give,
  // which keeps it from squeezing the text.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  setFocusPolicy(Qt::ClickFocus);
  // Moves must arrive with no button held, or mouseMoveEvent could not change the cursor over a
  // link.
  setMouseTracking(true);
  setCursor(Qt::IBeamCursor);
  connect(this, &ProseView::linkActivated, this, [](const QString& link) {
    const QUrl url(link);
    if (isOpenableLink(url)) QDesktopServices::openUrl(url);
  });
}

void ProseView::setStyledText(const markdown::StyledText& text) {
  if (text == shown_) return;
  // The first character whose text or runs changed.
  qsizetype at = commonPrefix(shown_.text, text.text);
  const auto& was = shown_.formats;
  const auto& now = text.formats;
  for (qsizetype i = 0; i < std::max(was.size(), now.size()); ++i) {
    // A run that only grew still counts from its start: one at 5 going from length 3 to 6 gives 5,
    // though its first characters look the same. Stopping at the first difference relies on runs
    // being ordered by start.
    const bool same = i < was.size() && i < now.size() && was[i].start == now[i].start &&
                      was[i].length == now[i].length && was[i].format == now[i].format;
    if (same) continue;
    if (i < was.size()) at = std::min<qsizetype>(at, was[i].start);
    if (i < now.size()) at = std::min<qsizetype>(at, now[i].start);
    break;
  }
  // Going from "ab\ncd" to "ab\nce", at is 4, the newline before it is at 2, so lineStart is 3 and
  // line is 1. Zero is handled apart because lastIndexOf takes a start of -1 as the end of the
  // text.
  const qsizetype lineStart = at == 0 ? 0 : text.text.lastIndexOf(QLatin1Char('\n'), at - 1) + 1;
  const int line = int(QStringView(text.text).first(lineStart).count(QLatin1Char('\n')));
  shown_ = text;
  const int width = int(doc_.textWidth());
  // Must be measured before writeLines runs: shown_ is already new here, but heightForWidth reads
  // only the document, which still holds the old lines.
  const int before = width > 0 ? heightForWidth(width) : -1;
  const QTextOption::WrapMode mode =
      hasUnbrokenRun(shown_.text) ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere;
  QTextOption option = doc_.defaultTextOption();
  const bool rewrapped = option.wrapMode() != mode;
  if (rewrapped) {
    // Before the new lines are written, so that they are laid out once.
    option.setWrapMode(mode);
    doc_.setDefaultTextOption(option);
  }
  // A selection made meanwhile follows the edit.
  writeLines(line, int(lineStart));
  // Every line may wrap anew when the wrapping changed.
  if (width <= 0 || rewrapped) {
    invalidateEnclosingLayouts(this);
    update();
    return;
  }
  // Only a change of height moves anything around the text; otherwise
  // the lines from the first changed one down are drawn again.
  if (heightForWidth(width) != before) invalidateEnclosingLayouts(this);
  const QTextBlock changed = doc_.findBlockByNumber(line);
  const int top = changed.isValid() ? int(doc_.documentLayout()->blockBoundingRect(changed).top()) : 0;
  update(0, top, this->width(), height() - top);
}

void ProseView::writeLines(int line, int from) {
  QTextCursor c(&doc_);
  c.beginEditBlock();
  // This block already exists: the text before the line, its newline included, is common to the
  // old and new text, and an empty document still has one block.
  c.setPosition(doc_.findBlockByNumber(line).position());
  c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
  c.removeSelectedText();
  const QString& text = shown_.text;
  const auto& formats = shown_.formats;
  int replaced = 0;
  qsizetype start = from;
  for (;;) {
    const qsizetype newline = text.indexOf(QLatin1Char('\n'), start);
    const qsizetype end = newline < 0 ? text.size() : newline;
    // Cut the line where a run starts or ends; each piece takes the
    // formats of every run over it, in order.
    std::vector<qsizetype> cuts{start, end};
    for (const auto& r : formats) {
      // Runs that merely touch the line are skipped. A run at 4 of length 3 on a line from 0 to 10
      // gives cuts 0, 4, 7, 10, hence three pieces. An empty line ends up with one cut and no
      // piece, leaving an empty block.
      if (r.start >= end || r.start + r.length <= start) continue;
      cuts.push_back(std::clamp<qsizetype>(r.start, start, end));
      cuts.push_back(std::clamp<qsizetype>(r.start + r.length, start, end));
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
      const qsizetype a = cuts[i], b = cuts[i + 1];
      // Where runs overlap, a later one wins for a property both set, and properties set by only
      // one of them add up.
      QTextCharFormat merged;
      for (const auto& r : formats)
        if (r.start <= a && r.start + r.length >= b) merged.merge(r.format);
      c.insertText(documentText(QStringView(text).sliced(a, b - a)), shownFormat(merged));
    }
    ++replaced;
    if (newline < 0) break;
    // Plain formats keep the new line from inheriting the last piece's look, such as a link's
    // underline.
    c.insertBlock(QTextBlockFormat(), QTextCharFormat());
    start = newline + 1;
  }
  c.endEditBlock();
  replaced_ = replaced;
}

void ProseView::layOutAt(int width) const {
  // Setting the width lays the document out again, so an unchanged width is skipped. The width
  // stays as the last caller left it, which may be one a layout merely asked about.
  if (doc_.textWidth() != width) doc_.setTextWidth(width);
}

int ProseView::heightForWidth(int width) const {
  layOutAt(std::max(width, 1));
  // Rounded up so that a fraction of a pixel does not cut the last line: 40.2 becomes 41.
  return int(std::ceil(doc_.size().height()));
}

qreal ProseView::laidOutWidth(int width) const {
  layOutAt(std::max(width, 1));
  // The widest line after wrapping, which can be well below the width offered when the text is
  // short.
  qreal widest = 0;
  for (QTextBlock b = doc_.begin(); b.isValid(); b = b.next())
    if (const QTextLayout* layout = b.layout())
      for (int i = 0; i < layout->lineCount(); ++i) widest = std::max(widest, layout->lineAt(i).naturalTextWidth());
  return widest;
}

QSize ProseView::sizeHint() const {
  // Measured at the width it has; before it has one, one line's height.
  if (doc_.textWidth() > 0) return {int(doc_.textWidth()), heightForWidth(int(doc_.textWidth()))};
  return {300, fontMetrics().height()};
}

// A minimum width of 0 lets a narrow column shrink the view and wrap the text instead of being
// held open by it.
QSize ProseView::minimumSizeHint() const { return {0, fontMetrics().height()}; }

void ProseView::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) {
    doc_.setDefaultFont(font());
    updateGeometry();
  }
  QWidget::changeEvent(event);
}

void ProseView::resizeEvent(QResizeEvent*) { layOutAt(width()); }

void ProseView::paintEvent(QPaintEvent* event) {
  layOutAt(width());
  QPainter p(this);
  QAbstractTextDocumentLayout::PaintContext context;
  context.palette = palette();
  // The document layout draws unstyled text in the palette's Text colour, so the widget's own
  // foreground role is copied there. Links keep the colour from their format.
  context.palette.setColor(QPalette::Text, palette().color(foregroundRole()));
  context.clip = QRectF(event->rect());
  if (selection_.hasSelection()) {
    QAbstractTextDocumentLayout::Selection s;
    s.cursor = selection_;
    s.format.setBackground(context.palette.brush(QPalette::Highlight));
    s.format.setForeground(context.palette.brush(QPalette::HighlightedText));
    context.selections.push_back(s);
  }
  p.setClipRect(event->rect());
  doc_.documentLayout()->draw(&p, context);
}

int ProseView::positionAt(const QPointF& point) const {
  layOutAt(width());
  // A fuzzy hit answers the nearest position for a point beside the text, so a drag past a line's
  // end still selects.
  return doc_.documentLayout()->hitTest(point, Qt::FuzzyHit);
}

QString ProseView::anchorAt(const QPointF& point) const {
  layOutAt(width());
  return doc_.documentLayout()->anchorAt(point);
}

QString ProseView::selectedText() const {
  // The fragment's plain text has newlines between blocks, where the cursor's own selectedText
  // would give paragraph separators.
  return selection_.hasSelection() ? selection_.selection().toPlainText() : QString();
}

void ProseView::selectionChanged() {
  update();
  QClipboard* clipboard = QGuiApplication::clipboard();
  // Fills the separate mouse selection where the platform has one. An empty selection leaves its
  // former content in place.
  if (clipboard->supportsSelection() && selection_.hasSelection())
    clipboard->setText(selectedText(), QClipboard::Selection);
}

void ProseView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  pressedAnchor_ = anchorAt(event->position());
  const int at = positionAt(event->position());
  if (at < 0) return;
  // Shift moves only the cursor's end and keeps the anchor; a plain press starts a new, empty
  // selection, which drops the old one.
  if (event->modifiers() & Qt::ShiftModifier && !selection_.isNull()) {
    selection_.setPosition(at, QTextCursor::KeepAnchor);
  } else {
    selection_ = QTextCursor(&doc_);
    selection_.setPosition(at);
  }
  selecting_ = true;
  update();
}

void ProseView::mouseMoveEvent(QMouseEvent* event) {
  setCursor(anchorAt(event->position()).isEmpty() ? Qt::IBeamCursor : Qt::PointingHandCursor);
  if (!selecting_ || !(event->buttons() & Qt::LeftButton)) return;
  const int at = positionAt(event->position());
  if (at < 0 || at == selection_.position()) return;
  selection_.setPosition(at, QTextCursor::KeepAnchor);
  // Once a drag has selected something, the press no longer counts as a click on a link, even if
  // the drag returns to where it began.
  if (selection_.hasSelection()) pressedAnchor_.clear();
  update();
}

void ProseView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  selecting_ = false;
  const QString anchor = anchorAt(event->position());
  // A link opens only if press and release hit the same address with nothing selected, so a
  // shift-click that extends a selection onto a link does not open it.
  if (!pressedAnchor_.isEmpty() && anchor == pressedAnchor_ && !selection_.hasSelection()) {
    pressedAnchor_.clear();
    emit linkActivated(anchor);
    return;
  }
  pressedAnchor_.clear();
  selectionChanged();
}

void ProseView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
  const int at = positionAt(event->position());
  if (at < 0) return;
  selection_ = QTextCursor(&doc_);
  selection_.setPosition(at);
  selection_.select(QTextCursor::WordUnderCursor);
  // Cleared so that the release that follows the double click does not open a link under the word.
  pressedAnchor_.clear();
  selectionChanged();
}

void ProseView::keyPressEvent(QKeyEvent* event) {
  if (event == QKeySequence::Copy) {
    // With nothing selected the key is still taken, but the clipboard keeps its content.
    if (selection_.hasSelection()) QGuiApplication::clipboard()->setText(selectedText());
    return;
  }
  if (event == QKeySequence::SelectAll) {
    selection_ = QTextCursor(&doc_);
    selection_.select(QTextCursor::Document);
    selectionChanged();
    return;
  }
  QWidget::keyPressEvent(event);
}

void ProseView::focusOutEvent(QFocusEvent* event) {
  // A selection goes with the focus, unless a menu or another window took it.
  if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason &&
      selection_.hasSelection()) {
    // The cursor keeps its position and loses only its anchor, so a later shift-click extends from
    // there.
    selection_.clearSelection();
    update();
  }
  QWidget::focusOutEvent(event);
}

void ProseView::contextMenuEvent(QContextMenuEvent* event) {
  const QString link = anchorAt(event->pos());
  auto* menu = new QMenu(this);
  // popup returns at once, so the menu outlives this function and deletes itself on closing. For
  // the same reason the link is captured by value.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  if (!link.isEmpty())
    menu->addAction(tr("Copy &Link Location"), this, [link] { QGuiApplication::clipboard()->setText(link); });
  QAction* copy = menu->addAction(tr("&Copy"), this, [this] { QGuiApplication::clipboard()->setText(selectedText()); });
  copy->setEnabled(selection_.hasSelection());
  copy->setShortcut(QKeySequence::Copy);
  menu->addSeparator();
  QAction* all = menu->addAction(tr("Select All"), this, [this] {
    selection_ = QTextCursor(&doc_);
    selection_.select(QTextCursor::Document);
    selectionChanged();
  });
  all->setShortcut(QKeySequence::SelectAll);
  menu->popup(event->globalPos());
}

}  // namespace tremvalo::agent::panel
