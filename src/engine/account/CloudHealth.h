#pragma once
// Which cloud services can work right now, as the backend reports it. The
// last good report is kept process-wide for 600 s on a monotonic clock,
// so the agent, onboarding and the settings' system report cost at most
// one request per ten minutes between them. Every failure (no answer in
// 5 s, a transport error, any status but 200, a body that does not
// decode) is none and leaves the kept report alone; nothing is logged.
// Main thread.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <QByteArray>
#include <qcoro/qcorotask.h>

namespace tremvalo::CloudHealth {

inline constexpr std::chrono::seconds kFreshFor{600};
inline constexpr std::chrono::milliseconds kTimeout{5000};

struct Status {
  bool agent = false;
  bool transcription = false;
  bool tts = false;
  bool generation = false;
  bool overlays = false;
  std::optional<std::string> minClientVersion;
  std::optional<std::string> agentProvider;
  bool operator==(const Status&) const = default;
};

using Clock = std::function<std::chrono::steady_clock::time_point()>;

// The five flags must be booleans; the texts may be absent or null.
std::optional<Status> decode(const QByteArray& body);

QCoro::Task<std::optional<Status>> fetch(std::optional<std::string> token);
std::optional<Status> cachedStatus();

// Tests: the clock the freshness is measured on, and an empty slot.
void setClock(Clock clock);
void resetForTesting();

}  // namespace tremvalo::CloudHealth
