#pragma once
// The agent's model backend: one streamed request per step to the cloud
// backend's agent endpoint, with the signed-in user's bearer token, and
// the reply handed over as stream events. A refused request (status 400
// and above) becomes a TremvaloClientError read from the backend's error
// envelope {"error": {"code", "message"}}; errors inside the event stream
// stay AnthropicClientError.
//
// The event stream buffers without bound, so the network never waits for
// the consumer. When the consumer cancels, the stream ends at once without
// an error and the request is aborted.
//
// Main thread: the request runs on the program's HTTP client and its
// pieces are parsed as they arrive.
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <qcoro/qcorotask.h>

#include "core/platform/base/Expected.h"
#include "core/platform/net/BoundedStream.h"
#include "core/platform/net/HttpClient.h"
#include "services/agent/clients/AnthropicWire.h"

namespace tremvalo {
class AccountService;
}

namespace tremvalo::agent {

struct TremvaloClientError {
  // endpointRefused: the user's own endpoint turned the key, the address or
  // the model down; the message says which, and the panel offers the
  // provider settings.
  // chatOverflow: the chat does not fit the model's window even as
  // compacted; the panel offers a new chat carrying the task on.
  enum class Kind { insufficientCredits, upstream, unauthenticated, endpointRefused, chatOverflow };
  Kind kind = Kind::upstream;
  std::string message;

  static TremvaloClientError upstream(std::string message) { return {Kind::upstream, std::move(message)}; }
  static TremvaloClientError endpointRefused(std::string message) { return {Kind::endpointRefused, std::move(message)}; }
  static TremvaloClientError chatOverflow(std::string message) { return {Kind::chatOverflow, std::move(message)}; }
  // A refused request's status and body.
  static TremvaloClientError from(int status, const std::string& body);
  std::string description() const;
  bool operator==(const TremvaloClientError&) const = default;
};

// Why a stream ended early.
struct AgentStreamError {
  enum class Kind { anthropic, tremvalo, transport };
  Kind kind = Kind::transport;
  AnthropicClientError anthropic;
  TremvaloClientError tremvalo;
  std::string transportMessage;
  // A local server's refusal for want of room: the window it stated (0:
  // none stated), and whether the request was one it had refused before
  // (then it was not sent again).
  int64_t statedWindow = 0;
  bool refusedBefore = false;

  static AgentStreamError of(AnthropicClientError e) { return {Kind::anthropic, std::move(e), {}, {}}; }
  static AgentStreamError of(TremvaloClientError e) { return {Kind::tremvalo, {}, std::move(e), {}}; }
  static AgentStreamError transport(std::string message) { return {Kind::transport, {}, {}, std::move(message)}; }
  std::string description() const;
  bool operator==(const AgentStreamError&) const = default;
};

class AgentEventStream : public QObject {
  Q_OBJECT

 public:
  using Next = Expected<std::optional<AnthropicStreamEvent>, AgentStreamError>;

  // ---- Producer ----
  void push(AnthropicStreamEvent event);
  void pushAll(std::vector<AnthropicStreamEvent>& events);
  // The first end wins; later ones change nothing.
  void finish(std::optional<AgentStreamError> error = std::nullopt);
  // A stream that ended with `error` before it began.
  static std::shared_ptr<AgentEventStream> failed(AgentStreamError error);
  bool isFinished() const { return finished_; }
  // Called once when the consumer cancels.
  std::function<void()> onCancel;

  // ---- Consumer ----
  // The next event; none at the normal end; the error that ended it.
  QCoro::Task<Next> next();
  // Ends the stream now, without an error, and stops the producer.
  void cancel();

 signals:
  void updated();

 private:
  void announce();

  std::deque<AnthropicStreamEvent> queue_;
  bool finished_ = false;
  bool announcing_ = false;
  std::optional<AgentStreamError> error_;
};

// What the panel's errors add when «Спробувати ще» resends the request.
inline constexpr const char* kRetryHint = " Натисніть «Спробувати ще»: ваш запит збережено.";

// A reply that cannot be read (too large, no event, not whole): an error
// the panel offers to retry, saying why.
AgentStreamError unreadableReply(const std::string& why);
// The same for a step whose text and tool arguments passed `maxStepBytes`.
AgentStreamError stepTooLarge(size_t maxStepBytes);
// A size for these texts: whole mebibytes as such, else bytes.
std::string sizeText(size_t bytes);
// An error a user's own endpoint sent inside its stream, in the panel's
// language: a transient one stays transient with the server's message,
// any other says the server reported it.
AgentStreamError endpointStreamError(const AnthropicClientError& error);

// The user's own endpoints' words for an exchange with `host` that broke
// off, in the panel's language. A server that took the request and then
// sent nothing (no head within `headWait`, or no event for a while) is
// busy, not out of reach.
namespace endpointText {
// The transport's reason as the panel says it: a timeout in Ukrainian,
// anything else (the system's own text) as it is.
std::string reason(const QString& why);
std::string unreachable(const QString& host, const QString& why);
std::string busy(const QString& host, std::chrono::milliseconds silence);
// The server told it was reading this request (read of `of` tokens), then went quiet.
std::string stillReading(const QString& host, int64_t read, int64_t of, std::chrono::milliseconds silence);
// The server had begun to answer (or read the whole prompt), then went quiet.
std::string quietAnswering(const QString& host, std::chrono::milliseconds silence);
std::string slow(const QString& host, int64_t bytes, std::chrono::milliseconds window);
// The connection broke after the answer had begun (a timeout is not this).
std::string closedMidAnswer(const QString& host);
std::string transport(const QString& host, const net::TransportError& error, std::chrono::milliseconds headWait);
// A prompt over the server's window, as the server said it or as the
// estimate found it before sending; the run compacts the chat on either
// (kOverflowPhrase marks them).
inline constexpr const char* kOverflowPhrase = "переповнює контекст";
std::string overflow(const QString& host, const std::string& serverSaid);
std::string overflow(const QString& host, int64_t estimate, int64_t window);
}  // namespace endpointText

// One streamed step over the streaming connection, within `bounds`. The
// reply's events go to the stream; a refused reply (as `isRefused` judges
// its status) ends it with the error `refused` makes of the status and the
// body (as much as the bounds keep) read as lines, each followed by a line
// feed; a broken, silent or too slow exchange with the text `transportText`
// makes of it; an error event with the error `streamError` makes of it. A
// reply that cannot be read (a line beyond the bound, a step's text and
// tool arguments beyond `maxStepBytes`, not one event, or on the Messages
// API no message start or stop) ends it with an error the panel offers to
// retry. With bounds.linesAreAlive off, only events count against the
// silence wait.
struct AgentStreamRequest {
  net::HttpRequest http;
  net::StreamBounds bounds;
  UsageSource usage = UsageSource::backendEvent;
  size_t maxStepBytes = kMaxStepBytes;
  std::function<bool(int status, const net::Headers& headers)> isRefused = [](int status, const net::Headers&) {
    return status >= 400;
  };
  std::function<AgentStreamError(int status, const std::string& body)> refused;
  std::function<std::string(const net::BoundedStreamError& error)> transportText = [](const net::BoundedStreamError& e) {
    return e.message.toStdString();
  };
  std::function<AgentStreamError(const AnthropicClientError& error)> streamError = [](const AnthropicClientError& e) {
    return AgentStreamError::of(e);
  };
};
std::shared_ptr<AgentEventStream> openAgentStream(AgentStreamRequest request);
// A request body in its wire form (sorted keys, compact).
std::optional<std::string> serializedRequestBody(const Json& body);

struct ServerWindowState;

class AgentClient {
 public:
  virtual ~AgentClient() = default;
  // A local server's road: the run's reading of the window, which a
  // refusal may change between steps. Other roads ignore it.
  virtual void shareWindow(std::shared_ptr<ServerWindowState>) {}
  virtual std::shared_ptr<AgentEventStream> stream(const std::string& system,
                                                   const std::vector<AnthropicToolSchema>& tools,
                                                   const std::vector<AnthropicMessage>& messages) = 0;
};

class TremvaloClient : public AgentClient {
 public:
  // The streaming connection's limits on the account's road; tests shorten
  // them.
  static net::StreamLimits& limits();

  TremvaloClient(AnthropicModel model, int64_t maxTokens, AccountService& account);
  std::shared_ptr<AgentEventStream> stream(const std::string& system, const std::vector<AnthropicToolSchema>& tools,
                                           const std::vector<AnthropicMessage>& messages) override;

  // The request body in its wire form (sorted keys, compact).
  static std::optional<std::string> serializedBody(AnthropicModel model, int64_t maxTokens, const std::string& system,
                                                   const std::vector<AnthropicToolSchema>& tools,
                                                   const std::vector<AnthropicMessage>& messages);

 private:
  AnthropicModel model_;
  int64_t maxTokens_;
  AccountService& account_;
};

}  // namespace tremvalo::agent
