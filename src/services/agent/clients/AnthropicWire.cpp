#include "services/agent/clients/AnthropicWire.h"

#include "core/platform/json/JsonReader.h"
#include "services/agent/Graphemes.h"

#include "services/agent/clients/WireJson.h"

#include <algorithm>

namespace tremvalo::agent {

std::string_view modelId(AnthropicModel model) {
  switch (model) {
    case AnthropicModel::sonnet5: return "claude-sonnet-5";
    case AnthropicModel::opus48: return "claude-opus-4-8";
    case AnthropicModel::haiku45: return "claude-haiku-4-5-20251001";
  }
  return "claude-sonnet-5";
}

std::optional<AnthropicModel> modelFromId(std::string_view id) {
  for (AnthropicModel m : {AnthropicModel::sonnet5, AnthropicModel::opus48, AnthropicModel::haiku45})
    if (modelId(m) == id) return m;
  return std::nullopt;
}

Json requestExtras(AnthropicModel model) {
  Json extras = Json::object();
  if (model == AnthropicModel::sonnet5) extras["output_config"] = Json{{"effort", "low"}};
  return extras;
}

AnthropicStopReason stopReasonFromWire(std::string_view text) {
  if (text == "end_turn") return AnthropicStopReason::endTurn;
  if (text == "tool_use") return AnthropicStopReason::toolUse;
  if (text == "max_tokens") return AnthropicStopReason::maxTokens;
  if (text == "stop_sequence") return AnthropicStopReason::stopSequence;
  if (text == "pause_turn") return AnthropicStopReason::pauseTurn;
  if (text == "refusal") return AnthropicStopReason::refusal;
  return AnthropicStopReason::other;
}

std::string AnthropicClientError::description() const {
  switch (kind) {
    case Kind::httpError:
      return "Anthropic API error (" + std::to_string(status) + "): " + graphemes::prefix(message, 500);
    case Kind::streamError: return "Stream error: " + message;
    case Kind::transientUpstream: return message;
    case Kind::missingAPIKey: return "No Anthropic API key is set.";
  }
  return message;
}

namespace AnthropicRequestBody {

Json build(AnthropicModel model, int64_t maxTokens, const std::string& system,
           const std::vector<AnthropicToolSchema>& tools, const std::vector<AnthropicMessage>& messages) {
  return build(modelId(model), requestExtras(model), maxTokens, system, tools, messages);
}

Json build(std::string_view model, const Json& extras, int64_t maxTokens, const std::string& system,
           const std::vector<AnthropicToolSchema>& tools, const std::vector<AnthropicMessage>& messages) {
  const Json ephemeral = Json{{"type", "ephemeral"}};
  Json toolList = Json::array();
  for (const AnthropicToolSchema& t : tools)
    toolList.push_back(Json{{"name", t.name}, {"description", t.description}, {"input_schema", t.inputSchema}});
  if (!toolList.empty()) toolList.back()["cache_control"] = ephemeral;

  Json messageList = Json::array();
  for (const AnthropicMessage& m : messages) {
    Json content = Json::array();
    for (const Json& block : m.content) {
      content.push_back(block);
      if (content.back().is_object()) content.back().erase(kSentArgumentsMember);
    }
    messageList.push_back(
        Json{{"role", m.role == AnthropicMessage::Role::user ? "user" : "assistant"}, {"content", std::move(content)}});
  }
  if (!messageList.empty()) {
    Json& lastContent = messageList.back()["content"];
    if (!lastContent.empty() && lastContent.back().is_object()) lastContent.back()["cache_control"] = ephemeral;
  }

  Json body = Json::object();
  body["model"] = std::string(model);
  body["max_tokens"] = maxTokens;
  body["stream"] = true;
  body["system"] = Json::array({Json{{"type", "text"}, {"text", system}, {"cache_control", ephemeral}}});
  body["messages"] = std::move(messageList);
  if (!toolList.empty()) body["tools"] = std::move(toolList);
  for (const auto& [key, value] : extras.items()) body[key] = value;
  return body;
}

}  // namespace AnthropicRequestBody

namespace {

// An error event's error: none without a message; transient or not as
// the event's form says.
std::optional<AnthropicClientError> eventError(const Json& object, bool (*isTransient)(const Json&)) {
  if (!object.is_object()) return std::nullopt;
  const auto message = object.find("message");
  if (message == object.end() || !message->is_string() || message->get_ref<const std::string&>().empty())
    return std::nullopt;
  return AnthropicClientError{isTransient(object) ? AnthropicClientError::Kind::transientUpstream
                                                  : AnthropicClientError::Kind::streamError,
                              0, message->get<std::string>()};
}

}  // namespace

std::optional<AnthropicClientError> AnthropicSSEParser::errorFrom(const Json& object) {
  return eventError(object, [](const Json& o) {
    const auto retryable = o.find("retryable");
    return retryable != o.end() && retryable->is_boolean() && retryable->get<bool>();
  });
}

std::optional<AnthropicClientError> AnthropicSSEParser::errorFromAPI(const Json& object) {
  return eventError(object, [](const Json& o) {
    const auto type = o.find("type");
    const std::string kind = type != o.end() && type->is_string() ? type->get<std::string>() : std::string();
    return kind == "overloaded_error" || kind == "rate_limit_error" || kind == "api_error";
  });
}

int64_t AnthropicSSEParser::agentTokens(int64_t apiTokens) {
  if (apiTokens <= 0) return 0;
  return apiTokens / 1000 + (apiTokens % 1000 != 0);
}

void AnthropicSSEParser::feed(std::string_view bytes, std::vector<AnthropicStreamEvent>& out) {
  lines_.feed(bytes, [&](std::string_view text) { line(text, out); });
}

void AnthropicSSEParser::finish(std::vector<AnthropicStreamEvent>& out) {
  lines_.finish([&](std::string_view text) { line(text, out); });
  open_.clear();
  if (!error_) reportUsage(out);
}

void AnthropicSSEParser::reportUsage(std::vector<AnthropicStreamEvent>& out) {
  if (source_ != UsageSource::messagesAPI || usageReported_ || usage_.empty()) return;
  usageReported_ = true;
  int64_t total = 0;
  for (const auto& [field, count] : usage_) total += std::max<int64_t>(0, count);
  const int64_t tokens = agentTokens(total);
  if (tokens <= 0) return;
  AnthropicStreamEvent e;
  e.kind = AnthropicStreamEvent::Kind::stepTokens;
  e.tokens = tokens;
  out.push_back(std::move(e));
}

namespace {

using wirejson::integerMember;
using wirejson::objectMember;
using wirejson::stringMember;

// The Messages API's usage counts of an object, over those read before.
void readUsage(simdjson::dom::object object, std::map<std::string, int64_t, std::less<>>& usage) {
  const auto fields = objectMember(object, "usage");
  if (!fields) return;
  for (const char* name : {"input_tokens", "cache_creation_input_tokens", "cache_read_input_tokens", "output_tokens"})
    if (const auto count = integerMember(*fields, name)) usage[name] = *count;
}

}  // namespace

void AnthropicSSEParser::line(std::string_view text, std::vector<AnthropicStreamEvent>& out) {
  if (error_ || step_.spent()) return;  // nothing reaches the consumer after an error
  if (text.substr(0, 5) != "data:") return;
  text.remove_prefix(5);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.empty() || text.front() != '{') return;
  const auto parsed = wirejson::parse(text);
  if (!parsed || !parsed->is_object()) return;
  const simdjson::dom::object object = parsed->get_object().value_unsafe();
  const auto type = stringMember(object, "type");
  if (!type) return;
  sawEvent_ = true;
  ++events_;
  using Kind = AnthropicStreamEvent::Kind;
  const bool api = source_ == UsageSource::messagesAPI;
  if (*type == "message_start") {
    sawStart_ = true;
    if (const auto message = objectMember(object, "message"); api && message) readUsage(*message, usage_);
  } else if (*type == "message_stop") {
    sawStop_ = true;
    if (api) reportUsage(out);
  } else if (*type == "content_block_start") {
    const auto index = integerMember(object, "index");
    const auto block = objectMember(object, "content_block");
    if (!index || !block) return;
    const auto blockType = stringMember(*block, "type");
    if (!blockType || *blockType != "tool_use") return;
    const auto id = stringMember(*block, "id");
    const auto name = stringMember(*block, "name");
    if (!id || !name) return;
    open_[*index] = OpenToolCall{std::string(*id), std::string(*name), {}};
  } else if (*type == "content_block_delta") {
    const auto index = integerMember(object, "index");
    const auto delta = objectMember(object, "delta");
    if (!index || !delta) return;
    const auto deltaType = stringMember(*delta, "type");
    if (!deltaType) return;
    if (*deltaType == "text_delta" || *deltaType == "thinking_delta") {
      const bool isText = *deltaType == "text_delta";
      const auto piece = stringMember(*delta, isText ? "text" : "thinking");
      if (!piece || piece->empty() || !step_.take(piece->size())) return;
      AnthropicStreamEvent e;
      e.kind = isText ? Kind::textDelta : Kind::thinkingDelta;
      e.text = std::string(*piece);
      out.push_back(std::move(e));
    } else if (*deltaType == "input_json_delta") {
      const auto piece = stringMember(*delta, "partial_json");
      if (!piece) return;
      if (auto it = open_.find(*index); it != open_.end() && step_.take(piece->size())) it->second.json += *piece;
    }
  } else if (*type == "content_block_stop") {
    const auto index = integerMember(object, "index");
    if (!index) return;
    auto it = open_.find(*index);
    if (it == open_.end()) return;
    AnthropicStreamEvent e;
    e.kind = Kind::toolUseComplete;
    e.id = std::move(it->second.id);
    e.name = std::move(it->second.name);
    e.inputJSON = it->second.json.empty() ? "{}" : std::move(it->second.json);
    open_.erase(it);
    out.push_back(std::move(e));
  } else if (*type == "message_delta") {
    if (api) readUsage(object, usage_);
    const auto delta = objectMember(object, "delta");
    if (!delta) return;
    const auto reason = stringMember(*delta, "stop_reason");
    if (!reason) return;
    AnthropicStreamEvent e;
    e.kind = Kind::messageStop;
    e.stopReason = stopReasonFromWire(*reason);
    out.push_back(std::move(e));
  } else if (!api && *type == "tremvalo_usage") {
    const auto tokens = integerMember(object, "step_tokens");
    if (!tokens || *tokens <= 0) return;
    AnthropicStreamEvent e;
    e.kind = Kind::stepTokens;
    e.tokens = *tokens;
    out.push_back(std::move(e));
  } else if (*type == "error") {
    // Rare: read once more into the shape the error's decoding takes.
    const Json whole = Json::parse(text.begin(), text.end(), nullptr, false);
    const auto error = whole.find("error");
    if (error == whole.end() || !error->is_object()) return;
    error_ = api ? errorFromAPI(*error) : errorFrom(*error);
  }
}

}  // namespace tremvalo::agent
