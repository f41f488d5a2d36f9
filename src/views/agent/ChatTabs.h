#pragma once
// The chat-tab bar floating over the conversation: the open chats as tabs
// (the current one underlined, with its close button), the token chip,
// new chat, the history popover and the skills button; and the history
// list itself (newest first, relative dates, delete on every row but the
// current one). The bar calls the agent service and follows its state.
// Main thread.
#include <QAbstractButton>
#include <QFrame>
#include <QPointer>
#include <QScrollArea>
#include <QVariantAnimation>
#include <QWidget>

#include "services/agent/ChatSession.h"
#include "views/agent/Conversation.h"

class QHBoxLayout;
class QLabel;

namespace tremvalo {
class ViewSkillsButton;
}

namespace tremvalo::agent::panel {

// The relative date of a chat ("5 хв тому"), by ICU's short style in the
// current locale.
QString relativeDate(Instant updatedAt, Instant now);

class ChatTabView : public QAbstractButton {
  Q_OBJECT
 public:
  ChatTabView(const ChatSession& session, bool isActive, QWidget* parent = nullptr);
  const std::string& sessionId() const { return id_; }
  bool isActive() const { return active_; }
  bool showsClose() const;
  QAbstractButton* closeButton() const { return close_; }
  QString titleText() const;
  // Elides the title so the whole tab is at most `width` wide; the full
  // title is then its tooltip.
  void fitWidth(int width);
  QSize sizeHint() const override;
  // Tabs are never squeezed: more than fit scroll in the strip.
  QSize minimumSizeHint() const override { return sizeHint(); }

 signals:
  void selectRequested();
  void closeRequested();

 protected:
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void paintEvent(QPaintEvent*) override;

 private:
  std::string id_;
  bool active_;
  bool hovering_ = false;
  QString fullTitle_;
  QLabel* title_;
  QAbstractButton* close_;
};

class ChatHistoryList : public QFrame {
  Q_OBJECT
 public:
  static constexpr int kWidth = 280;
  static constexpr int kMaxHeight = 360;
  ChatHistoryList(QWidget* parent = nullptr);
  void show(const std::vector<ChatSession>& sessions, const std::optional<std::string>& currentId);
  // Each row's title, whether it is current and whether it offers delete.
  struct Row {
    std::string id;
    QString title;
    QString date;
    bool current;
    QAbstractButton* trash;
    QWidget* view;
  };
  const std::vector<Row>& rows() const { return rows_; }
  QString emptyText() const;
  QScrollArea* scroller() const { return scroll_; }

 signals:
  void selectRequested(const std::string& id);
  void deleteRequested(const std::string& id);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::vector<Row> rows_;
  QLabel* empty_;
  QScrollArea* scroll_;
};

class ChatTabBar : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 28;
  ChatTabBar(const PanelContext& context, QWidget* parent = nullptr);
  ~ChatTabBar() override;

  std::vector<ChatTabView*> tabs() const;
  // The chip's text and tooltip; empty while the chat spent nothing.
  bool showsChip() const;
  QString chipText() const;
  QString chipTooltip() const;
  bool chipIsAccent() const;
  QAbstractButton* newChatButton() const { return newChat_; }
  QAbstractButton* historyButton() const { return history_; }
  ViewSkillsButton* skillsButton() const { return skills_; }
  bool showHistory() const { return showHistory_; }
  void setShowHistory(bool show);
  ChatHistoryList* historyList() const { return historyList_; }
  QScrollArea* strip() const { return strip_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuildTabs();
  // No tab is wider than the strip shows.
  void fitTabs();
  void refreshChip();
  void scrollToCurrent();
  void refreshHistory();

  PanelContext context_;
  QScrollArea* strip_;
  QWidget* tabsRow_;
  QHBoxLayout* tabsLayout_;
  class TokenChip* chip_;
  QAbstractButton* newChat_;
  QAbstractButton* history_;
  ViewSkillsButton* skills_;
  ChatHistoryList* historyList_;
  bool showHistory_ = false;
  QVariantAnimation stripScroll_;
};

}  // namespace tremvalo::agent::panel
