#pragma once
// The agent panel of an editor window: the conversation with the chat-tab
// bar floating over its top, and the footer (sign-in state, heavy-chat
// notice, prompt box) at most 640 points wide and centred. Everything it
// shows is the session's agent service and the account; sending hands the
// draft and its mentions to the service and clears the composer. Each end
// of a run refreshes the account (the credits it shows). Above the footer
// stand the questions an export waits on (DestinationQuestions.h); the
// panel going refuses them, and the end of its agent's run refuses the
// agent's own.
// Main thread; lives as long as its window.
#include <QPointer>
#include <QWidget>

#include "views/agent/ChatTabs.h"
#include "views/agent/Conversation.h"
#include "views/agent/DestinationQuestions.h"
#include "views/agent/PromptBox.h"

namespace tremvalo {
class EditorViewModel;
}

namespace tremvalo::agent::panel {

class AgentPanelView : public QWidget {
  Q_OBJECT
 public:
  // The session's own agent service; `account` the process's when null.
  AgentPanelView(EditorViewModel& editor, AccountService* account = nullptr, PanelHooks hooks = {},
                 QWidget* parent = nullptr);
  ~AgentPanelView() override;

  bool canSend() const;
  void submit();

  ChatTabBar* tabBar() const { return tabBar_; }
  MessageList* messageList() const { return list_; }
  AgentInputBox* inputBox() const { return box_; }
  SignInState* footerSignIn() const { return signIn_; }
  HeavyChatNotice* heavyChatNotice() const { return heavy_; }
  // The rows of the questions waiting for this panel's answer, oldest first.
  std::vector<DestinationQuestionRow*> questionRows() const;
  bool isScrolledFromBottom() const { return list_->isScrolledFromBottom(); }
  bool showHistory() const { return tabBar_->showHistory(); }
  // How many account refreshes ends of runs started.
  int accountRefreshes() const { return accountRefreshes_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void refreshFooter();
  void refreshQuestions();

  QPointer<EditorViewModel> editor_;
  PanelContext context_;
  MessageList* list_;
  ChatTabBar* tabBar_;
  QWidget* footer_;
  QWidget* questions_;
  SignInState* signIn_;
  HeavyChatNotice* heavy_;
  AgentInputBox* box_;
  int accountRefreshes_ = 0;
};

}  // namespace tremvalo::agent::panel
