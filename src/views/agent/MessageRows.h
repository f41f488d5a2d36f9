#pragma once
// The conversation's pieces: the kit's plain symbol button, the thinking
// dots, rendered Markdown, and one row per chat message with its
// reasoning, tool runs (arguments, results, images) and copy button.
// Rows only read a message; the message list hands each row the message
// and the chat-wide tool-results map and calls update() when either
// changed. Main thread.
#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>
#include <optional>
#include <vector>

#include "services/agent/AgentMessage.h"
#include "views/agent/Markdown.h"
#include "views/agent/PanelRules.h"

class QVBoxLayout;

namespace tremvalo::agent::panel {

// A plain-text label in a font and colour (one line unless wrapped).
QLabel* textLabel(const QString& text, const QFont& font, const QColor& color);
QColor withAlpha(QColor color, double alpha);

// A plain button showing one kit symbol: no bezel, never takes focus.
class SymbolButton : public QAbstractButton {
  Q_OBJECT
 public:
  SymbolButton(QString symbol, int size, QFont::Weight weight, QColor color, QSize frame, QWidget* parent = nullptr);
  const QString& symbol() const { return symbol_; }
  void setSymbol(const QString& symbol);
  void setColor(const QColor& color);
  void setRotation(double degrees);
  QSize sizeHint() const override { return frame_; }

 protected:
  void paintEvent(QPaintEvent*) override;

  QString symbol_;
  int size_;
  QFont::Weight weight_;
  QColor color_;
  QSize frame_;
  double rotation_ = 0;
};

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

// Three dots, one lit, stepping every 280 ms with 250 ms fades; each
// indicator has its own timer, started when it is shown.
class ThinkingDots : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kTickMs = 280;
  static constexpr int kFadeMs = 250;
  explicit ThinkingDots(QWidget* parent = nullptr);
  int phase() const { return phase_; }
  double dotOpacity(int index) const { return opacity_[size_t(index)]; }
  bool isTicking() const { return timer_.isActive(); }
  QSize sizeHint() const override { return {25, 12}; }

 protected:
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;
  void paintEvent(QPaintEvent*) override;

 private:
  void tick();
  int phase_ = 0;
  std::array<double, 3> opacity_{1.0, 0.25, 0.25};
  std::array<double, 3> from_{};
  QTimer timer_;
  QVariantAnimation fade_;
};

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

// One image of a tool result: "(image payload)" until the Base64 payload
// decoded (off the main thread) into an image; at most 50 high.
class ToolResultImageView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMaxHeight = 50;
  explicit ToolResultImageView(std::string base64, QWidget* parent = nullptr);
  bool hasImage() const { return image_.has_value(); }
  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int) const override;
 signals:
  void decoded();

 protected:
  void showEvent(QShowEvent*) override;
  void paintEvent(QPaintEvent*) override;

 private:
  void startDecode();
  std::string base64_;
  std::optional<QImage> image_;
  bool started_ = false;
};

// A tool call: status, name and chevron; opened, its arguments and result.
class ToolRunRow : public QWidget {
  Q_OBJECT
 public:
  enum class Status { running, done, failed };
  ToolRunRow(QWidget* parent = nullptr);
  void update(const std::string& name, const std::string& inputJSON, const std::optional<ToolRunResult>& result);
  Status status() const;
  bool isExpanded() const { return expanded_; }
  void toggle();
  // The open panel's texts in order (captions, arguments, result texts).
  QStringList detailTexts() const;
  QWidget* detail() const { return detail_; }

 signals:
  // The row opened or closed, so its height changed.
  void expandedChanged();

 private:
  void rebuildDetail();
  std::string name_;
  std::string inputJSON_;
  std::optional<ToolRunResult> result_;
  bool expanded_ = false;
  QAbstractButton* header_;
  QWidget* detail_ = nullptr;
  QVBoxLayout* column_;
};

// One reasoning block, collapsed to its first line.
class ReasoningRow : public QWidget {
  Q_OBJECT
 public:
  explicit ReasoningRow(QWidget* parent = nullptr);
  void setText(const QString& text);
  bool isExpanded() const { return expanded_; }
  void toggle();
  QString title() const;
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

// "Copy" that puts a text on the clipboard and reads "Copied" for 1.5 s.
class CopyMessageButton : public QAbstractButton {
  Q_OBJECT
 public:
  static constexpr int kConfirmMs = 1500;
  explicit CopyMessageButton(QWidget* parent = nullptr);
  void setCopyText(const QString& text) { text_ = text; }
  bool isCopied() const { return copied_; }
  QString labelText() const;
  QString labelSymbol() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void copy();
  QString text_;
  bool copied_ = false;
};

// One message of the chat by its role.
class AgentMessageView : public QWidget {
  Q_OBJECT
 public:
  explicit AgentMessageView(QWidget* parent = nullptr);
  // Brings the row to the message; block views keep their place (and
  // their open state) by position.
  void update(const AgentMessage& message, const ToolResults& results);
  const std::string& messageId() const { return id_; }
  AgentMessage::Role role() const { return role_; }
  // Nothing drawn: a user or system message without text.
  bool drawsNothing() const { return empty_; }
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
  void setHovering(bool hovering);
  std::string id_;
  AgentMessage::Role role_ = AgentMessage::Role::user;
  bool empty_ = true;
  QVBoxLayout* column_;
  // User and system rows.
  QLabel* text_ = nullptr;
  // Assistant rows: one view per block position (none for tool results).
  std::vector<QWidget*> blocks_;
  std::vector<AgentContentBlock::Kind> kinds_;
  CopyMessageButton* copy_ = nullptr;
  bool hovering_ = false;
};

}  // namespace tremvalo::agent::panel
