/*
 * Turns a Markdown text into a column of child widgets and keeps that column in step as the text
 * changes. setText gets the parsed blocks, rebuild reuses or replaces the view at each position,
 * and measureFrom and placeFrom then work out heights and geometry from the first changed position
 * on. views_, shown_ and heights_ run parallel by block index; rebuild keeps the first two equally
 * long, while heights_ may be shorter until the next measuring.
 */
#include "views/agent/MarkdownText.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QWidget>

#include <utility>
#include <vector>

#include "views/agent/ProseView.h"
#include "views/agent/RowKit.h"
#include "views/agent/StyledLabel.h"
#include "views/ui/AppTheme.h"
#include "views/ui/Hairline.h"

namespace tremvalo::agent::panel {

using rowkit::RoundedFill;
using rowkit::monospace;
using rowkit::plainLabel;
using rowkit::setTextColor;

MarkdownText::MarkdownText(QString text, QFont proseFont, int blockSpacing, QWidget* parent)
    : QWidget(parent), proseFont_(std::move(proseFont)), blockSpacing_(blockSpacing) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  setText(text);
}

void MarkdownText::setText(const QString& text) {
  // blocks_ is null only before the first call. Without that test an empty first text would equal
  // the empty text_ and return here, leaving blocks() a null pointer to dereference.
  if (blocks_ && text == text_) return;
  // text_ and blocks_ still hold the earlier text and its parse, which go in as a pair; text_ may
  // be assigned only after this call.
  auto blocks = markdown::cachedParse(text, text_, blocks_);
  text_ = text;
  if (blocks == blocks_) return;
  blocks_ = std::move(blocks);
  const int before = measuredWidth_ > 0 ? totalHeight() : -1;
  const size_t from = rebuild();
  if (measuredWidth_ <= 0) {
    updateGeometry();
    return;
  }
  measureFrom(from, measuredWidth_);
  // heightForWidth may have measured at a width a layout was only trying out; such heights do not
  // fit the present width, so nothing is placed by them.
  if (width() == measuredWidth_) placeFrom(from);
  // A taller or shorter text moves what follows it: the row measures anew.
  if (totalHeight() != before) invalidateEnclosingLayouts(this);
}

namespace {

// A block's height at a width, as a column layout gives it.
int blockHeight(const QWidget* view, int width) {
  // A view without height-for-width, or one that answers -1, falls back to its size hint.
  int h = view->hasHeightForWidth() ? view->heightForWidth(width) : -1;
  if (h < 0) h = view->sizeHint().height();
  return std::clamp(h, view->minimumHeight(), view->maximumHeight());
}

}  // namespace

void MarkdownText::measureFrom(size_t from, int width) const {
  // Heights of different widths must not mix in heights_, so a new width overrides `from` and
  // measures every view.
  if (width != measuredWidth_) {
    measuredWidth_ = width;
    from = 0;
  }
  heights_.resize(views_.size());
  for (size_t i = from; i < views_.size(); ++i) heights_[i] = blockHeight(views_[i], width);
}

// Spacing goes between blocks only: heights 40 and 60 with a spacing of 10 give 110, and no blocks
// give 0.
int MarkdownText::totalHeight() const {
  int h = 0;
  for (int b : heights_) h += b;
  return heights_.empty() ? 0 : h + blockSpacing_ * int(heights_.size() - 1);
}

// Needs a height for every view, so measureFrom comes first. With heights 40 and 60 and a spacing
// of 10, placeFrom(1) starts at y = 50 and moves only the second block.
void MarkdownText::placeFrom(size_t from) {
  int y = 0;
  for (size_t i = 0; i < from && i < heights_.size(); ++i) y += heights_[i] + blockSpacing_;
  for (size_t i = from; i < views_.size(); ++i) {
    views_[i]->setGeometry(0, y, width(), heights_[i]);
    y += heights_[i] + blockSpacing_;
  }
}

int MarkdownText::heightForWidth(int width) const {
  width = std::max(width, 1);
  if (width != measuredWidth_ || heights_.size() != views_.size()) measureFrom(0, width);
  return totalHeight();
}

QSize MarkdownText::sizeHint() const {
  // Before any measuring 300 stands in for the width; the call below measures at it, so it becomes
  // measuredWidth_.
  const int w = measuredWidth_ > 0 ? measuredWidth_ : 300;
  return {w, heightForWidth(w)};
}

QSize MarkdownText::minimumSizeHint() const { return {0, 0}; }

void MarkdownText::resizeEvent(QResizeEvent*) {
  if (width() != measuredWidth_ || heights_.size() != views_.size()) measureFrom(0, std::max(width(), 1));
  // Starts at 0 even when the heights were still valid, because every view takes the new width().
  placeFrom(0);
}

namespace {

ProseView* proseView(const QFont& font, const markdown::StyledText& text) {
  auto* view = new ProseView;
  view->setFont(font);
  setTextColor(view, AppTheme::Text::primary());
  view->setStyledText(text);
  return view;
}

markdown::StyledText plainText(const QString& text) {
  markdown::StyledText t;
  t.text = text;
  return t;
}

// The language label is made only here, so rebuild makes a new box when the language changes; the
// code view is found again by its object name, which must match the one rebuild looks for.
QWidget* codeView(const markdown::Block& b) {
  auto* box = new QWidget;
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(4);
  if (b.language && !b.language->isEmpty())
    v->addWidget(plainLabel(b.language->toUpper(), monospace(9, QFont::Medium), AppTheme::Text::muted()));
  auto* fill = new RoundedFill(QColor(0, 0, 0, 64), 10);
  auto* inner = new QVBoxLayout(fill);
  inner->setContentsMargins(10, 10, 10, 10);
  auto* code = proseView(monospace(11), plainText(b.code));
  code->setObjectName(QStringLiteral("CodeText"));
  inner->addWidget(code);
  v->addWidget(fill);
  return box;
}

// A table in a rounded fill; a table that grows by rows (a streamed
// reply) takes them in place.
class TableView : public QWidget {
 public:
  explicit TableView(const markdown::Block& b) : header_(b.header), alignments_(b.alignments) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* fill = new RoundedFill(QColor(0, 0, 0, 38), 10);
    grid_ = new QGridLayout(fill);
    grid_->setContentsMargins(10, 10, 10, 10);
    grid_->setHorizontalSpacing(12);
    grid_->setVerticalSpacing(6);
    for (size_t c = 0; c < b.header.size(); ++c) grid_->addWidget(cell(b.header[c], true), 0, int(c), align(c) | Qt::AlignTop);
    auto* divider = hairline();
    grid_->addWidget(divider, 1, 0, 1, int(b.header.size()));
    row->addWidget(fill);
    row->addStretch(1);
    setRows(b.rows);
  }

  // False when the header or the alignments changed: the table is new.
  bool update(const markdown::Block& b) {
    if (b.header != header_ || b.alignments != alignments_) return false;
    setRows(b.rows);
    return true;
  }

 private:
  Qt::Alignment align(size_t col) const {
    const auto a = col < alignments_.size() ? alignments_[col] : markdown::TableAlignment::left;
    return a == markdown::TableAlignment::center  ? Qt::AlignHCenter
           : a == markdown::TableAlignment::right ? Qt::AlignRight
                                                  : Qt::AlignLeft;
  }

  static StyledLabel* cell(const markdown::StyledText& t, bool header) {
    auto* l = new StyledLabel;
    l->setFont(AppTheme::systemFont(13, header ? QFont::DemiBold : QFont::Normal));
    setTextColor(l, AppTheme::Text::primary());
    l->setStyledText(t);
    return l;
  }

  // Deletes surplus rows from the end and rewrites only cells whose text differs. Cells within a
  // row are never removed, which holds because update admits only an unchanged header and the
  // parser gives each row the header's cell count.
  void setRows(const std::vector<std::vector<markdown::StyledText>>& rows) {
    while (cells_.size() > rows.size()) {
      // Deleting a widget also takes it out of grid_, so no separate removal is needed.
      for (StyledLabel* l : cells_.back()) delete l;
      cells_.pop_back();
      rows_.pop_back();
    }
    for (size_t r = 0; r < rows.size(); ++r) {
      if (r == cells_.size()) {
        cells_.emplace_back();
        rows_.emplace_back();
      }
      for (size_t c = 0; c < rows[r].size(); ++c) {
        if (c < cells_[r].size()) {
          if (!(rows_[r][c] == rows[r][c])) cells_[r][c]->setStyledText(rows[r][c]);
          rows_[r][c] = rows[r][c];
          continue;
        }
        cells_[r].push_back(cell(rows[r][c], false));
        rows_[r].push_back(rows[r][c]);
        // Grid row 0 is the header and row 1 the divider, so body row 0 lands in grid row 2.
        grid_->addWidget(cells_[r].back(), int(r) + 2, int(c), align(c) | Qt::AlignTop);
        cells_[r].back()->show();
      }
    }
    if (!cells_.empty() && !cells_.back().empty()) invalidateEnclosingLayouts(cells_.back().back());
  }

  std::vector<markdown::StyledText> header_;
  std::vector<markdown::TableAlignment> alignments_;
  QGridLayout* grid_;
  std::vector<std::vector<StyledLabel*>> cells_;
  std::vector<std::vector<markdown::StyledText>> rows_;
};

// firstLine is not compared: a block that only moved to another line looks the same and keeps its
// view.
bool sameBlock(const markdown::Block& a, const markdown::Block& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case markdown::Block::Kind::prose: return a.prose == b.prose;
    case markdown::Block::Kind::code: return a.language == b.language && a.code == b.code;
    case markdown::Block::Kind::table:
      return a.header == b.header && a.rows == b.rows && a.alignments == b.alignments;
  }
  return false;
}

}  // namespace

size_t MarkdownText::rebuild() {
  // A streamed reply grows at its end: blocks that did not change keep
  // their views, prose and code take their new text in place (laying out
  // only the lines that changed), a table its rows; the rest is rebuilt.
  size_t first = blocks_->size();
  for (size_t i = 0; i < blocks_->size(); ++i) {
    const markdown::Block& b = (*blocks_)[i];
    if (i < shown_.size() && sameBlock(shown_[i], b)) continue;
    first = std::min(first, i);
    QWidget* old = i < views_.size() ? views_[i] : nullptr;
    // The static_casts below rest on shown_[i].kind telling which class views_[i] was made as, so
    // the two vectors must change together.
    const bool sameKind = old && shown_[i].kind == b.kind;
    if (sameKind && b.kind == markdown::Block::Kind::prose) {
      static_cast<ProseView*>(old)->setStyledText(b.prose);
    } else if (sameKind && b.kind == markdown::Block::Kind::code && shown_[i].language == b.language) {
      old->findChild<ProseView*>(QStringLiteral("CodeText"))->setStyledText(plainText(b.code));
    } else if (sameKind && b.kind == markdown::Block::Kind::table && static_cast<TableView*>(old)->update(b)) {
      // The rows were taken in place.
    } else {
      QWidget* view = nullptr;
      if (b.kind == markdown::Block::Kind::prose)
        view = proseView(proseFont_, b.prose);
      else if (b.kind == markdown::Block::Kind::code)
        view = codeView(b);
      else
        view = new TableView(b);
      view->setParent(this);
      if (old) {
        delete old;
        views_[i] = view;
      } else {
        views_.push_back(view);
      }
      // setParent hides a widget, so it has to be shown again.
      view->show();
    }
    if (i < shown_.size())
      shown_[i] = b;
    else
      shown_.push_back(b);
  }
  if (views_.size() > blocks_->size()) first = std::min(first, blocks_->size());
  while (views_.size() > blocks_->size()) {
    delete views_.back();
    views_.pop_back();
    shown_.pop_back();
  }
  // Heights past the last view go, and the result is capped at the heights left, so measureFrom
  // skips no view that lacks one.
  heights_.resize(std::min(heights_.size(), views_.size()));
  return std::min(first, heights_.size());
}

}  // namespace tremvalo::agent::panel
