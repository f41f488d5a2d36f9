#pragma once
// The account's side of the agent's system prompt: the standing memory,
// a digest of recent conversations, the user's cloud skills and the brand
// kit, fetched from the backend's agent-context endpoint (5 s), rendered
// as prompt text and kept for 600 s on a monotonic clock. A fetch also
// stores the two skills-catalogue addresses the backend announces and
// writes the brand book to ~/.tremvalo/brand/BRAND.md.
//
// The announced addresses become places the agent's binding playbooks are
// read from, so only an https address, or a loopback http address while
// the backend itself is on loopback, is stored.
//
// Never fails towards its callers: a missing token, a transport error or a
// refused request yields less text (or the last good text). Main thread;
// two calls while the cache is stale may both fetch, the later one to
// finish wins.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include "core/platform/json/Json.h"

namespace tremvalo {
class AccountService;
class UserDefaults;
}  // namespace tremvalo

namespace tremvalo::agent {

class CloudContext : public QObject {
  Q_OBJECT

 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds kFreshFor{600};
  static constexpr std::chrono::milliseconds kTimeout{5000};
  static constexpr const char* kSkillCatalogBaseKey = "skillCatalogBase";
  static constexpr const char* kSkillsCommunityURLKey = "skillsCommunityURL";

  // The process's instance, over the shared account and preferences.
  static CloudContext& shared();
  CloudContext(AccountService& account, UserDefaults& defaults);

  QCoro::Task<std::string> promptSection();
  // The next promptSection fetches.
  void invalidate();

  // The section a reply body gives, storing its preferences and brand book
  // on the way; none when the body is not a JSON object.
  std::optional<std::string> render(const Json& reply);

  void setClock(Clock clock) { clock_ = std::move(clock); }
  // Where the brand book goes; the user's home when unset.
  void setHomeForTesting(std::optional<std::string> home) { home_ = std::move(home); }

 private:
  QCoro::Task<std::optional<std::string>> fetch();
  void storeAddress(const Json& reply, const char* member, const char* key);

  QPointer<AccountService> account_;
  UserDefaults& defaults_;
  Clock clock_;
  std::optional<std::string> cached_;
  std::optional<std::chrono::steady_clock::time_point> fetchedAt_;
  std::optional<std::string> home_;
};

namespace BrandDirectory {
// Writes BRAND.md atomically under <home>/.tremvalo/brand; failures are
// ignored.
void write(const std::string& markdown, const std::optional<std::string>& home = std::nullopt);
}  // namespace BrandDirectory

}  // namespace tremvalo::agent

namespace tremvalo {
using agent::CloudContext;
}  // namespace tremvalo
