// The model exchange's vocabulary: the request body, the event parser fed
// in arbitrary pieces, and the refusals of the agent endpoint.
#include <gtest/gtest.h>

#include "services/agent/clients/AnthropicWire.h"
#include "services/agent/clients/TremvaloClient.h"

namespace tremvalo::agent {
namespace {

using Kind = AnthropicStreamEvent::Kind;

std::vector<AnthropicStreamEvent> parseInPieces(const std::string& body, size_t piece, AnthropicSSEParser* keep = nullptr) {
  AnthropicSSEParser local;
  AnthropicSSEParser& parser = keep ? *keep : local;
  std::vector<AnthropicStreamEvent> out;
  for (size_t i = 0; i < body.size(); i += piece) parser.feed(std::string_view(body).substr(i, piece), out);
  parser.finish(out);
  return out;
}

AnthropicStreamEvent text(std::string t) { return {Kind::textDelta, std::move(t)}; }
AnthropicStreamEvent tool(std::string id, std::string name, std::string json) {
  AnthropicStreamEvent e{Kind::toolUseComplete};
  e.id = std::move(id);
  e.name = std::move(name);
  e.inputJSON = std::move(json);
  return e;
}
AnthropicStreamEvent stop(AnthropicStopReason r) {
  AnthropicStreamEvent e{Kind::messageStop};
  e.stopReason = r;
  return e;
}

const std::string kToolStart = R"(data: {"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"tu1","name":"get_timeline"}})";
const std::string kToolStop = R"(data: {"type":"content_block_stop","index":1})";

TEST(AnthropicSSE, ParsesEachCaseWhateverThePieceSize) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<AnthropicStreamEvent> expected;
  };
  const std::vector<Case> cases = {
      {"tool arguments joined in order", kToolStart + "\n" +
           R"(data: {"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"a\":"}})" "\n" +
           R"(data: {"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"1}"}})" "\n" +
           kToolStop + "\n",
       {tool("tu1", "get_timeline", R"({"a":1})")}},
      {"tool without arguments", kToolStart + "\n" + kToolStop + "\n", {tool("tu1", "get_timeline", "{}")}},
      {"stop and delta of a text block yield nothing",
       R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":"x"}})" "\n"
       R"(data: {"type":"content_block_stop","index":0})" "\n", {}},
      {"no space, trailing spaces, other case",
       "data:{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"a\"}}\n"
       "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"b\"}}   \n"
       "Data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"c\"}}\n",
       {text("a"), text("b")}},
      {"text without index, empty text",
       R"(data: {"type":"content_block_delta","delta":{"type":"text_delta","text":"x"}})" "\n"
       R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":""}})" "\n", {}},
      {"thinking", R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"hm"}})" "\n",
       {{Kind::thinkingDelta, "hm"}}},
      {"stop reasons", "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"tool_use\"}}\n"
                       "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"weird\"}}\n"
                       "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":null}}\n",
       {stop(AnthropicStopReason::toolUse), stop(AnthropicStopReason::other)}},
      {"usage", "data: {\"type\":\"tremvalo_usage\",\"step_tokens\":0}\ndata: {\"type\":\"tremvalo_usage\",\"step_tokens\":42}\n",
       {{Kind::stepTokens, "", "", "", "", AnthropicStopReason::endTurn, 42}}},
      {"comments, events, junk", "event: ping\n: hi\n\ndata: [DONE]\ndata: {\"no\":1}\n", {}},
      {"CR, CR LF and a last line without terminator",
       "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"1\"}}\r"
       "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"2\"}}\r\n"
       "\r\n"
       "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"3\"}}",
       {text("1"), text("2"), text("3")}},
      {"open tool call dropped at the end", kToolStart + "\n", {}},
      {"a repeated key reads as its last value, an integral number as an index",
       R"(data: {"type":"ping","type":"content_block_delta","index":1.0,"delta":{"type":"text_delta","text":"a","text":"b"}})" "\n",
       {text("b")}},
      {"malformed lines are skipped whole",
       "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"\xff\"}}\n"
       "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"x\"}} {}\n"
       "data: {\"type\":\"content_block_delta\",\"index\":0.5,\"delta\":{\"type\":\"text_delta\",\"text\":\"x\"}}\n"
       "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"\\ud800\"}}\n"
       "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"\\u0436\\ud83d\\ude00\"}}\n",
       {text("\u0436\U0001F600")}},
  };
  for (const Case& c : cases)
    for (size_t piece : {size_t(1), size_t(2), size_t(7), c.body.size() + 1}) {
      SCOPED_TRACE(std::string(c.name) + " in pieces of " + std::to_string(piece));
      EXPECT_EQ(parseInPieces(c.body, piece), c.expected);
    }
}

TEST(AnthropicSSE, ErrorEventsEndTheStream) {
  struct Case {
    std::string error;
    std::optional<AnthropicClientError> expected;
  };
  const std::vector<Case> cases = {
      {R"({"message":"busy","retryable":true})", AnthropicClientError{AnthropicClientError::Kind::transientUpstream, 0, "busy"}},
      {R"({"message":"bad","retryable":false})", AnthropicClientError{AnthropicClientError::Kind::streamError, 0, "bad"}},
      {R"({"message":"bad"})", AnthropicClientError{AnthropicClientError::Kind::streamError, 0, "bad"}},
      {R"({"message":""})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    AnthropicSSEParser parser;
    const std::string body = "data: {\"type\":\"error\",\"error\":" + c.error + "}\n" +
                             R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"after"}})" "\n";
    const auto events = parseInPieces(body, 5, &parser);
    EXPECT_EQ(parser.error(), c.expected);
    EXPECT_EQ(events.size(), c.expected ? 0u : 1u);  // nothing after an error reaches the consumer
  }
  EXPECT_EQ((AnthropicClientError{AnthropicClientError::Kind::streamError, 0, "bad"}.description()), "Stream error: bad");
  EXPECT_EQ((AnthropicClientError{AnthropicClientError::Kind::httpError, 503, std::string(2000, 'x')}.description()),
            "Anthropic API error (503): " + std::string(500, 'x'));
  EXPECT_EQ(AnthropicClientError{AnthropicClientError::Kind::missingAPIKey}.description(), "No Anthropic API key is set.");
}

TEST(AnthropicRequestBody, GoldenBytes) {
  const std::vector<AnthropicToolSchema> tools = {
      {"a_tool", "A.", Json{{"type", "object"}}}, {"b_tool", "B/C", Json{{"type", "object"}}}};
  const std::vector<AnthropicMessage> messages = {
      {AnthropicMessage::Role::user, {Json{{"type", "text"}, {"text", "hi"}}}},
      {AnthropicMessage::Role::assistant, {Json{{"type", "text"}, {"text", "yo"}}}}};
  EXPECT_EQ(*TremvaloClient::serializedBody(AnthropicModel::sonnet5, 8192, "Sys", tools, messages),
            R"({"max_tokens":8192,"messages":[{"content":[{"text":"hi","type":"text"}],"role":"user"},)"
            R"({"content":[{"cache_control":{"type":"ephemeral"},"text":"yo","type":"text"}],"role":"assistant"}],)"
            R"("model":"claude-sonnet-5","output_config":{"effort":"low"},"stream":true,)"
            R"("system":[{"cache_control":{"type":"ephemeral"},"text":"Sys","type":"text"}],)"
            R"("tools":[{"description":"A.","input_schema":{"type":"object"},"name":"a_tool"},)"
            R"({"cache_control":{"type":"ephemeral"},"description":"B\/C","input_schema":{"type":"object"},"name":"b_tool"}]})");
  // No tools, no messages, another model: no "tools", an empty list, no extras.
  EXPECT_EQ(*TremvaloClient::serializedBody(AnthropicModel::opus48, 10, "", {}, {}),
            R"({"max_tokens":10,"messages":[],"model":"claude-opus-4-8","stream":true,)"
            R"("system":[{"cache_control":{"type":"ephemeral"},"text":"","type":"text"}]})");
}

TEST(TremvaloClientError, RefusalsFromStatusAndEnvelope) {
  using K = TremvaloClientError::Kind;
  const std::string html = "<html>" + std::string(1994, 'h');
  struct Case {
    int status;
    std::string body;
    TremvaloClientError expected;
  };
  const std::vector<Case> cases = {
      {401, "", {K::unauthenticated, ""}},
      {401, R"({"error":{"code":"insufficient_credits","message":"top up"}})", {K::insufficientCredits, "top up"}},
      {500, R"({"error":{"code":"unauthenticated","message":"x"}})", {K::unauthenticated, ""}},
      {402, R"({"error":{"code":"other","message":"pay"}})", {K::insufficientCredits, "pay"}},
      {402, "", {K::insufficientCredits, ""}},
      {500, "", {K::upstream, "HTTP 500"}},
      {500, html, {K::upstream, html.substr(0, 500)}},
      {500, R"({"error":{"code":"x","message":5}})", {K::upstream, R"({"error":{"code":"x","message":5}})"}},
      {403, R"({"error":{"code":"odd","message":""}})", {K::upstream, "HTTP 403"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body.substr(0, 60));
    EXPECT_EQ(TremvaloClientError::from(c.status, c.body), c.expected);
  }
  EXPECT_EQ(TremvaloClientError{K::unauthenticated}.description(), "Увійдіть в акаунт, щоб користуватись AI-агентом.");
}

}  // namespace
}  // namespace tremvalo::agent
