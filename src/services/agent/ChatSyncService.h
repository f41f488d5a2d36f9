#pragma once
// The cloud copy of the chats: fetch the account's chats (6 s), push one
// chat (15 s) and delete one (10 s), each with the bearer token. Never
// fails towards its callers: signed out, a transport error or a refused
// request leaves the local state as it was, without a message. Push and
// delete ignore the answer; a push with finalize set drops the cached
// agent context once its exchange has ended, whatever the outcome.
//
// Main thread; the network waits suspend and continue there. The account
// and the context are held weakly: a call that outlives them ends quietly.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <qcoro/qcorotask.h>

#include "services/agent/ChatSession.h"

namespace tremvalo {
class AccountService;
}

namespace tremvalo::agent {

class CloudContext;

class ChatSyncService {
 public:
  static constexpr std::chrono::milliseconds kFetchTimeout{6000};
  static constexpr std::chrono::milliseconds kPushTimeout{15000};
  static constexpr std::chrono::milliseconds kDeleteTimeout{10000};

  ChatSyncService(AccountService& account, CloudContext& context);

  // The account's chats of this project that have messages; empty on any
  // failure. A chat joins only the project its "project_id" names.
  QCoro::Task<std::vector<ChatSession>> fetchCloud(std::optional<std::string> projectId);
  QCoro::Task<> push(ChatSession chat, std::optional<std::string> projectId, bool finalize);
  QCoro::Task<> remove(std::string id);

  // The push body (compact JSON); none when nothing should be sent.
  static std::optional<std::string> pushBody(const ChatSession& chat, const std::optional<std::string>& projectId,
                                             bool finalize);
  // The fetch reply's chats, or none when the body does not decode.
  static std::optional<std::vector<ChatSession>> decodeList(const std::string& body, Instant now,
                                                            const std::optional<std::string>& projectId);

 private:
  QPointer<AccountService> account_;
  QPointer<CloudContext> context_;
};

}  // namespace tremvalo::agent
