#pragma once
// The conversation area of the agent panel and its notices: the empty
// state with the starter prompts, the sign-in state, the error banner with
// its call to action, the heavy-chat notice, and the message list.
//
// The message list builds widgets only for the rows in view and a margin
// around them; every row's height is kept per message id and content
// revision, so a long chat costs what is on screen. A streamed delta
// changes one message's revision and so rebuilds that row alone. Deltas
// are shown at most once a frame: one that comes after a quiet frame is
// shown at once, those that follow within the frame are shown together
// when it ends. The
// tool-results map is built once per refresh. Automatic scrolls follow
// changes of the message count and of isStreaming; the jump button shows
// past 120 points from the bottom and hides under 40.
// Main thread; reads the agent service and the account, holds no copy of
// the conversation.
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>
#include <unordered_map>

#include "services/app/AppServices.h"
#include "views/agent/MessageRows.h"

namespace tremvalo {
class AccountService;
}

namespace tremvalo::agent {
class AgentService;
}

namespace tremvalo::agent::panel {

// How the panel reaches other windows; the program's own when empty.
struct PanelHooks {
  std::function<void(SettingsTab)> showSettings;
  std::function<void()> showHome;
};

struct PanelContext {
  QPointer<agent::AgentService> service;
  QPointer<AccountService> account;
  PanelHooks hooks;
  bool signedIn() const;
  // The agent can answer: the user's endpoint has its key, or the account
  // is signed in.
  bool agentAvailable() const;
  bool usesOwnEndpoint() const;
  // No account server is configured: signing in cannot succeed.
  bool accountUnavailable() const;
  void showSettings(SettingsTab tab) const;
  void showHome() const;
  // Puts a starter prompt into the draft, dropping the mentions.
  void populatePrompt(const QString& prompt) const;
  // The error banner's action.
  void perform(ErrorAction action) const;
};

// A circle with one symbol: the jump, send, stop and dictation buttons.
class CircleButton : public SymbolButton {
  Q_OBJECT
 public:
  CircleButton(QString symbol, int size, QFont::Weight weight, QColor color, int diameter, QWidget* parent = nullptr);
  void setFill(const QColor& fill);
  void setOpacity(double opacity);
  double opacity() const { return opacity_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QColor fill_;
  double opacity_ = 1;
};

// The banner of the last failure (nothing without one).
class ErrorBanner : public QWidget {
  Q_OBJECT
 public:
  ErrorBanner(const PanelContext& context, QWidget* parent = nullptr);
  void refresh();
  QString message() const;
  QAbstractButton* action() const { return action_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The narrowest the message may get beside the action button.
  static constexpr int kTextMinimumWidth = 140;
  void fitAction();
  PanelContext context_;
  class QLabel* text_;
  QAbstractButton* action_ = nullptr;
};

// What the sign-in state says where no account server is configured.
inline constexpr const char* kAccountUnavailableNote =
    "Вхід в акаунт Tremvalo у цій збірці недоступний: сервер акаунтів не налаштовано. Агент працюватиме через "
    "власного провайдера — натисніть «Налаштувати провайдера».";

// Sign-in, and beside it the way to the provider settings (an endpoint of
// the user's own needs no account). Without an account server the sign-in
// button is hidden and the note says why.
class SignInState : public QWidget {
  Q_OBJECT
 public:
  SignInState(const PanelContext& context, QWidget* parent = nullptr);
  QAbstractButton* primary() const { return primary_; }
  QAbstractButton* providerButton() const { return provider_; }
  QString note() const;
  void refresh();

 private:
  PanelContext context_;
  QAbstractButton* primary_;
  QAbstractButton* provider_;
  class QLabel* note_;
};

// "Long chat" with a new-chat button, from 2000 tokens on.
class HeavyChatNotice : public QWidget {
  Q_OBJECT
 public:
  HeavyChatNotice(const PanelContext& context, QWidget* parent = nullptr);
  void refresh();
  QAbstractButton* newChatButton() const { return newChat_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  PanelContext context_;
  QAbstractButton* newChat_;
};

// The greeting and the fourteen prompts, or the sign-in state.
class EmptyState : public QWidget {
  Q_OBJECT
 public:
  EmptyState(const PanelContext& context, QWidget* parent = nullptr);
  void refresh();
  bool showsPrompts() const;
  std::vector<QAbstractButton*> promptButtons() const;
  SignInState* signIn() const { return signIn_; }

 private:
  PanelContext context_;
  QWidget* prompts_;
  SignInState* signIn_;
};

class MessageList : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kRowSpacing = 20;
  static constexpr int kTopInset = 34;
  static constexpr int kBottomInset = 8;
  static constexpr int kSideMargin = 16;
  static constexpr int kMaxWidth = 640;
  // Rows within this distance of the view are built too.
  static constexpr int kBuildMargin = 400;
  // Streamed deltas are shown at most once in this time.
  static constexpr int kFrameMs = 16;

  MessageList(const PanelContext& context, QWidget* parent = nullptr);

  bool showsEmptyLayout() const;
  EmptyState* emptyState() const { return empty_; }
  ErrorBanner* banner() const;
  ThinkingDots* indicator() const { return dots_; }
  // Beside the indicator: what the server says while it reads the request.
  class QLabel* progressLabel() const { return progress_; }
  QAbstractButton* jumpButton() const { return jump_; }
  bool isScrolledFromBottom() const { return scrolledFromBottom_; }
  // The content offset from the top, and the distance from the bottom.
  double offset() const { return offset_; }
  double distanceFromBottom() const;
  double contentHeight() const { return contentHeight_; }
  void setOffset(double offset);
  void scrollToBottom();
  // The row widget of a message while it is built; null otherwise.
  AgentMessageView* rowFor(const std::string& messageId) const;
  size_t builtRowCount() const { return rows_.size(); }
  // How many rows refreshes have brought up to date (tests, benchmarks).
  uint64_t rowUpdates() const { return rowUpdates_; }
  const ToolResults& currentToolResults() const { return results_; }

 signals:
  void scrolledFromBottomChanged(bool scrolled);

 protected:
  void resizeEvent(QResizeEvent*) override;
  void wheelEvent(QWheelEvent*) override;

 private:
  struct Measured {
    uint64_t revision = 0;
    int width = 0;
    int height = 0;
  };
  void messagesChanged();
  void refresh();
  void layoutRows();
  void followDistance();
  uint64_t revisionOf(const AgentMessage& message) const;
  double bottomTarget() const;

  PanelContext context_;
  QWidget* emptyLayout_;
  EmptyState* empty_;
  ErrorBanner* emptyBanner_;
  QWidget* column_;
  ThinkingDots* dots_;
  class QLabel* progress_;
  ErrorBanner* columnBanner_;
  CircleButton* jump_;
  std::unordered_map<std::string, AgentMessageView*> rows_;
  std::unordered_map<std::string, uint64_t> shownRevision_;
  std::unordered_map<std::string, Measured> heights_;
  ToolResults results_;
  double offset_ = 0;
  double contentHeight_ = 0;
  bool scrolledFromBottom_ = false;
  size_t lastCount_ = 0;
  bool lastStreaming_ = false;
  uint64_t rowUpdates_ = 0;
  // Deltas that came within a frame wait for its end.
  QTimer frame_;
  QElapsedTimer sinceShown_;
  QVariantAnimation scroll_;
  bool settleAtBottom_ = false;
};

}  // namespace tremvalo::agent::panel
