#include "views/agent/MessageRows.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <optional>

#include "views/agent/MarkdownText.h"
#include "views/agent/ReasoningRow.h"
#include "views/agent/ToolRunRow.h"
#include "views/ui/AppTheme.h"

namespace tremvalo::agent::panel {

using rowkit::RoundedFill;
using rowkit::bodyFont;
using rowkit::plainLabel;

namespace {

// Views one message makes at most, the two that draw the rest included.
constexpr size_t kMaxViews = 200;
// Text one message draws at most (UTF-8 bytes, its texts and reasoning
// together, a block's parting counted as its two line breaks): some 2,500
// words, more than an answer holds. Laying out much more, above all in
// many short paragraphs, holds the interface thread for seconds. The copy
// button still copies all of it.
constexpr size_t kMaxDrawnBytes = 16 * 1024;

// The user's words: as wide as their longest line, down to the row's
// width, where a word too wide for it breaks at the bubble's edge.
class BubbleText : public ProseView {
 public:
  QSize sizeHint() const override {
    const QFontMetricsF metrics(font());
    qreal widest = 0;
    for (QStringView line : QStringView(styledText().text).tokenize(u'\n'))
      widest = std::max(widest, metrics.horizontalAdvance(line.toString()));
    const int width = std::max(1, int(std::ceil(widest)));
    return {width, heightForWidth(width)};
  }
};

}  // namespace

// What the row draws, however many blocks the message holds: neighbouring
// texts as one text and neighbouring reasoning as one (tool results, drawn
// with their runs, do not part them), each tool run as a row. Past
// kMaxViews the remaining texts are drawn as one text and the reasoning
// and tool runs among them counted on one line (a toolResult segment).
// Past kMaxDrawnBytes of text, the text that would cross it is cut there
// and the blocks after it are counted too. A message of 200,000 blocks so
// makes at most that many views, and draws a bounded text.
std::vector<AgentMessageView::Segment> AgentMessageView::segmentsOf(const AgentMessage& message) {
  std::vector<Segment> out;
  Segment restText{AgentContentBlock::Kind::text, {}, 0}, restCounted{AgentContentBlock::Kind::toolResult, {}, 0};
  bool rest = false;
  size_t budget = kMaxDrawnBytes;
  for (size_t i = 0; i < message.blocks.size(); ++i) {
    const AgentContentBlock::Kind kind = message.blocks[i].kind;
    if (kind == AgentContentBlock::Kind::toolResult) continue;
    const bool drawsText = kind != AgentContentBlock::Kind::toolUse;
    if (drawsText && budget == 0) {
      restCounted.blocks.push_back(i);
      continue;
    }
    const bool joins = drawsText && !out.empty() && out.back().kind == kind;
    if (!rest && !joins && out.size() + 2 >= kMaxViews) rest = true;
    Segment* into = nullptr;
    if (rest && kind != AgentContentBlock::Kind::text) {
      restCounted.blocks.push_back(i);
      continue;
    }
    if (rest) {
      into = &restText;
    } else {
      if (!joins) out.push_back({kind, {}, 0});
      into = &out.back();
    }
    into->blocks.push_back(i);
    if (drawsText) {
      const size_t taken = std::min(budget, message.blocks[i].text.size());
      budget -= taken;
      budget -= std::min<size_t>(budget, 2);
      into->drawnBytes += taken;
    }
  }
  if (!restText.blocks.empty()) out.push_back(std::move(restText));
  if (!restCounted.blocks.empty()) out.push_back(std::move(restCounted));
  return out;
}

QString AgentMessageView::joinedText(const AgentMessage& message, const Segment& segment) {
  std::string joined;
  for (const size_t at : segment.blocks) {
    if (at != segment.blocks.front()) joined += "\n\n";
    joined += message.blocks[at].text;
  }
  // Only the last block may be cut: the ones before it fitted whole.
  size_t limit = segment.drawnBytes + 2 * (segment.blocks.size() - 1);
  if (joined.size() > limit) {
    while (limit > 0 && (static_cast<unsigned char>(joined[limit]) & 0xC0) == 0x80) --limit;  // between characters
    joined.resize(limit);
    joined += "…";
  }
  return QString::fromStdString(joined);
}

AgentMessageView::AgentMessageView(QWidget* parent) : QWidget(parent) {
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(10);
}

QWidget* AgentMessageView::blockView(size_t index) const {
  if (index >= segmentOfBlock_.size() || segmentOfBlock_[index] < 0) return nullptr;
  const auto at = static_cast<size_t>(segmentOfBlock_[index]);
  return at < blocks_.size() ? blocks_[at] : nullptr;
}

QString AgentMessageView::bubbleText() const {
  if (words_) return words_->styledText().text;
  return text_ ? text_->text() : QString();
}

int AgentMessageView::heightForWidth(int width) const {
  if (empty_) return 0;
  // Rows of fixed-height blocks only (a closed tool run) have no height
  // for width: their size hint holds.
  const int h = column_->heightForWidth(width);
  return h >= 0 ? h : column_->sizeHint().height();
}

void AgentMessageView::update(const AgentMessage& message, const ToolResults& results) {
  if (!id_.empty() && (message.id != id_ || message.role != role_)) {
    // A row shows one message for its life.
    while (QLayoutItem* item = column_->takeAt(0)) {
      delete item->widget();
      delete item->layout();
      delete item;
    }
    words_ = nullptr;
    text_ = nullptr;
    copy_ = nullptr;
    blocks_.clear();
    kinds_.clear();
    segmentOfBlock_.clear();
  }
  id_ = message.id;
  role_ = message.role;
  if (role_ != AgentMessage::Role::assistant) {
    const std::optional<QString> text = panel::bubbleText(message, kMaxDrawnBytes);
    empty_ = !text.has_value();
    if (!text_ && !words_) {
      if (role_ == AgentMessage::Role::user) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        row->addSpacing(48);
        row->addStretch(1);
        auto* bubble = new RoundedFill(QColor(255, 255, 255, 20), 14);
        auto* inner = new QVBoxLayout(bubble);
        inner->setContentsMargins(14, 8, 14, 8);
        words_ = new BubbleText;
        words_->setFont(bodyFont());
        rowkit::setTextColor(words_, AppTheme::Text::primary());
        inner->addWidget(words_);
        row->addWidget(bubble);
        column_->addLayout(row);
      } else {
        text_ = plainLabel({}, AppTheme::systemFont(10), AppTheme::Text::tertiary());
        text_->setAlignment(Qt::AlignHCenter);
        column_->addWidget(text_);
      }
    }
    if (words_) {
      markdown::StyledText shown;
      shown.text = text.value_or(QString());
      words_->setStyledText(shown);
    } else {
      text_->setText(text.value_or(QString()));
    }
    setVisible(!empty_);
    updateGeometry();
    return;
  }
  empty_ = false;
  const QString copyable = copyableText(message);
  const std::vector<Segment> segments = segmentsOf(message);
  // Views by segment: a position whose kind changed gets a new view.
  for (size_t i = 0; i < segments.size(); ++i) {
    const Segment& seg = segments[i];
    if (i < kinds_.size() && kinds_[i] != seg.kind) {
      for (size_t k = i; k < blocks_.size(); ++k) delete blocks_[k];
      blocks_.resize(i);
      kinds_.resize(i);
    }
    if (i >= blocks_.size()) {
      QWidget* view = nullptr;
      switch (seg.kind) {
        case AgentContentBlock::Kind::text: view = new MarkdownText({}, bodyFont(), 10); break;
        case AgentContentBlock::Kind::reasoning: {
          auto* row = new ReasoningRow;
          connect(row, &ReasoningRow::expandedChanged, this, &AgentMessageView::expansionChanged);
          view = row;
          break;
        }
        case AgentContentBlock::Kind::toolUse: {
          auto* row = new ToolRunRow;
          connect(row, &ToolRunRow::expandedChanged, this, &AgentMessageView::expansionChanged);
          view = row;
          break;
        }
        case AgentContentBlock::Kind::toolResult:
          view = plainLabel({}, AppTheme::systemFont(10), AppTheme::Text::tertiary());
          break;
      }
      column_->insertWidget(int(i), view);
      // Shown now: a row on screen is measured before a later show.
      view->show();
      blocks_.push_back(view);
      kinds_.push_back(seg.kind);
    }
    const AgentContentBlock& b = message.blocks[seg.blocks.front()];
    switch (seg.kind) {
      case AgentContentBlock::Kind::text:
        static_cast<MarkdownText*>(blocks_[i])->setText(joinedText(message, seg));
        break;
      case AgentContentBlock::Kind::reasoning:
        static_cast<ReasoningRow*>(blocks_[i])->setText(joinedText(message, seg));
        break;
      case AgentContentBlock::Kind::toolUse: {
        const auto found = results.find(b.id);
        static_cast<ToolRunRow*>(blocks_[i])
            ->update(b.name, b.inputJSON, found == results.end() ? std::nullopt : std::optional(found->second));
        break;
      }
      case AgentContentBlock::Kind::toolResult:
        static_cast<QLabel*>(blocks_[i])->setText(QString::fromUtf8("… і ще блоків: %1").arg(seg.blocks.size()));
        break;
    }
  }
  for (size_t k = segments.size(); k < blocks_.size(); ++k) delete blocks_[k];
  blocks_.resize(std::min(blocks_.size(), segments.size()));
  kinds_.resize(blocks_.size());
  segmentOfBlock_.assign(message.blocks.size(), -1);
  for (size_t i = 0; i < segments.size(); ++i)
    for (const size_t at : segments[i].blocks) segmentOfBlock_[at] = static_cast<int>(i);
  if (!copyable.isEmpty() && !copy_) {
    copy_ = new CopyMessageButton;
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(copy_);
    row->addStretch(1);
    column_->addLayout(row);
    // Invisible but in its place until the pointer comes in.
    QSizePolicy keep = copy_->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    copy_->setSizePolicy(keep);
    copy_->setVisible(hovering_);
  }
  if (copy_) copy_->setCopyText(copyable);
  setVisible(true);
  updateGeometry();
}

void AgentMessageView::enterEvent(QEnterEvent*) { setHovering(true); }
void AgentMessageView::leaveEvent(QEvent*) { setHovering(false); }

void AgentMessageView::setHovering(bool hovering) {
  if (role_ != AgentMessage::Role::assistant || hovering == hovering_) return;
  hovering_ = hovering;
  if (copy_) copy_->setVisible(hovering_);
}

}  // namespace tremvalo::agent::panel
