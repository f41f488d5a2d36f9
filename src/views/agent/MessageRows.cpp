#include "views/agent/MessageRows.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QWidget>

#include <optional>

#include "views/agent/MarkdownText.h"
#include "views/agent/ReasoningRow.h"
#include "views/agent/ToolRunRow.h"
#include "views/ui/AppTheme.h"

namespace tremvalo::agent::panel {

using rowkit::RoundedFill;
using rowkit::bodyFont;
using rowkit::plainLabel;

AgentMessageView::AgentMessageView(QWidget* parent) : QWidget(parent) {
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(10);
}

QWidget* AgentMessageView::blockView(size_t index) const { return index < blocks_.size() ? blocks_[index] : nullptr; }

QString AgentMessageView::bubbleText() const { return text_ ? text_->text() : QString(); }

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
    text_ = nullptr;
    copy_ = nullptr;
    blocks_.clear();
    kinds_.clear();
  }
  id_ = message.id;
  role_ = message.role;
  if (role_ != AgentMessage::Role::assistant) {
    const std::optional<QString> text = panel::bubbleText(message);
    empty_ = !text.has_value();
    if (!text_) {
      if (role_ == AgentMessage::Role::user) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        row->addSpacing(48);
        row->addStretch(1);
        auto* bubble = new RoundedFill(QColor(255, 255, 255, 20), 14);
        auto* inner = new QVBoxLayout(bubble);
        inner->setContentsMargins(14, 8, 14, 8);
        text_ = plainLabel({}, bodyFont(), AppTheme::Text::primary());
        text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        inner->addWidget(text_);
        row->addWidget(bubble);
        column_->addLayout(row);
      } else {
        text_ = plainLabel({}, AppTheme::systemFont(10), AppTheme::Text::tertiary());
        text_->setAlignment(Qt::AlignHCenter);
        column_->addWidget(text_);
      }
    }
    text_->setText(text.value_or(QString()));
    setVisible(!empty_);
    updateGeometry();
    return;
  }
  empty_ = false;
  const QString copyable = copyableText(message);
  // Views by position: a position whose kind changed gets a new view.
  for (size_t i = 0; i < message.blocks.size(); ++i) {
    const AgentContentBlock& b = message.blocks[i];
    if (i < kinds_.size() && kinds_[i] != b.kind) {
      for (size_t k = i; k < blocks_.size(); ++k) delete blocks_[k];
      blocks_.resize(i);
      kinds_.resize(i);
    }
    if (i >= blocks_.size()) {
      QWidget* view = nullptr;
      switch (b.kind) {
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
        case AgentContentBlock::Kind::toolResult: view = new QWidget; view->hide(); break;
      }
      column_->insertWidget(int(i), view);
      // Shown now (a result's placeholder stays hidden): a row on screen
      // is measured before a later show.
      if (b.kind != AgentContentBlock::Kind::toolResult) view->show();
      blocks_.push_back(view);
      kinds_.push_back(b.kind);
    }
    switch (b.kind) {
      case AgentContentBlock::Kind::text:
        static_cast<MarkdownText*>(blocks_[i])->setText(QString::fromStdString(b.text));
        break;
      case AgentContentBlock::Kind::reasoning:
        static_cast<ReasoningRow*>(blocks_[i])->setText(QString::fromStdString(b.text));
        break;
      case AgentContentBlock::Kind::toolUse: {
        const auto found = results.find(b.id);
        static_cast<ToolRunRow*>(blocks_[i])
            ->update(b.name, b.inputJSON, found == results.end() ? std::nullopt : std::optional(found->second));
        break;
      }
      case AgentContentBlock::Kind::toolResult: break;
    }
  }
  for (size_t k = message.blocks.size(); k < blocks_.size(); ++k) delete blocks_[k];
  blocks_.resize(std::min(blocks_.size(), message.blocks.size()));
  kinds_.resize(blocks_.size());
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
