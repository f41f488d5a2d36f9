/*
 * Translates between the agent's types and the Messages API wire format. build() turns a model,
 * prompt, tools and history into a streaming request body, with requestExtras() merged in last.
 * The reply comes back as server-sent events: feed() cuts byte chunks into lines, line() decodes
 * them and appends events to the caller's vector, and finish() handles a last unterminated line.
 * Tool arguments gather in open_ under their block index until the block stops. An error event is
 * kept in error_ and silences what follows.
 */
#include "agent/clients/AnthropicWire.h"

#include "agent/Graphemes.h"
#include "platform/json/JsonReader.h"

namespace tremvalo::agent {

std::string_view modelId(AnthropicModel model) {
  switch (model) {
    case AnthropicModel::sonnet5: return "claude-sonnet-5";
    case AnthropicModel::opus48: return "claude-opus-4-8";
    case AnthropicModel::haiku45: return "claude-haiku-4-5-20251001";
  }
  // Reached when the value matches no enumerator, so the request still names a model.
  return "claude-sonnet-5";
}

std::optional<AnthropicModel> modelFromId(std::string_view id) {
  // The list repeats the enumerators by hand: a model added to modelId() but not here would come
  // back as nullopt. The match is exact, so an id that differs in its date suffix is not
  // recognised.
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
  // An unfamiliar reason still yields a value, so the turn ends with a messageStop event.
  return AnthropicStopReason::other;
}

std::string AnthropicClientError::description() const {
  switch (kind) {
    case Kind::httpError:
      // This is the one case that reports status; errorFrom() leaves it at 0 for errors found
      // inside the stream.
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
  const Json ephemeral = Json{{"type", "ephemeral"}};
  Json toolList = Json::array();
  for (const AnthropicToolSchema& t : tools)
    toolList.push_back(Json{{"name", t.name}, {"description", t.description}, {"input_schema", t.inputSchema}});
  // A cache marker covers the request prefix up to its block, so one on the last tool takes in the
  // tools before it.
  if (!toolList.empty()) toolList.back()["cache_control"] = ephemeral;

  Json messageList = Json::array();
  for (const AnthropicMessage& m : messages) {
    Json content = Json::array();
    // The blocks are copied, so the marker added below stays out of the caller's history.
    for (const Json& block : m.content) content.push_back(block);
    messageList.push_back(
        Json{{"role", m.role == AnthropicMessage::Role::user ? "user" : "assistant"}, {"content", std::move(content)}});
  }
  if (!messageList.empty()) {
    Json& lastContent = messageList.back()["content"];
    // The marker moves to the newest block with each longer history. Empty content or a non-object
    // block has nowhere to put the key and is left as it is.
    if (!lastContent.empty() && lastContent.back().is_object()) lastContent.back()["cache_control"] = ephemeral;
  }

  Json body = Json::object();
  body["model"] = std::string(modelId(model));
  body["max_tokens"] = maxTokens;
  body["stream"] = true;
  // The system prompt goes out as a block array because a plain string could not carry
  // cache_control.
  body["system"] = Json::array({Json{{"type", "text"}, {"text", system}, {"cache_control", ephemeral}}});
  body["messages"] = std::move(messageList);
  if (!toolList.empty()) body["tools"] = std::move(toolList);
  const Json extras = requestExtras(model);
  // Merged last, so an extra replaces a key of the same name set above.
  for (const auto& [key, value] : extras.items()) body[key] = value;
  return body;
}

}  // namespace AnthropicRequestBody

std::optional<AnthropicClientError> AnthropicSSEParser::errorFrom(const Json& object) {
  if (!object.is_object()) return std::nullopt;
  const auto message = object.find("message");
  if (message == object.end() || !message->is_string() || message->get_ref<const std::string&>().empty())
    return std::nullopt;
  const auto retryable = object.find("retryable");
  // Only a boolean true counts as transient; a string "true" or a missing key gives streamError.
  const bool transient = retryable != object.end() && retryable->is_boolean() && retryable->get<bool>();
  return AnthropicClientError{transient ? AnthropicClientError::Kind::transientUpstream
                                        : AnthropicClientError::Kind::streamError,
                              0, message->get<std::string>()};
}

// Chunks may break anywhere, even inside a line or between CR and LF. Text without a line end
// waits in partial_ for the next call.
void AnthropicSSEParser::feed(std::string_view bytes, std::vector<AnthropicStreamEvent>& out) {
  size_t i = 0;
  if (pendingCR_ && !bytes.empty()) {
    pendingCR_ = false;
    // The previous chunk ended in CR, which already closed its line. For "data: x\r" followed by
    // "\ndata: y", this LF is the second half of that line end and not a new empty line.
    if (bytes[0] == '\n') i = 1;
  }
  while (i < bytes.size()) {
    const size_t end = bytes.find_first_of("\r\n", i);
    if (end == std::string_view::npos) {
      partial_.append(bytes.substr(i));
      return;
    }
    if (partial_.empty()) {
      // With nothing carried over, the line is passed as a view into the chunk, without a copy.
      line(bytes.substr(i, end - i), out);
    } else {
      partial_.append(bytes.substr(i, end - i));
      const std::string whole = std::move(partial_);
      partial_.clear();
      line(whole, out);
    }
    i = end + 1;
    if (bytes[end] == '\r') {
      if (i == bytes.size()) pendingCR_ = true;
      else if (bytes[i] == '\n') ++i;
    }
  }
}

void AnthropicSSEParser::finish(std::vector<AnthropicStreamEvent>& out) {
  if (!partial_.empty()) {
    const std::string last = std::move(partial_);
    partial_.clear();
    line(last, out);
  }
  // A tool call whose block never stopped is dropped without an event, since its JSON may be cut
  // short.
  open_.clear();
}

namespace {

// The pointer refers into the object and is valid only while that object lives, so line() copies
// or moves strings into its events.
const Json* member(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}
const std::string* stringMember(const Json& object, const char* key) {
  const Json* v = member(object, key);
  return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}
std::optional<int64_t> integerMember(const Json& object, const char* key) {
  const Json* v = member(object, key);
  return v ? json::asInt64(*v) : std::nullopt;
}

}  // namespace

void AnthropicSSEParser::line(std::string_view text, std::vector<AnthropicStreamEvent>& out) {
  if (error_) return;  // nothing reaches the consumer after an error event
  // "event:" lines, comments and blank lines end here; the event's type is read from the JSON
  // instead. Each data line is parsed as a complete document.
  if (text.substr(0, 5) != "data:") return;
  text.remove_prefix(5);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // With exceptions off, malformed JSON gives a discarded value, which fails the object check
  // below.
  Json object = Json::parse(text.begin(), text.end(), nullptr, false);
  if (!object.is_object()) return;
  const std::string* type = stringMember(object, "type");
  if (!type) return;
  using Kind = AnthropicStreamEvent::Kind;
  if (*type == "content_block_start") {
    const auto index = integerMember(object, "index");
    const Json* block = member(object, "content_block");
    if (!index || !block || !block->is_object()) return;
    const std::string* blockType = stringMember(*block, "type");
    if (!blockType || *blockType != "tool_use") return;
    const std::string* id = stringMember(*block, "id");
    const std::string* name = stringMember(*block, "name");
    if (!id || !name) return;
    // A second start with the same index replaces the earlier call and its gathered JSON.
    open_[*index] = OpenToolCall{*id, *name, {}};
  } else if (*type == "content_block_delta") {
    const auto index = integerMember(object, "index");
    const Json* delta = member(object, "delta");
    if (!index || !delta || !delta->is_object()) return;
    const std::string* deltaType = stringMember(*delta, "type");
    if (!deltaType) return;
    if (*deltaType == "text_delta" || *deltaType == "thinking_delta") {
      const bool isText = *deltaType == "text_delta";
      const std::string* piece = stringMember(*delta, isText ? "text" : "thinking");
      if (!piece || piece->empty()) return;
      AnthropicStreamEvent e;
      e.kind = isText ? Kind::textDelta : Kind::thinkingDelta;
      e.text = *piece;
      out.push_back(std::move(e));
    } else if (*deltaType == "input_json_delta") {
      const std::string* piece = stringMember(*delta, "partial_json");
      if (!piece) return;
      // Fragments such as {"pa and th":1} are not valid JSON alone, so they are joined unparsed. A
      // fragment for an index with no open call is ignored.
      if (auto it = open_.find(*index); it != open_.end()) it->second.json += *piece;
    }
  } else if (*type == "content_block_stop") {
    const auto index = integerMember(object, "index");
    if (!index) return;
    auto it = open_.find(*index);
    // Text and thinking blocks stop too, but were not entered in open_.
    if (it == open_.end()) return;
    AnthropicStreamEvent e;
    e.kind = Kind::toolUseComplete;
    e.id = std::move(it->second.id);
    e.name = std::move(it->second.name);
    // A tool called without arguments may stream no fragment; "{}" still gives the consumer an
    // object to parse.
    e.inputJSON = it->second.json.empty() ? "{}" : std::move(it->second.json);
    // The strings are moved out first, because erase destroys the entry.
    open_.erase(it);
    out.push_back(std::move(e));
  } else if (*type == "message_delta") {
    const Json* delta = member(object, "delta");
    if (!delta || !delta->is_object()) return;
    const std::string* reason = stringMember(*delta, "stop_reason");
    if (!reason) return;
    AnthropicStreamEvent e;
    // The stop reason arrives in message_delta, so that is what produces messageStop. A null
    // stop_reason is not a string and gives no event.
    e.kind = Kind::messageStop;
    e.stopReason = stopReasonFromWire(*reason);
    out.push_back(std::move(e));
  } else if (*type == "tremvalo_usage") {
    const auto tokens = integerMember(object, "step_tokens");
    if (!tokens || *tokens <= 0) return;
    AnthropicStreamEvent e;
    e.kind = Kind::stepTokens;
    e.tokens = *tokens;
    out.push_back(std::move(e));
  } else if (*type == "error") {
    const Json* error = member(object, "error");
    if (!error || !error->is_object()) return;
    // The error is stored and not pushed to out, so the events alone do not reveal it.
    error_ = errorFrom(*error);
  }
}

}  // namespace tremvalo::agent
