#pragma once
// The conversation's pieces: the kit's plain symbol button, the thinking
// dots, rendered Markdown, and one row per chat message with its
// reasoning, tool runs (arguments, results, images) and copy button.
// Rows only read a message; the message list hands each row the message
// and the chat-wide tool-results map and calls update() when either
// changed. Main thread. Each piece has its header beside this one.
#include <QLabel>
#include <QWidget>

#include <string>
#include <vector>

#include "services/agent/AgentMessage.h"
#include "views/agent/CopyMessageButton.h"
#include "views/agent/MarkdownText.h"
#include "views/agent/PanelRules.h"
#include "views/agent/ProseView.h"
#include "views/agent/ReasoningRow.h"
#include "views/agent/RowKit.h"
#include "views/agent/StyledLabel.h"
#include "views/agent/SymbolButton.h"
#include "views/agent/ThinkingDots.h"
#include "views/agent/ToolResultImageView.h"
#include "views/agent/ToolRunRow.h"

class QVBoxLayout;

namespace tremvalo::agent::panel {

// One message of the chat by its role.
class AgentMessageView : public QWidget {
  Q_OBJECT
 public:
  explicit AgentMessageView(QWidget* parent = nullptr);
  // Brings the row to the message; views keep their place (and their open
  // state) by position.
  void update(const AgentMessage& message, const ToolResults& results);
  const std::string& messageId() const { return id_; }
  AgentMessage::Role role() const { return role_; }
  // Nothing drawn: a user or system message without text.
  bool drawsNothing() const { return empty_; }
  // The view that draws block `index` (one view may draw several); none
  // for a tool result.
  QWidget* blockView(size_t index) const;
  CopyMessageButton* copyButton() const { return copy_; }
  QString bubbleText() const;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 signals:
  // A block opened or closed: the row wants another height for the same message.
  void expansionChanged();

 protected:
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  // Blocks drawn by one view: all of one kind (toolResult: the blocks past
  // the views made, counted).
  struct Segment {
    AgentContentBlock::Kind kind;
    std::vector<size_t> blocks;  // in order, never empty
    size_t drawnBytes = 0;       // of the blocks' text, within the message's bound
  };
  static std::vector<Segment> segmentsOf(const AgentMessage& message);
  static QString joinedText(const AgentMessage& message, const Segment& segment);

  void setHovering(bool hovering);
  std::string id_;
  AgentMessage::Role role_ = AgentMessage::Role::user;
  bool empty_ = true;
  QVBoxLayout* column_;
  // The user's words in their bubble; a system row's notice.
  ProseView* words_ = nullptr;
  QLabel* text_ = nullptr;
  // Assistant rows: one view per segment, and each block's segment (-1:
  // drawn by none).
  std::vector<QWidget*> blocks_;
  std::vector<AgentContentBlock::Kind> kinds_;
  std::vector<int> segmentOfBlock_;
  CopyMessageButton* copy_ = nullptr;
  bool hovering_ = false;
};

}  // namespace tremvalo::agent::panel
