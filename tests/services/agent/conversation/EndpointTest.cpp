// The agent on the user's own Messages API endpoint: a stub on 127.0.0.1
// speaking the API's events, errors and refusals, a real session and its
// executor, no account.
#include <QDirIterator>
#include <chrono>

#include "services/agent/clients/MessagesAPIClient.h"
#include "services/agent/conversation/ConversationFixture.h"
#include "services/agent/skills/SkillStore.h"
#include "services/agent/tools/AgentInstructions.h"
#include "services/agent/tools/ToolDefinitions.h"
#include "support/CapturedStderr.h"
#include "support/PeakMemory.h"
#include "views/agent/PanelRules.h"

namespace tremvalo::agent::test {
namespace {

using Role = AgentMessage::Role;
using testsupport::StubReply;

const QByteArray kMessages = "/v1/messages";
const std::string kKey = "sk-ant-api03-OWN-KEY-0042";

// One server-sent event as the API names it.
QByteArray sse(const std::string& type, const std::string& data) {
  return QByteArray::fromStdString("event: " + type + "\ndata: " + data + "\n\n");
}
QByteArray start(int inputTokens) {
  return sse("message_start", R"({"type":"message_start","message":{"id":"msg_1","type":"message","role":"assistant",)"
                              R"("content":[],"model":"m","stop_reason":null,"usage":{"input_tokens":)" +
                                  std::to_string(inputTokens) + R"(,"cache_read_input_tokens":0,"output_tokens":1}}})");
}
QByteArray text(int index, const std::string& t) {
  return sse("content_block_start", R"({"type":"content_block_start","index":)" + std::to_string(index) +
                                        R"(,"content_block":{"type":"text","text":""}})") +
         sse("ping", R"({"type": "ping"})") +
         sse("content_block_delta", R"({"type":"content_block_delta","index":)" + std::to_string(index) +
                                        R"(,"delta":{"type":"text_delta","text":")" + t + R"("}})") +
         sse("content_block_stop", R"({"type":"content_block_stop","index":)" + std::to_string(index) + "}");
}
QByteArray tool(int index, const std::string& id, const std::string& name, const std::string& input) {
  const std::string half = input.substr(0, input.size() / 2), rest = input.substr(input.size() / 2);
  auto piece = [&](const std::string& p) {
    return sse("content_block_delta", R"({"type":"content_block_delta","index":)" + std::to_string(index) +
                                          R"(,"delta":{"type":"input_json_delta","partial_json":)" + Json(p).dump() +
                                          "}}");
  };
  return sse("content_block_start", R"({"type":"content_block_start","index":)" + std::to_string(index) +
                                        R"(,"content_block":{"type":"tool_use","id":")" + id + R"(","name":")" + name +
                                        R"(","input":{}}})") +
         piece(half) + piece(rest) +
         sse("content_block_stop", R"({"type":"content_block_stop","index":)" + std::to_string(index) + "}");
}
QByteArray delta(const std::string& reason, int outputTokens) {
  return sse("message_delta", R"({"type":"message_delta","delta":{"stop_reason":")" + reason +
                                  R"(","stop_sequence":null},"usage":{"output_tokens":)" +
                                  std::to_string(outputTokens) + "}}");
}
QByteArray stop(const std::string& reason, int outputTokens) {
  return delta(reason, outputTokens) + sse("message_stop", R"({"type":"message_stop"})");
}
QByteArray apiError(const std::string& type, const std::string& message) {
  return QByteArray::fromStdString(R"({"type":"error","error":{"type":")" + type + R"(","message":")" + message +
                                   R"("},"request_id":"req_1"})");
}


class EndpointTest : public ConversationTest {
 protected:
  EndpointTest() {
    account.signOut();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !account.isSignedIn(); }, 5000));
    provider.setKind(AgentProviderKind::messagesAPI);
    EXPECT_TRUE(provider.setBaseURL(stub.baseURL() + "/"));
    (void)QCoro::waitFor(provider.setAPIKey("  " + kKey + "\n"));
    retryWait = [](int) { return std::chrono::milliseconds(10); };
    makeSession();
    setupRequests = stub.requests().size();
  }

  std::vector<testsupport::StubRequest> apiRequests() const {
    std::vector<testsupport::StubRequest> out;
    for (const auto& r : stub.requests())
      if (r.path == kMessages) out.push_back(r);
    return out;
  }
  // What else reached the address since the fixture's own sign-in.
  std::vector<QByteArray> otherPaths() const {
    std::vector<QByteArray> out;
    for (size_t i = setupRequests; i < stub.requests().size(); ++i)
      if (stub.requests()[i].path != kMessages) out.push_back(stub.requests()[i].method + ' ' + stub.requests()[i].path);
    return out;
  }
  size_t setupRequests = 0;
  std::string firstText() const { return agent->messages().at(0).blocks.at(0).text; }
};

TEST_F(EndpointTest, AWholeRunStreamsTextAToolCallAndTheAnswerWithTheKeyInItsHeaderOnly) {
  vm->mutateActiveTimeline([](Timeline& tl) { tl.tracks.push_back(Track{}); });
  ASSERT_FALSE(vm->timeline().tracks.empty());
  const bool mutedBefore = vm->timeline().tracks[0].muted;
  stub.onInTurn("POST", kMessages,
                {chunked(start(1200) + text(0, "Вимикаю звук першої доріжки.") +
                             tool(1, "toolu_01", "manage_tracks",
                                  R"({"set":[{"index":0,"muted":)" + std::string(mutedBefore ? "false" : "true") + "}]}") +
                             stop("tool_use", 40),
                         5),
                 chunked(start(1500) + text(0, "Готово.") + stop("end_turn", 20), 3)});
  const std::string log = testsupport::capturedStderr([&] { sendAndWait("Вимкни звук першої доріжки"); });

  const auto requests = apiRequests();
  ASSERT_EQ(requests.size(), 2u) << streamError();
  for (const auto& r : requests) {
    EXPECT_EQ(r.headers.value("x-api-key"), QByteArray::fromStdString(kKey));
    EXPECT_EQ(r.headers.value("anthropic-version"), "2023-06-01");
    EXPECT_EQ(r.headers.value("content-type"), "application/json");
    EXPECT_FALSE(r.headers.contains("authorization"));
  }
  // The body the account's road sends, on the chosen model.
  const Json first = bodyOf(requests[0]);
  EXPECT_EQ(first["model"], "claude-sonnet-5");
  EXPECT_EQ(first["output_config"], Json::parse(R"({"effort":"low"})"));
  EXPECT_EQ(first["max_tokens"], 8192);
  EXPECT_EQ(first["stream"], true);
  EXPECT_EQ(first["tools"].size(), ToolDefinitions::inAppAgent().size());
  EXPECT_EQ(first["tools"].back()["cache_control"], Json::parse(R"({"type":"ephemeral"})"));
  EXPECT_EQ(first["system"][0]["cache_control"], Json::parse(R"({"type":"ephemeral"})"));
  EXPECT_EQ(first["system"][0]["text"].get<std::string>(),
            AgentService::baseInstructions() + AgentInstructions::skillsSection(SkillStore::shared().skillIndex()))
      << "no account context in the prompt";
  const Json second = bodyOf(requests[1])["messages"];
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(second[1]["content"][1]["name"], "manage_tracks");
  EXPECT_EQ(second[2]["content"][0]["tool_use_id"], "toolu_01");
  EXPECT_EQ(second[2]["content"][0]["is_error"], false) << second[2].dump();
  EXPECT_EQ(second[2]["content"][0]["cache_control"], Json::parse(R"({"type":"ephemeral"})"));

  // The tool edited the timeline, undoably.
  EXPECT_NE(vm->timeline().tracks[0].muted, mutedBefore);
  ASSERT_TRUE(undo.canUndo());
  undo.undo();
  EXPECT_EQ(vm->timeline().tracks[0].muted, mutedBefore);

  EXPECT_EQ(roles(), (std::vector<Role>{Role::user, Role::assistant, Role::user, Role::assistant}));
  EXPECT_EQ(agent->messages()[1].blocks.at(0).text, "Вимикаю звук першої доріжки.");
  EXPECT_EQ(agent->messages().back().blocks.at(0).text, "Готово.");
  EXPECT_FALSE(agent->streamError());
  // 1241 and 1521 API tokens: two agent tokens each.
  EXPECT_EQ(agent->currentChatTokens(), 4);

  // Nothing went to the account's backend: no context, no chat copy.
  EXPECT_TRUE(otherPaths().empty()) << otherPaths().front().toStdString();
  // The key is in no log line and no file: chats, preferences, logs.
  EXPECT_EQ(log.find(kKey), std::string::npos);
  for (const auto& [name, bytes] : agent->chatFolderForSave().files)
    EXPECT_EQ(bytes.str().find(kKey), std::string::npos) << name;
  EXPECT_EQ(filesHolding(QDir::homePath(), kKey), std::vector<QString>{});
  EXPECT_EQ(filesHolding(dir.path(), kKey), std::vector<QString>{});
}

TEST_F(EndpointTest, RefusalsGiveThePanelsErrorsAndKeepTheUsersMessage) {
  using Kind = TremvaloClientError::Kind;
  using panel::ErrorAction;
  struct Case {
    const char* what;
    std::vector<StubReply> replies;
    size_t requests;  // 0: the transport may resend a dropped request once
    Kind kind;
    std::string error;  // the whole text, or its start when it ends in "…"
    ErrorAction action;
    bool keepsPartialText = false;
  };
  const std::string settings = " Перевірте налаштування провайдера в Параметрах → Агент.";
  const std::string retry = " Натисніть «Спробувати ще»: ваш запит збережено.";
  const std::string incomplete =
      "Відповідь моделі не вдалося прочитати: потік закінчився без початку або кінця повідомлення." + retry;
  StubReply closed;
  closed.dropConnection = true;
  const std::vector<Case> cases = {
      {"401", {refused(401, apiError("authentication_error", "invalid x-api-key"))}, 1, Kind::endpointRefused,
       "Ключ API не прийнято (HTTP 401): invalid x-api-key." + settings, ErrorAction::providerSettings},
      {"403", {refused(403, apiError("permission_error", "no access to this model"))}, 1, Kind::endpointRefused,
       "Ключ API не має доступу (HTTP 403): no access to this model." + settings, ErrorAction::providerSettings},
      {"404 model", {refused(404, apiError("not_found_error", "model: claude-nope"))}, 1, Kind::endpointRefused,
       "Адресу або модель не знайдено (HTTP 404): model: claude-nope." + settings, ErrorAction::providerSettings},
      {"429 three times", {refused(429, apiError("rate_limit_error", "slow down"))}, 3, Kind::upstream,
       "Провайдер моделі тимчасово недоступний: 127.0.0.1 (HTTP 429): slow down Повторив 2 раз(и) — не "
       "допомогло. Натисніть «Спробувати ще»: ваш запит збережено.",
       ErrorAction::retry},
      {"529 page that is not JSON", {refused(529, "<html>busy</html>", "text/html")}, 3, Kind::upstream,
       "Провайдер моделі тимчасово недоступний: 127.0.0.1 (HTTP 529): <html>busy</html> Повторив 2 раз(и)…",
       ErrorAction::retry},
      {"400 not JSON", {refused(400, "bad things happened", "text/plain")}, 1, Kind::upstream,
       "Запит відхилено (HTTP 400): bad things happened", ErrorAction::retry},
      {"200 web page", {refused(200, "<html>Welcome</html>", "text/html")}, 1, Kind::endpointRefused,
       "Адреса відповіла не потоком подій Messages API (HTTP 200): <html>Welcome</html>." + settings,
       ErrorAction::providerSettings},
      {"closed connection", {closed}, 0, Kind::upstream, "Немає зв'язку з 127.0.0.1: …", ErrorAction::retry},
      {"cut mid-stream",
       {chunked(start(10) + text(0, "Half"), 2, 10, StubReply::ChunkEnd::cut)}, 1, Kind::upstream,
       "Немає зв'язку з 127.0.0.1: …", ErrorAction::retry, true},
      {"error event after text",
       {chunked(start(10) + text(0, "Half") + sse("error", apiError("invalid_request_error", "bad tool").toStdString()))},
       1, Kind::upstream, "Сервер повідомив про помилку: bad tool." + retry, ErrorAction::retry, true},
      // A body the agent cannot read is an error to retry, never an empty answer.
      {"no event at all",
       {chunked("this is no event stream\n\n{\"type\":\"message_start\"}\ndata: nonsense\ndata: [1,2]\n\n")}, 1,
       Kind::upstream, "Відповідь моделі не вдалося прочитати: у потоці немає жодної події." + retry,
       ErrorAction::retry},
      {"no message_stop", {chunked(start(10) + text(0, "Half") + delta("end_turn", 2))},
       1, Kind::upstream, incomplete, ErrorAction::retry, true},
      {"no message_start", {chunked(text(0, "Half") + stop("end_turn", 2))}, 1, Kind::upstream, incomplete,
       ErrorAction::retry, true},
      {"a whole message with nothing in it", {chunked(start(10) + sse("ping", R"({"type": "ping"})") + stop("end_turn", 2))},
       1, Kind::upstream,
       "Модель нічого не відповіла: у її відповіді немає ні тексту, ні виклику інструмента." + retry,
       ErrorAction::retry},
      {"overloaded event after text",
       {chunked(start(10) + text(0, "Half") + sse("error", apiError("overloaded_error", "Overloaded").toStdString()))},
       1, Kind::upstream,
       "Провайдер моделі тимчасово недоступний: Overloaded Натисніть «Спробувати ще»: ваш запит збережено.",
       ErrorAction::retry, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    makeSession();
    stub.onInTurn("POST", kMessages, c.replies);
    const size_t before = apiRequests().size();
    sendAndWait("Зроби щось");
    if (c.requests) EXPECT_EQ(apiRequests().size() - before, c.requests);
    else EXPECT_GE(apiRequests().size() - before, 1u);
    ASSERT_TRUE(agent->streamError());
    EXPECT_EQ(agent->streamError()->kind, c.kind);
    const std::string shown = streamError();
    // The answer had begun: it stays, said to be cut off.
    expectShown(shown, (c.keepsPartialText ? std::string(kCutOff) : std::string()) + c.error);
    EXPECT_EQ(shown.find(kKey), std::string::npos);
    const auto cta = panel::errorCTA(agent->streamError());
    ASSERT_TRUE(cta);
    EXPECT_EQ(cta->action, c.action);
    // The user's message stays for «Спробувати ще»; no empty answer is left.
    EXPECT_EQ(firstText(), "Зроби щось");
    const std::vector<Role> expected =
        c.keepsPartialText ? std::vector<Role>{Role::user, Role::assistant} : std::vector<Role>{Role::user};
    EXPECT_EQ(roles(), expected);
  }
}

TEST_F(EndpointTest, AnOverloadedEventBeforeAnyOutputIsRetried) {
  stub.onInTurn("POST", kMessages,
                {chunked(start(10) + sse("error", apiError("overloaded_error", "Overloaded").toStdString())),
                 chunked(start(10) + text(0, "ok") + stop("end_turn", 2))});
  sendAndWait("go");
  EXPECT_EQ(apiRequests().size(), 2u);
  EXPECT_FALSE(agent->streamError());
  EXPECT_EQ(agent->messages().back().blocks.at(0).text, "ok");
}

TEST_F(EndpointTest, WithoutAKeyNothingIsSentAndTheErrorPointsAtTheSettings) {
  (void)QCoro::waitFor(provider.setAPIKey(""));
  EXPECT_FALSE(agent->canRun());
  agent->send("hello");
  ASSERT_TRUE(agent->streamError());
  EXPECT_EQ(panel::errorCTA(agent->streamError())->action, panel::ErrorAction::providerSettings);
  EXPECT_TRUE(agent->messages().empty());
  EXPECT_TRUE(apiRequests().empty());
  EXPECT_FALSE(keyStore->stored) << "clearing the key clears the store";
}

TEST_F(EndpointTest, SignedInTheEndpointStillSkipsTheAccountsContextAndChatCopy) {
  account.adopt(kToken);
  ASSERT_TRUE(QTest::qWaitFor([&] { return account.user().has_value(); }, 5000));
  stub.on("POST", kMessages, chunked(start(10) + text(0, "ok") + stop("end_turn", 2)));
  makeSession();
  sendAndWait("go");
  agent->newChat();
  QTest::qWait(100);
  EXPECT_EQ(apiRequests().size(), 1u);
  for (const QByteArray& path : otherPaths()) {
    EXPECT_FALSE(path.contains("/api/desktop/agent/context")) << path.toStdString();
    EXPECT_FALSE(path.contains("/api/desktop/chats")) << path.toStdString();
  }
}

// The reply's bounds on the user's endpoint, with the waits shortened.
class EndpointBoundsTest : public EndpointTest {
 protected:
  EndpointBoundsTest() {
    bounds.silence = std::chrono::milliseconds(300);
    bounds.slowWindow = std::chrono::milliseconds(300);
    bounds.minBytesPerWindow = 100;
    makeClient = [this](AnthropicModel, int64_t maxTokens) -> std::unique_ptr<AgentClient> {
      return std::make_unique<MessagesAPIClient>(*provider.endpoint(), maxTokens, bounds);
    };
  }

  // The error one send to a fresh chat ends with. How long the loop is
  // held while such replies stream is bench_agent_stream's figure.
  std::string run(std::vector<StubReply> replies) {
    makeSession();
    stub.onInTurn("POST", kMessages, std::move(replies));
    sendAndWait("Зроби щось");
    if (agent->streamError()) EXPECT_EQ(panel::errorCTA(agent->streamError())->action, panel::ErrorAction::retry);
    return streamError();
  }

  net::StreamBounds bounds;
};

StubReply flood(int status, QByteArray contentType, QByteArray piece) {
  StubReply r{status, {}};
  r.contentType = std::move(contentType);
  r.floodPiece = std::move(piece);
  r.floodBytes = int64_t(500) << 20;
  return r;
}

TEST_F(EndpointBoundsTest, AFloodEndsAtItsBoundInLittleMemory) {
  StubReply bigCall = flood(200, "text/event-stream",
                            sse("content_block_delta", R"({"type":"content_block_delta","index":1,"delta":)"
                                                       R"({"type":"input_json_delta","partial_json":")" +
                                                           std::string(1000, 'x') + "\"}}"));
  bigCall.floodHead = start(10) + sse("content_block_start", R"({"type":"content_block_start","index":1,)"
                                                             R"("content_block":{"type":"tool_use","id":"toolu_big",)"
                                                             R"("name":"add_texts","input":{}}})");
  const size_t tracksBefore = vm->timeline().tracks.size();
  struct Case {
    const char* what;
    StubReply reply;
    size_t requests;
    std::string error;  // its start
  };
  const std::vector<Case> cases = {
      {"500 MB without a line break", flood(200, "text/event-stream", "data: xxxxxxxxxxxxxxxx"), 1,
       "Відповідь моделі не вдалося прочитати: задовгий рядок потоку. Натисніть «Спробувати ще»: ваш запит збережено."},
      // The arguments are gathered only up to the step's bound.
      {"a 500 MB tool call", bigCall, 1,
       "Відповідь моделі не вдалося прочитати: текст і аргументи викликів одного кроку більші за 16 МіБ. Натисніть "
       "«Спробувати ще»: ваш запит збережено."},
      // Only the refusal's start is read, and it maps as a short one would.
      {"a 500 with a 500 MB body", flood(500, "text/plain", "Internal error. "), 3,
       "Провайдер моделі тимчасово недоступний: 127.0.0.1 (HTTP 500): Internal error. Internal error."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = apiRequests().size();
    const int64_t sentBefore = stub.floodedBytes();
    std::string error;
    const int64_t grown = testsupport::peakGrowth([&] { error = run({c.reply}); });
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    EXPECT_EQ(apiRequests().size() - before, c.requests);
    // The bound plus what the sockets hold, far from the flood's 500 MB a request.
    EXPECT_LT(stub.floodedBytes() - sentBefore, int64_t(100) << 20);
    EXPECT_LT(grown, int64_t(96) << 20);
    EXPECT_EQ(vm->timeline().tracks.size(), tracksBefore);
  }
}

TEST_F(EndpointBoundsTest, ASilentOrTricklingStreamEndsAfterItsWait) {
  QByteArray pings;
  for (int i = 0; i < 60; ++i) pings += ": ping\n";
  StubReply trickle;
  trickle.contentType = "text/event-stream";
  for (char byte : pings) trickle.chunks.push_back({10, QByteArray(1, byte)});
  StubReply keepAlives;
  keepAlives.contentType = "text/event-stream";
  for (int i = 0; i < 100; ++i) keepAlives.chunks.push_back({10, ": ping\n\n"});
  struct Case {
    const char* what;
    StubReply reply;
    std::string error;
    std::string kept;  // the streamed text that stays
    std::chrono::milliseconds silence{300};
  };
  const std::string retry = " Натисніть «Спробувати ще»: ваш запит збережено.";
  const std::string silent = "Сервер 127.0.0.1 прийняв запит, але вже 0,3 с нічого не надсилає — схоже, він зайнятий "
                             "(завантажує модель або обробляє інший запит)." + retry;
  const std::vector<Case> cases = {
      {"head, then silence", chunked({}, 1, 10, StubReply::ChunkEnd::hang), silent, ""},
      {"text, then silence", chunked(start(10) + text(0, "Half"), 1, 10, StubReply::ChunkEnd::hang), silent, "Half"},
      // Comments keep a connection open, fast enough for the rate: they
      // are no event, so the wait for one ends it.
      {"keep-alives only", keepAlives, silent, ""},
      // A longer wait for an event, so only the rate ends it.
      {"a byte every 10 ms", trickle,
       "Сервер 127.0.0.1 надсилає відповідь надто повільно: менше 100 байт за 0,3 с." + retry, "",
       std::chrono::milliseconds(2000)},
      {"pieces 100 ms apart", chunked(start(10) + text(0, "Steady") + stop("end_turn", 2), 6, 100), "", "Steady"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bounds.silence = c.silence;
    // The error names the wait that ended the reply: the keep-alives and
    // the trickle would end on their own later, with another error, and
    // the silent ones not at all.
    EXPECT_EQ(run({c.reply}), (c.kept.empty() || c.error.empty() ? std::string() : std::string(kCutOff)) + c.error);
    if (c.kept.empty()) EXPECT_EQ(roles(), std::vector<Role>{Role::user});
    else EXPECT_EQ(agent->messages().back().blocks.at(0).text, c.kept);
  }
}

TEST(MessagesAPIWire, UsageComesFromTheAPIsOwnFieldsOncePerResponse) {
  auto parse = [](const QByteArray& body, UsageSource source) {
    AnthropicSSEParser parser(source);
    std::vector<AnthropicStreamEvent> out;
    parser.feed(body.toStdString(), out);
    parser.finish(out);
    std::vector<int64_t> tokens;
    for (const auto& e : out)
      if (e.kind == AnthropicStreamEvent::Kind::stepTokens) tokens.push_back(e.tokens);
    return tokens;
  };
  const QByteArray backendUsage = sse("tremvalo_usage", R"({"type":"tremvalo_usage","step_tokens":7})");
  struct Case {
    const char* what;
    QByteArray body;
    UsageSource source;
    std::vector<int64_t> tokens;
  };
  const std::vector<Case> cases = {
      // message_delta's totals replace message_start's: 1000 + 1 → 2.
      {"start and delta", start(1000) + stop("end_turn", 1), UsageSource::messagesAPI, {2}},
      {"exactly a thousand", start(999) + stop("end_turn", 1), UsageSource::messagesAPI, {1}},
      {"cache reads count", sse("message_start", R"({"type":"message_start","message":{"usage":{"input_tokens":5,)"
                                                 R"("cache_creation_input_tokens":2000,"cache_read_input_tokens":30000,)"
                                                 R"("output_tokens":1}}})") + stop("end_turn", 100),
       UsageSource::messagesAPI, {33}},
      {"no message_stop: at the end", start(1500), UsageSource::messagesAPI, {2}},
      {"backend's event ignored", start(10) + backendUsage, UsageSource::messagesAPI, {1}},
      {"account road unchanged", start(5000) + stop("end_turn", 1) + backendUsage, UsageSource::backendEvent, {7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parse(c.body, c.source), c.tokens);
  }
}

TEST(MessagesAPIWire, AddressesAndModelsOfTheEndpoint) {
  EXPECT_EQ(MessagesAPIClient::messagesURL(QUrl("https://api.anthropic.com")).toString(),
            "https://api.anthropic.com/v1/messages");
  EXPECT_EQ(MessagesAPIClient::messagesURL(QUrl("https://proxy.example/anthropic/")).toString(),
            "https://proxy.example/anthropic/v1/messages");
  struct Case {
    QString text;
    bool accepted;
  };
  for (const Case& c : std::vector<Case>{{"https://api.anthropic.com", true},
                                         {"http://127.0.0.1:8080", true},
                                         {"http://localhost:4000/", true},
                                         {"http://[::1]:4000", true},
                                         {"http://api.example.org", false},
                                         {"ftp://127.0.0.1", false},
                                         {"https://user:pw@api.example.org", false},
                                         {"api.anthropic.com", false},
                                         {"https://api.example.org/?k=v", false}}) {
    SCOPED_TRACE(c.text.toStdString());
    EXPECT_EQ(AgentProvider::validatedBaseURL(c.text).hasValue(), c.accepted);
  }
}

}  // namespace
}  // namespace tremvalo::agent::test
