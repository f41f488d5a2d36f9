#pragma once
// The agent's model backend on the user's own Messages API endpoint: the
// same request body as the account's road, sent to {base}/v1/messages with
// the user's key in "x-api-key" and "anthropic-version", streamed over the
// same connection limits and read by the same parser, with the token count
// taken from the API's own usage fields.
//
// Refusals map to what the panel shows: rate limits, overload and server
// errors (429, 5xx, 529) are transient and retried by the run, named by the
// server's address; a rejected
// key (401), a key without access (403), an unknown model or address
// (404), a redirect, or a reply that is not an event stream are the
// endpoint's refusals, which point at the provider settings; other
// refusals carry the API's message. The key never reaches an error text.
// Only the start of a refused body is read. A reply without a message
// start and stop is no answer. Only events (pings included, comments not)
// count against the wait for a silent server, which is then said to be
// busy; every error of this road reads in the panel's language.
//
// Main thread, as TremvaloClient.
#include "services/agent/clients/AgentProvider.h"
#include "services/agent/clients/TremvaloClient.h"

namespace tremvalo::agent {

class MessagesAPIClient : public AgentClient {
 public:
  static constexpr const char* kAPIVersion = "2023-06-01";

  // The reply's bounds: a line and a refused body of 4 MiB at most, no
  // event for 60 s or fewer than 60 bytes in a minute end it, and the
  // transport's waits for the head and the whole exchange. Tests shorten
  // them.
  MessagesAPIClient(MessagesEndpoint endpoint, int64_t maxTokens, net::StreamBounds bounds = {});
  std::shared_ptr<AgentEventStream> stream(const std::string& system, const std::vector<AnthropicToolSchema>& tools,
                                           const std::vector<AnthropicMessage>& messages) override;

  // The request's address for a base address.
  static QUrl messagesURL(const QUrl& base);
  // A refused reply's status and body as the run's error; `host` names the
  // server in a transient one.
  static AgentStreamError refusal(int status, const std::string& body, const QString& host = {});

 private:
  MessagesEndpoint endpoint_;
  int64_t maxTokens_;
  net::StreamBounds bounds_;
};

}  // namespace tremvalo::agent
