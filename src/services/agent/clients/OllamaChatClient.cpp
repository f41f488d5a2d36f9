#include "services/agent/clients/OllamaChatClient.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <map>

#include <QElapsedTimer>
#include <QTimer>

#include "core/platform/async/Async.h"
#include "core/platform/json/JsonReader.h"
#include "core/platform/net/BoundedStream.h"
#include "services/agent/clients/LocalServer.h"

namespace tremvalo::agent {

namespace {

using Kind = AnthropicStreamEvent::Kind;

// Lines up to this size are parsed on this thread; longer ones on a worker.
constexpr size_t kInlineLineBytes = size_t(64) << 10;
// What one turn of the event loop parses at most, after which the lines
// left wait for the next turn.
constexpr size_t kTurnBytes = size_t(256) << 10;
constexpr std::chrono::milliseconds kTurnTime{8};

std::string mib(size_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

AgentStreamError unreadable(const std::string& why) {
  return AgentStreamError::of(TremvaloClientError::upstream("Відповідь сервера Ollama не прочитано: " + why + kRetryHint));
}

AgentStreamError noTools(const std::string& model) {
  return AgentStreamError::of(TremvaloClientError::endpointRefused(
      "Модель «" + model +
      "» в Ollama не вміє викликати інструменти (у її можливостях немає «tools»), а без них агент не може працювати. "
      "Виберіть модель із підтримкою інструментів, наприклад qwen3, qwen2.5 або llama3.1." +
      AgentProvider::kSettingsHint));
}

// The text of a tool result's entries; its images are gathered apart.
std::string resultText(const Json& block, std::vector<std::string>& images) {
  std::string text;
  const Json content = block.value("content", Json());
  if (content.is_string()) text = content.get<std::string>();
  if (content.is_array())
    for (const Json& entry : content) {
      if (!entry.is_object()) continue;
      if (entry.value("type", "") == "text") {
        if (!text.empty()) text += "\n";
        text += entry.value("text", "");
      } else if (entry.value("type", "") == "image") {
        images.push_back(entry.value("source", Json::object()).value("data", ""));
      }
    }
  if (block.value("is_error", false)) text = "Error: " + text;
  return text;
}

// A call's arguments as the history sends them back. Ollama takes only an
// object here (a string is refused with HTTP 400), so arguments the model
// sent as no whole object go back as its own text, in one member, rather
// than as an empty object it never wrote.
Json sentArguments(const Json& block) {
  const auto sent = block.find(kSentArgumentsMember);
  if (sent != block.end() && sent->is_string()) return Json{{OllamaChatClient::kSentTextMember, *sent}};
  return block.value("input", Json::object());
}

}  // namespace

// ---- The parser ----

OllamaChatParser::OllamaChatParser(std::string model, int64_t numCtx, size_t maxStepBytes)
    : model_(std::move(model)), numCtx_(numCtx), maxStepBytes_(maxStepBytes) {}

void OllamaChatParser::fail(AgentStreamError error) {
  if (!error_) error_ = std::move(error);
}

bool OllamaChatParser::counted(size_t bytes) {
  stepBytes_ += bytes;
  if (stepBytes_ <= maxStepBytes_) return true;
  fail(unreadable("текст і аргументи одного кроку більші за " + mib(maxStepBytes_) + "."));
  return false;
}

void OllamaChatParser::line(std::string_view text, std::vector<AnthropicStreamEvent>& out) {
  if (error_ || done_) return;
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.empty()) return;
  parsed(Json::parse(text, nullptr, false), out);
}

void OllamaChatParser::parsed(const Json& object, std::vector<AnthropicStreamEvent>& out) {
  if (error_ || done_) return;
  if (!object.is_object()) return fail(unreadable("рядок потоку — не об'єкт JSON."));
  ++lines_;
  if (const auto e = object.find("error"); e != object.end() && !e->is_null()) {
    const std::string message = e->is_string() ? e->get<std::string>() : e->dump();
    if (message.find("does not support tools") != std::string::npos) return fail(noTools(model_));
    return fail(AgentStreamError::of(TremvaloClientError::upstream("Ollama: " + message + kRetryHint)));
  }
  if (const auto m = object.find("message"); m != object.end() && m->is_object()) {
    for (const auto& [field, kind] : {std::pair{"thinking", Kind::thinkingDelta}, std::pair{"content", Kind::textDelta}}) {
      const auto t = m->find(field);
      if (t == m->end() || !t->is_string() || t->get_ref<const std::string&>().empty()) continue;
      if (!counted(t->get_ref<const std::string&>().size())) return;
      out.push_back(AnthropicStreamEvent{kind, t->get<std::string>()});
    }
    if (const auto calls = m->find("tool_calls"); calls != m->end() && calls->is_array())
      for (const Json& call : *calls) {
        const Json function = call.is_object() ? call.value("function", Json()) : Json();
        const Json name = function.is_object() ? function.value("name", Json()) : Json();
        if (!name.is_string() || name.get_ref<const std::string&>().empty()) continue;
        const Json arguments = function.value("arguments", Json::object());
        AnthropicStreamEvent e;
        e.kind = Kind::toolUseComplete;
        ++calls_;
        e.id = call.value("id", Json()).is_string() ? call["id"].get<std::string>() : "call_" + std::to_string(calls_);
        e.name = name.get<std::string>();
        // Not an object: handed on as the text it was, for the run to refuse.
        e.inputJSON = arguments.is_string() ? arguments.get<std::string>() : arguments.dump();
        if (!counted(e.inputJSON.size())) return;
        out.push_back(std::move(e));
      }
  }
  if (!object.value("done", false)) return;
  done_ = true;
  const std::string reason = object.value("done_reason", "");
  if (reason == "length")
    return fail(AgentStreamError::of(TremvaloClientError::upstream(
        "Ollama обірвала відповідь моделі «" + model_ + "» на межі її контексту (num_ctx " + std::to_string(numCtx_) +
        " токенів). Збільште «Контекст, токенів» у Параметрах → Агент або почніть новий чат.")));
  AnthropicStreamEvent stop;
  stop.kind = Kind::messageStop;
  stop.stopReason = calls_ > 0 ? AnthropicStopReason::toolUse : AnthropicStopReason::endTurn;
  out.push_back(stop);
  int64_t total = 0;
  for (const char* count : {"prompt_eval_count", "eval_count"})
    if (const Json n = object.value(count, Json()); n.is_number_integer()) total += std::max<int64_t>(0, n.get<int64_t>());
  if (const int64_t tokens = AnthropicSSEParser::agentTokens(total); tokens > 0) {
    AnthropicStreamEvent usage;
    usage.kind = Kind::stepTokens;
    usage.tokens = tokens;
    out.push_back(usage);
  }
}

void OllamaChatParser::finish(std::vector<AnthropicStreamEvent>&) {
  if (!error_ && !done_) fail(unreadable("потік скінчився без останнього рядка (done)."));
}

// ---- The request ----

OllamaChatClient::OllamaChatClient(MessagesEndpoint endpoint, int64_t maxTokens)
    : endpoint_(std::move(endpoint)), maxTokens_(maxTokens) {}

QUrl OllamaChatClient::chatURL(const QUrl& base) {
  QUrl url = LocalServer::root(base);
  url.setPath(url.path() + QStringLiteral("/api/chat"));
  return url;
}

Json OllamaChatClient::chatMessages(const std::vector<AnthropicMessage>& messages) {
  Json out = Json::array();
  std::map<std::string, std::string> callNames;  // tool call id → tool name
  for (const AnthropicMessage& m : messages) {
    if (m.role == AnthropicMessage::Role::assistant) {
      std::string text;
      Json calls = Json::array();
      for (const Json& block : m.content) {
        const std::string type = block.value("type", "");
        if (type == "text") text += block.value("text", "");
        if (type != "tool_use") continue;
        callNames[block.value("id", "")] = block.value("name", "");
        calls.push_back(Json{{"function", Json{{"name", block.value("name", "")}, {"arguments", sentArguments(block)}}}});
      }
      Json message{{"role", "assistant"}, {"content", text}};
      if (!calls.empty()) message["tool_calls"] = std::move(calls);
      out.push_back(std::move(message));
      continue;
    }
    std::string text;
    std::vector<std::string> images;
    for (const Json& block : m.content) {
      const std::string type = block.value("type", "");
      if (type == "tool_result") {
        const std::string id = block.value("tool_use_id", "");
        const size_t had = images.size();
        Json result{{"role", "tool"}, {"content", resultText(block, images)}};
        if (const auto name = callNames.find(id); name != callNames.end()) result["tool_name"] = name->second;
        out.push_back(std::move(result));
        if (images.size() > had) text += (text.empty() ? "" : "\n\n") + std::string("Images returned by tool call ") + id + ".";
      } else if (type == "text") {
        text += (text.empty() ? "" : "\n\n") + block.value("text", std::string());
      } else if (type == "image") {
        images.push_back(block.value("source", Json::object()).value("data", ""));
      }
    }
    if (text.empty() && images.empty()) continue;
    Json message{{"role", "user"}, {"content", text}};
    if (!images.empty()) message["images"] = images;
    out.push_back(std::move(message));
  }
  return out;
}

Json OllamaChatClient::requestBody(const std::string& model, int64_t numCtx, int64_t numPredict,
                                   const std::string& system, const std::vector<AnthropicToolSchema>& tools,
                                   const std::vector<AnthropicMessage>& messages) {
  // The system message and the catalogue are the chat-completions form's.
  Json body = OpenAIChatClient::requestBody(model, numPredict, system, tools, {});
  body.erase("stream_options");
  body.erase("max_tokens");
  for (Json& m : chatMessages(messages)) body["messages"].push_back(std::move(m));
  body["options"] = Json{{"num_ctx", numCtx}, {"num_predict", numPredict}};
  return body;
}

int64_t OllamaChatClient::withReplyRoom(int64_t estimate) { return std::max(estimate + estimate / 3, estimate + 1024); }

int64_t OllamaChatClient::numCtxFor(int64_t needed, int64_t window, int64_t current) {
  if (current > 0 && current >= needed && (window <= 0 || current <= window)) return current;
  int64_t size = 4096;
  while (size < needed && size < (int64_t(1) << 40)) size *= 2;
  return window > 0 ? std::min(size, window) : size;
}

// ---- The stream ----

namespace {

struct Exchange : std::enable_shared_from_this<Exchange> {
  Exchange(OllamaChatParser p) : parser(std::move(p)) {}
  OllamaChatParser parser;
  std::string model;
  QString host;
  std::unique_ptr<net::BoundedStream> http;
  std::weak_ptr<AgentEventStream> events;
  // Lines not yet parsed, in their order: parsed a bounded amount a turn,
  // a long one on a worker. While a long line is on the worker, the
  // parser is the worker's alone.
  std::deque<std::string> queue;
  size_t queuedBytes = 0;
  bool onWorker = false;
  // The next turn's parsing: a real zero timer, so that the loop gets to
  // its timers, input and painting in between.
  std::unique_ptr<QTimer> turn;
  std::optional<net::BoundedStream::Outcome> ended;
  std::vector<AnthropicStreamEvent> batch;
  // Where a body the server refused is kept, so that it is never sent again.
  std::shared_ptr<ServerWindowState> window;
  size_t bodyHash = 0;
  bool keyless = false;

  void stop() {
    if (http) {
      http->abort();
      http.release()->deleteLater();
    }
  }
};

std::string transportText(const QString& host, const net::BoundedStreamError& error) {
  using K = net::BoundedStreamError::Kind;
  // A server that took the request and then said nothing in time is busy, not gone.
  const bool busy = error.kind == K::silent ||
                    (error.kind == K::transport && error.requestSent && net::HttpClient::timedOutAfter(error.message));
  if (busy)
    return "Сервер Ollama на " + host.toStdString() +
           " на зв'язку, але не відповідає: можливо, модель ще завантажується або зайнята іншим запитом." + kRetryHint;
  switch (error.kind) {
    case K::silent: break;
    case K::slow: return "Сервер Ollama на " + host.toStdString() + " відповідає надто повільно." + kRetryHint;
    case K::lineTooLong:
    case K::transport: break;
  }
  return "Немає зв'язку з Ollama на " + host.toStdString() + ": " + endpointText::reason(error.message) + kRetryHint;
}

// The end of the exchange, once every line before it is parsed.
void complete(const std::shared_ptr<Exchange>& exchange) {
  auto stream = exchange->events.lock();
  const net::BoundedStream::Outcome outcome = *exchange->ended;
  if (!stream) return;
  if (exchange->parser.error()) {
    stream->pushAll(exchange->batch);
    return stream->finish(*exchange->parser.error());
  }
  if (outcome.error && outcome.error->kind == net::BoundedStreamError::Kind::lineTooLong)
    return stream->finish(unreadable("рядок потоку довший за " + mib(OpenAIChatClient::bounds().maxEventBytes) + "."));
  if (outcome.error && outcome.error->kind == net::BoundedStreamError::Kind::transport &&
      exchange->parser.sawLine() && !net::HttpClient::timedOutAfter(outcome.error->message))
    return stream->finish(AgentStreamError::transport(endpointText::closedMidAnswer(exchange->host)));
  if (outcome.error) return stream->finish(AgentStreamError::transport(transportText(exchange->host, *outcome.error)));
  if (outcome.refused) {
    if (exchange->keyless && outcome.status == 401) return stream->finish(keyWanted(outcome.status));
    if (exchange->window && outcome.status >= 400 && outcome.status < 500 && outcome.status != 408 &&
        outcome.status != 429)
      exchange->window->refusedBodies.insert(exchange->bodyHash);
    return stream->finish(OpenAIChatClient::refusal(outcome.status, outcome.refusedBody.toStdString(), exchange->model,
                                                    exchange->host));
  }
  exchange->parser.finish(exchange->batch);
  stream->pushAll(exchange->batch);
  stream->finish(exchange->parser.error());
}

void deliver(const std::shared_ptr<Exchange>& exchange) {
  auto stream = exchange->events.lock();
  if (!stream) return;
  if (exchange->parser.error()) {
    exchange->ended = net::BoundedStream::Outcome{};
    exchange->stop();
    return complete(exchange);
  }
  stream->pushAll(exchange->batch);
}

QCoro::Task<> parseLong(std::shared_ptr<Exchange> exchange, std::string text);

// Parses queued lines in order, at most kTurnBytes or kTurnTime of them a
// turn (a flood of short lines is as long to parse as one long line), and
// hands the events on; the rest waits for the next turn.
void pump(const std::shared_ptr<Exchange>& exchange) {
  if (exchange->onWorker || exchange->events.expired()) return;
  QElapsedTimer clock;
  clock.start();
  size_t bytes = 0;
  for (int lines = 1; !exchange->queue.empty() && !exchange->parser.error(); ++lines) {
    std::string text = std::move(exchange->queue.front());
    exchange->queue.pop_front();
    exchange->queuedBytes -= text.size();
    if (text.size() >= kInlineLineBytes) {
      deliver(exchange);
      async::startTask([exchange, text = std::move(text)]() mutable { return parseLong(exchange, std::move(text)); });
      return;
    }
    bytes += text.size();
    exchange->parser.line(text, exchange->batch);
    if (bytes >= kTurnBytes || (lines % 64 == 0 && clock.elapsed() >= kTurnTime.count())) break;
  }
  deliver(exchange);
  if (exchange->events.expired() || exchange->parser.error()) return;
  if (!exchange->queue.empty()) return exchange->turn->start();
  if (exchange->ended) complete(exchange);
}

// A long line's parse and the events it makes (a call's arguments written
// out) on a worker; nothing else touches the parser until it is back.
QCoro::Task<> parseLong(std::shared_ptr<Exchange> exchange, std::string text) {
  exchange->onWorker = true;
  // Held in a variable: GCC 12 destroys a co_await operand's temporaries twice.
  auto parsing = async::runDetached([text = std::move(text), parser = &exchange->parser] {
    std::vector<AnthropicStreamEvent> events;
    parser->parsed(Json::parse(text, nullptr, false), events);
    return events;
  });
  std::vector<AnthropicStreamEvent> events = co_await parsing;
  exchange->onWorker = false;
  if (exchange->events.expired()) co_return;
  std::move(events.begin(), events.end(), std::back_inserter(exchange->batch));
  pump(exchange);
}

}  // namespace

std::shared_ptr<AgentEventStream> OllamaChatClient::stream(const std::string& system,
                                                           const std::vector<AnthropicToolSchema>& tools,
                                                           const std::vector<AnthropicMessage>& messages) {
  const auto fail = &AgentEventStream::failed;
  if (endpoint_.lacksTools) return fail(noTools(endpoint_.model));
  const int64_t window = window_ ? window_->window : endpoint_.contextTokens;
  auto sized = serializedRequestBody(requestBody(endpoint_.model, window, maxTokens_, system, tools, messages));
  if (!sized) return fail(AgentStreamError::transport("The request could not be encoded."));
  const int64_t estimate = OpenAIChatClient::estimatedTokens(*sized);
  if (window > 0 && estimate >= window) {
    // Without the chat's history the prompt fits: the run compacts it.
    const std::vector<AnthropicMessage> last(messages.end() - std::min<ptrdiff_t>(1, ptrdiff_t(messages.size())),
                                             messages.end());
    const auto least = serializedRequestBody(requestBody(endpoint_.model, window, maxTokens_, system, tools, last));
    if (least && OpenAIChatClient::estimatedTokens(*least) < window)
      return fail(AgentStreamError::of(
          TremvaloClientError::upstream(endpointText::overflow(endpoint_.base.host(), estimate, window))));
    return fail(AgentStreamError::of(TremvaloClientError::endpointRefused(
        "Запит агента (близько " + std::to_string(estimate) + " токенів) не вміщається в контекст " +
        std::to_string(window) + " токенів, який програма може попросити в Ollama для моделі «" + endpoint_.model +
        "». Збільште «Контекст, токенів» у Параметрах → Агент (не більше, ніж модель уміє) або виберіть модель із "
        "довшим контекстом.")));
  }
  int64_t numCtx = numCtxFor(withReplyRoom(estimate), window);
  if (window_) {
    // The chat's own, while it holds the request and the least reply room.
    const int64_t kept = numCtxFor(estimate + kLeastReplyRoom, window, window_->numCtx);
    numCtx = window_->numCtx > 0 && kept == window_->numCtx
                 ? kept
                 : numCtxFor(std::max(window_->numCtxFloor, withReplyRoom(estimate)), window);
    window_->numCtx = numCtx;
  }
  const int64_t numPredict = std::max<int64_t>(1, std::min(maxTokens_, numCtx - estimate));
  Json sent = requestBody(endpoint_.model, numCtx, numPredict, system, tools, messages);
  if (window_) {
    window_->replyRoom = numPredict;
    // A thinking model with little room left answers without reasoning first.
    if (window_->thinkingSwitch && numPredict < kSmallReplyRoom) sent["think"] = false;
  }
  auto body = serializedRequestBody(sent);
  if (!body) return fail(AgentStreamError::transport("The request could not be encoded."));

  const size_t bodyHash = std::hash<std::string>()(*body);
  if (auto again = refusedBefore(window_.get(), bodyHash, endpoint_.base.host())) return fail(std::move(*again));
  auto events = std::make_shared<AgentEventStream>();
  auto exchange = std::make_shared<Exchange>(OllamaChatParser(endpoint_.model, numCtx));
  exchange->model = endpoint_.model;
  exchange->host = endpoint_.base.host();
  exchange->window = window_;
  exchange->bodyHash = bodyHash;
  exchange->keyless = endpoint_.apiKey.empty();
  exchange->events = events;
  net::HttpRequest request = endpointChatRequest(chatURL(endpoint_.base), endpoint_.apiKey, "application/x-ndjson", *body);

  const ChatStreamBounds& b = OpenAIChatClient::bounds();
  net::StreamBounds bounds;
  bounds.transport.head = b.silence;
  bounds.maxLineBytes = int64_t(b.maxEventBytes);
  bounds.maxRefusedBodyBytes = int64_t(b.maxRefusedBodyBytes);
  bounds.silence = b.silence;
  bounds.slowWindow = b.slowWindow;
  bounds.minBytesPerWindow = b.minBytesPerSecond * std::max<int64_t>(1, b.slowWindow.count() / 1000);

  net::BoundedStream::Callbacks callbacks;
  callbacks.accept = [](int status, const net::Headers&) { return status >= 200 && status < 300; };
  exchange->turn = std::make_unique<QTimer>();
  exchange->turn->setSingleShot(true);
  exchange->turn->setInterval(0);
  // The exchange owns the timer, so it is alive whenever the timer fires.
  QObject::connect(exchange->turn.get(), &QTimer::timeout, [raw = exchange.get()] { pump(raw->shared_from_this()); });
  callbacks.onLine = [exchange](std::string_view line) {
    if (exchange->events.expired() || exchange->ended) return;
    exchange->queuedBytes += line.size();
    exchange->queue.emplace_back(line);
    if (exchange->queuedBytes > OllamaChatParser::kMaxStepBytes) {
      exchange->queue.clear();
      exchange->ended = net::BoundedStream::Outcome{};
      exchange->stop();
      if (auto stream = exchange->events.lock())
        stream->finish(unreadable("відповідь одного кроку більша за " + mib(OllamaChatParser::kMaxStepBytes) + "."));
      return;
    }
    if (!exchange->onWorker && !exchange->turn->isActive()) exchange->turn->start();
  };
  callbacks.onFinished = [exchange](net::BoundedStream::Outcome outcome) {
    exchange->ended = std::move(outcome);
    if (exchange->http) exchange->http.release()->deleteLater();
    if (!exchange->onWorker && !exchange->turn->isActive()) pump(exchange);
  };
  exchange->http = net::BoundedStream::open(net::HttpClient::shared(), request, bounds, std::move(callbacks));
  events->onCancel = [exchange] { exchange->stop(); };
  return events;
}

}  // namespace tremvalo::agent
