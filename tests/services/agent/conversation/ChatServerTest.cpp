// The agent on an OpenAI-compatible server: a stub on 127.0.0.1 speaking
// streamed chat completions as the common servers send them, a real
// session and its executor, no account.
#include "services/agent/clients/LocalServer.h"
#include "services/agent/clients/OpenAIChatClient.h"
#include "services/agent/conversation/ConversationFixture.h"
#include "services/agent/skills/SkillStore.h"
#include "services/agent/tools/AgentInstructions.h"
#include "services/agent/tools/ToolDefinitions.h"
#include "support/CapturedStderr.h"
#include "support/PeakMemory.h"
#include "views/agent/Conversation.h"
#include "views/agent/PanelRules.h"

namespace tremvalo::agent::test {
namespace {

using Role = AgentMessage::Role;
using testsupport::StubReply;
using Kind = AnthropicStreamEvent::Kind;

// The full path as the stub sees it, with one slash between the parts although the fixture's base
// URL ends in "/v1/". Replies are registered under it and chatRequests() compares it exactly, so a
// client that joined the path differently would find no reply here.
const QByteArray kChat = "/v1/chat/completions";
// Long and distinctive on purpose of searching: the first test looks for this exact string in the
// log, in the saved chat and in files on disk, where a short or common value could turn up by
// chance.
const std::string kKey = "sk-local-SERVER-KEY-7731";
const std::string kModel = "qwen3:8b";

// One server-sent event: a data line and the blank line that ends it. dump() without an indent
// writes no raw line break, so one data line always holds the whole chunk.
QByteArray data(const Json& chunk) { return "data: " + QByteArray::fromStdString(chunk.dump()) + "\n\n"; }
// A null finish_reason marks a chunk with more to follow. finish() passes a reason with an empty
// delta instead, so in these streams the reason normally arrives apart from the last piece of
// content.
QByteArray delta(const Json& d, const Json& finish = nullptr) {
  return data(Json{{"id", "chatcmpl-1"},
                   {"object", "chat.completion.chunk"},
                   {"model", kModel},
                   {"choices", Json::array({Json{{"index", 0}, {"delta", d}, {"finish_reason", finish}}})}});
}
QByteArray text(const std::string& t) { return delta(Json{{"content", t}}); }
QByteArray finish(const std::string& reason) { return delta(Json::object(), reason); }
// The choices array is empty here, so a reader that takes choices[0] without looking would fail on
// this chunk. The total is derived: 1800 and 40 give 1840.
QByteArray usage(int prompt, int completion) {
  return data(Json{{"id", "chatcmpl-1"},
                   {"choices", Json::array()},
                   {"usage", Json{{"prompt_tokens", prompt}, {"completion_tokens", completion},
                                  {"total_tokens", prompt + completion}}}});
}
// This terminator is not JSON, so it is spelled out and does not go through data(). Some streams
// below leave it out, because a stream may also end when the connection closes.
const QByteArray kDone = "data: [DONE]\n\n";
// A tool call as llama.cpp streams it: id and name first, then the
// arguments in `pieces`.
QByteArray callInPieces(int index, const std::string& id, const std::string& name, const std::string& args, int pieces) {
  // The opening chunk has empty arguments. The chunks after it repeat neither id nor name, so the
  // index is the one thing that ties them to this call.
  QByteArray out = delta(Json{{"tool_calls", Json::array({Json{{"index", index}, {"id", id}, {"type", "function"},
                                                               {"function", Json{{"name", name}, {"arguments", ""}}}}})}});
  // Rounded up, so that the pieces cover the whole text: 10 bytes in 4 pieces gives 13 / 4 = 3,
  // sent as 3, 3, 3 and 1. Short text can make fewer pieces than asked, and empty arguments make
  // none beyond the opening chunk. The count must not be zero.
  const size_t size = (args.size() + pieces - 1) / pieces;
  for (size_t at = 0; at < args.size();) {
    // The end is clamped to the text and then moved past UTF-8 continuation bytes (10xxxxxx). A
    // Cyrillic letter takes two bytes, and a piece that stopped between them would not be a valid
    // JSON string.
    size_t end = std::min(args.size(), at + size);
    while (end < args.size() && (uint8_t(args[end]) & 0xC0) == 0x80) ++end;  // whole characters
    out += delta(Json{{"tool_calls", Json::array({Json{{"index", index},
                                                       {"function", Json{{"arguments", args.substr(at, end - at)}}}}})}});
    // Continues from the adjusted end, not from at + size; otherwise the bytes taken in to
    // complete a character would be sent twice.
    at = end;
  }
  return out;
}
// A tool call as Ollama streams it: all of it in one chunk.
QByteArray callWhole(int index, const std::string& id, const std::string& name, const std::string& args) {
  // The arguments are a string holding JSON, not a nested object, just as in the pieces above. No
  // finish reason is included, so several calls can be joined before the caller adds one.
  return delta(Json{{"tool_calls", Json::array({Json{{"index", index}, {"id", id}, {"type", "function"},
                                                     {"function", Json{{"name", name}, {"arguments", args}}}}})}});
}
// Returns a bare body without event framing, for refusals sent with an HTTP error status. An error
// inside a running stream is built with data() instead.
QByteArray openAIError(const std::string& message, const std::string& type) {
  return QByteArray::fromStdString(
      Json{{"error", Json{{"message", message}, {"type", type}, {"param", nullptr}, {"code", nullptr}}}}.dump());
}


// Sets up the conversation fixture so that each test starts signed out, with the provider pointed
// at the stub, a known model window and a fresh session. Tests then register replies for kChat,
// send a message and inspect both what the stub received and what the chat shows.
class ChatServerTest : public ConversationTest {
 protected:
  ChatServerTest() {
    account.signOut();
    // Signing out is waited for, up to five seconds, so that no test begins while the account
    // still counts as signed in. EXPECT is used because the fatal ASSERT macros return from the
    // function, which a constructor does not allow.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !account.isSignedIn(); }, 5000));
    provider.setKind(AgentProviderKind::openAICompatible);
    EXPECT_TRUE(provider.setBaseURL(stub.baseURL() + "/v1/"));
    provider.setModel(kModel);
    // Large enough that the prompts of these tests fit. It has to be in place before a message is
    // sent, since the window is checked against the prompt ahead of the chat request.
    serveWindow(262144);
    // Keeps the retried cases quick: two repeats wait 10 ms each, whatever attempt number is
    // passed in.
    retryWait = [](int) { return std::chrono::milliseconds(10); };
    makeSession();
  }
  // The model's window as the server's list tells it before every run.
  void serveWindow(int64_t window) {
    // Registering the route again replaces the earlier answer. The window test depends on this
    // when it goes from 1000 tokens back to 262144 within one session.
    stub.on("GET", "/v1/models",
            {200, QByteArray::fromStdString(
                      Json{{"object", "list"},
                           {"data", Json::array({Json{{"id", kModel}, {"object", "model"}, {"max_model_len", window}}})}}
                          .dump())});
  }
  // The bounds are shared by all clients in the process. Without this reset, a 300 ms silence
  // limit or a 1000 byte event limit would carry over into the next test. A destructor does it
  // because it also runs when an ASSERT leaves the test early.
  ~ChatServerTest() override { OpenAIChatClient::bounds() = {}; }

  // The stub also receives requests for the model list, so counts taken from its whole log would
  // be off. The order of arrival is kept, which lets tests speak of the first and second request.
  std::vector<testsupport::StubRequest> chatRequests() const {
    std::vector<testsupport::StubRequest> out;
    for (const auto& r : stub.requests())
      if (r.path == kChat) out.push_back(r);
    return out;
  }
  static Expected<std::vector<ServerModel>, QString> models(const QUrl& base, const std::string& key) {
    std::optional<Expected<std::vector<ServerModel>, QString>> out;
    // The coroutine reaches its captures through a temporary lambda. That holds because waitFor
    // blocks until the coroutine has finished, inside the same full expression; starting it here
    // and waiting later would leave the captures dangling.
    QCoro::waitFor([&]() -> QCoro::Task<> { out.emplace(co_await OpenAIChatClient::listModels(base, key)); }());
    return std::move(*out);
  }
  // Uses at(), so an empty chat or an empty message throws and fails the test instead of reading
  // past the end.
  std::string firstText() const { return agent->messages().at(0).blocks.at(0).text; }
};

// Follows one task through two requests: the first reply asks for a tool in several pieces, the
// executor edits the timeline, and the second request carries the result back for the closing
// text. The checks go in that order: requests, timeline, undo, chat, key.
TEST_F(ChatServerTest, AWholeRunCallsAToolInPiecesAndTheEditUndoes) {
  (void)QCoro::waitFor(provider.setAPIKey(kKey));
  const size_t tracksBefore = vm->timeline().tracks.size();
  const std::string args =
      R"({"entries":[{"startFrame":0,"endFrame":60,"content":"Літо на Дніпрі"}]})";
  // The replies are served one per request, in list order. If the client failed to send the tool
  // result, the second would stay unused and the count of two below would fail.
  stub.onInTurn("POST", kChat,
                {chunked(delta(Json{{"role", "assistant"}, {"content", ""}}) + text("Додаю заголовок.") +
                             callInPieces(0, "call_title", "add_texts", args, 4) + finish("tool_calls") +
                             usage(1800, 40) + kDone,
                         6),
                 chunked(text("Готово, ") + text("заголовок на місці.") + finish("stop") + usage(1900, 12) + kDone, 3)});
  // Everything written to stderr during the run is collected here, because the check that the key
  // stays out of the log comes only at the end of the test.
  const std::string log = testsupport::capturedStderr([&] { sendAndWait("Додай заголовок «Літо на Дніпрі»"); });

  const auto requests = chatRequests();
  // Fatal on purpose: the code below indexes requests[1]. The stream error is printed with it, as
  // a run that stopped early usually explains itself there.
  ASSERT_EQ(requests.size(), 2u) << streamError();
  for (const auto& r : requests) {
    EXPECT_EQ(r.headers.value("authorization"), QByteArray::fromStdString("Bearer " + kKey));
    EXPECT_EQ(r.headers.value("accept"), "text/event-stream");
  }
  const Json first = bodyOf(requests[0]);
  EXPECT_EQ(first["model"], kModel);
  EXPECT_EQ(first["stream"], true);
  EXPECT_EQ(first["stream_options"]["include_usage"], true);
  EXPECT_EQ(first["messages"][0]["role"], "system");
  // The two parts are joined with nothing in between, and the expectation is built from the same
  // sources, so changing the wording of the instructions or skills does not break the test, while
  // changing how they are joined does.
  EXPECT_EQ(first["messages"][0]["content"].get<std::string>(),
            AgentService::baseInstructions() + AgentInstructions::skillsSection(SkillStore::shared().skillIndex()));
  EXPECT_EQ(first["messages"][1], unordered(R"({"role":"user","content":"Додай заголовок «Літо на Дніпрі»"})"));
  // The catalogue as functions with the same schemas.
  const auto catalogue = ToolDefinitions::inAppAgent();
  // The size is compared for the whole catalogue, but only its first entry in detail. The fatal
  // check also protects the index 0 used below.
  ASSERT_EQ(first["tools"].size(), catalogue.size());
  EXPECT_EQ(first["tools"][0]["type"], "function");
  EXPECT_EQ(first["tools"][0]["function"]["name"], std::string(rawValue(catalogue[0].name)));
  EXPECT_EQ(unordered(first["tools"][0]["function"]["parameters"]), unordered(catalogue[0].inputSchema));

  // The call goes back as the assistant's tool_calls, its result as a tool message.
  const Json second = bodyOf(requests[1])["messages"];
  // Four messages: system, user, assistant with its call, and tool result. The whole history is
  // sent again with each step, so the first two are the ones already seen in the first request.
  ASSERT_EQ(second.size(), 4u) << second.dump();
  EXPECT_EQ(second[2]["role"], "assistant");
  EXPECT_EQ(second[2]["content"], "Додаю заголовок.");
  ASSERT_EQ(second[2]["tool_calls"].size(), 1u);
  EXPECT_EQ(second[2]["tool_calls"][0]["id"], "call_title");
  EXPECT_EQ(second[2]["tool_calls"][0]["function"]["name"], "add_texts");
  // The arguments travel as a string, so they are parsed before comparing. That way the four
  // pieces must join into the same JSON value, while spacing and key order do not matter.
  EXPECT_EQ(unordered(Json::parse(second[2]["tool_calls"][0]["function"]["arguments"].get<std::string>())),
            unordered(args.c_str()));
  EXPECT_EQ(second[3]["role"], "tool");
  EXPECT_EQ(second[3]["tool_call_id"], "call_title");
  // rfind with position 0 can match only at the start, so this is a prefix test. A result that
  // mentions an error further on would still pass.
  EXPECT_FALSE(second[3]["content"].get<std::string>().rfind("Error:", 0) == 0) << second[3].dump();

  // The real executor placed the title, in one undoable step.
  ASSERT_EQ(vm->timeline().tracks.size(), tracksBefore + 1);
  // Looks through every clip on every track, so the test does not depend on where the new track
  // was inserted.
  bool titled = false;
  for (const Track& t : vm->timeline().tracks)
    for (const Clip& c : t.clips) titled = titled || c.textContent == "Літо на Дніпрі";
  EXPECT_TRUE(titled);
  ASSERT_TRUE(undo.canUndo());
  // A single undo has to bring the track count back. If the executor recorded adding the track and
  // adding the clip as two steps, the count below would still be one too high.
  undo.undo();
  EXPECT_EQ(vm->timeline().tracks.size(), tracksBefore);

  // In the stored chat a tool result is a user message, which gives the third entry; it becomes
  // the role "tool" only on the wire. The system prompt is not part of this list.
  EXPECT_EQ(roles(), (std::vector<Role>{Role::user, Role::assistant, Role::user, Role::assistant}));
  EXPECT_EQ(agent->messages().back().blocks.at(0).text, "Готово, заголовок на місці.");
  EXPECT_FALSE(agent->streamError());
  // 1840 and 1912 tokens: two agent tokens each.
  EXPECT_EQ(agent->currentChatTokens(), 4);
  // The key is in no log line and no file.
  EXPECT_EQ(log.find(kKey), std::string::npos);
  // Searches the chat in the form it would be saved, before the two directory searches below look
  // at what is already on disk.
  for (const auto& [name, bytes] : agent->chatFolderForSave().files)
    EXPECT_EQ(bytes.str().find(kKey), std::string::npos) << name;
  EXPECT_EQ(filesHolding(QDir::homePath(), kKey), std::vector<QString>{});
  EXPECT_EQ(filesHolding(dir.path(), kKey), std::vector<QString>{});
}

// The finish reason here is "stop" although the answer holds calls, so the run has to continue
// because of the calls and not because of the reason. There is no usage chunk either, and its
// absence must not be an error.
TEST_F(ChatServerTest, WithoutAKeyNoAuthorizationIsSentAndToolResultsKeepTheirOrder) {
  // Two calls in one answer, Ollama's way (each whole), then "stop".
  stub.onInTurn("POST", kChat,
                {chunked(callWhole(0, "call_a", "get_timeline", "{}") +
                         callWhole(1, "call_b", "no_such_tool", R"({"x":1})") + finish("stop") + kDone),
                 chunked(text("ok") + finish("stop") + kDone)});
  sendAndWait("Що на таймлайні?");
  const auto requests = chatRequests();
  ASSERT_EQ(requests.size(), 2u) << streamError();
  // The header must be absent altogether; a "Bearer " with nothing after it would count as
  // present.
  EXPECT_FALSE(requests[0].headers.contains("authorization"));
  const Json second = bodyOf(requests[1])["messages"];
  // Five messages: system, user, assistant, and one tool message for each of the two calls. The
  // ids below check that results follow the order of the calls.
  ASSERT_EQ(second.size(), 5u) << second.dump();
  EXPECT_EQ(second[2]["tool_calls"].size(), 2u);
  EXPECT_EQ(second[3]["tool_call_id"], "call_a");
  EXPECT_EQ(second[4]["tool_call_id"], "call_b");
  // A call that cannot be run still gets a tool message under its own id, with the failure as its
  // text. The model can then react to it, and the run goes on to its "ok" instead of ending.
  EXPECT_EQ(second[4]["content"].get<std::string>().rfind("Error: ", 0), 0u) << second[4].dump();
  EXPECT_EQ(agent->messages().back().blocks.at(0).text, "ok");
}

// Each row feeds one kind of failure to a new session and checks four things together: how often
// the request was sent, what stays in the chat, the text shown and the button offered.
TEST_F(ChatServerTest, RefusalsAndModelsThatCannotCallToolsGiveThePanelsErrors) {
  using ErrKind = TremvaloClientError::Kind;
  using panel::ErrorAction;
  // Begins with a space because it is appended to a finished sentence; the next string already
  // ends with it, so rows add one or the other.
  const std::string settings = " Перевірте налаштування провайдера в Параметрах → Агент.";
  const std::string instead =
      " Виберіть модель із підтримкою інструментів (tools), наприклад qwen3, qwen2.5 або llama3.1; llama.cpp server "
      "запускайте з --jinja." + settings;
  const std::string emptyStep =
      "Модель нічого не відповіла: у її відповіді немає ні тексту, ні виклику інструмента. Натисніть «Спробувати "
      "ще»: ваш запит збережено.";
  // Drops the connection without any HTTP answer, unlike the row cut mid-stream, where a head and
  // some text have already arrived.
  StubReply closed;
  closed.dropConnection = true;
  struct Case {
    const char* what;
    std::vector<StubReply> replies;
    size_t requests;  // 0: the transport may resend a dropped request once
    ErrKind kind;
    std::string error;  // the whole text, or its start when it ends in "…"
    // In each row endpointRefused goes with providerSettings and upstream with retry: the first
    // kind needs a change of settings, while the second can be tried again with the same ones.
    ErrorAction action;
    // True when an assistant message remains after the user's. In the last row it stands for the
    // complete answer "ok", as that run succeeds on its second attempt.
    bool keepsPartialText = false;
  };
  // The request counts show what is repeated. Statuses 429 and 500 give three requests, the first
  // and two repeats. A 500 that says tools are unsupported gives one, since repeating cannot help.
  // A stream that broke after text had been shown is also sent once, because a second answer would
  // follow half of the first; an error event before any text is repeated, as in the last row.
  const std::vector<Case> cases = {
      // No key was set: the server wants one.
      {"401", {refused(401, openAIError("Incorrect API key provided", "invalid_request_error"))}, 1,
       ErrKind::endpointRefused,
       "Сервер просить ключ API (HTTP 401), а його не задано: додайте ключ у Параметрах → Агент.",
       ErrorAction::providerSettings},
      {"404 model (Ollama)",
       {refused(404, openAIError("model 'qwen3:8b' not found, try pulling it first", "not_found_error"))}, 1,
       ErrKind::endpointRefused, "Адресу або модель не знайдено (HTTP 404): model 'qwen3:8b' not found, try pulling it first." + settings,
       ErrorAction::providerSettings},
      {"429 three times", {refused(429, openAIError("slow down", "rate_limit_error"))}, 3, ErrKind::upstream,
       "Провайдер моделі тимчасово недоступний: 127.0.0.1 (HTTP 429): slow down Повторив 2 раз(и) — не допомогло. "
       "Натисніть «Спробувати ще»: ваш запит збережено.",
       ErrorAction::retry},
      {"500 three times", {refused(500, "{\"error\":\"model runner crashed\"}"), refused(500, "boom", "text/plain")},
       3, ErrKind::upstream, "Провайдер моделі тимчасово недоступний: 127.0.0.1 (HTTP 500): boom Повторив 2…",
       ErrorAction::retry},
      {"closed connection", {closed}, 0, ErrKind::upstream, "Немає зв'язку з 127.0.0.1: …", ErrorAction::retry},
      {"cut mid-stream", {chunked(text("Half"), 1, 10, StubReply::ChunkEnd::cut)}, 1, ErrKind::upstream,
       "Відповідь вище обірвано: Сервер 127.0.0.1 закрив з'єднання посеред відповіді. Натисніть «Спробувати ще»: ваш "
       "запит збережено.",
       ErrorAction::retry, true},
      {"a web page", {refused(200, "<html>Welcome</html>", "text/html")}, 1, ErrKind::endpointRefused,
       "Адреса відповіла не потоком подій chat completions (HTTP 200): <html>Welcome</html>." + settings,
       ErrorAction::providerSettings},
      {"a whole completion, not a stream",
       {refused(200, R"({"id":"c","object":"chat.completion","choices":[{"message":{"content":"hi"}}]})")}, 1,
       ErrKind::endpointRefused, "Адреса відповіла не потоком подій chat completions (HTTP 200): …",
       ErrorAction::providerSettings},
      {"Ollama: no tools",
       {refused(400, openAIError("registry.ollama.ai/library/gemma3:1b does not support tools", "invalid_request_error"))},
       1, ErrKind::endpointRefused,
       "Модель «qwen3:8b» не вміє викликати інструменти на цьому сервері, а без них агент не може працювати." + instead,
       ErrorAction::providerSettings},
      {"llama.cpp without --jinja",
       {refused(500, R"({"error":{"code":500,"message":"tools param requires --jinja flag","type":"server_error"}})")},
       1, ErrKind::endpointRefused,
       "Модель «qwen3:8b» не вміє викликати інструменти на цьому сервері, а без них агент не може працювати." + instead,
       ErrorAction::providerSettings},
      {"a call written as text",
       {chunked(text(R"({"name": "add_texts", "arguments": {"entries": []}})") + finish("stop") + kDone)}, 1,
       ErrKind::endpointRefused,
       "Модель «qwen3:8b» написала виклик інструмента текстом замість справжнього виклику — на цьому сервері вона "
       "не вміє користуватися інструментами агента." + instead,
       ErrorAction::providerSettings, true},
      {"a tagged call written as text",
       {chunked(text("<tool_call>\n{\"name\": \"get_timeline\"}\n</tool_call>") + finish("stop") + kDone)}, 1,
       ErrKind::endpointRefused, "Модель «qwen3:8b» написала виклик інструмента текстом…",
       ErrorAction::providerSettings, true},
      {"an error chunk after text",
       {chunked(text("Half") + data(Json{{"error", Json{{"message", "bad grammar"}, {"type", "invalid_request_error"}}}}))},
       1, ErrKind::upstream,
       "Відповідь вище обірвано: Сервер повідомив про помилку: bad grammar. Натисніть «Спробувати ще»: ваш запит "
       "збережено.",
       ErrorAction::retry, true},
      // Only what happened is shown: a step with nothing in it is an error.
      {"only [DONE]", {chunked(kDone)}, 1, ErrKind::upstream, emptyStep, ErrorAction::retry},
      {"junk", {chunked("hello\n\ndata: {not json\n\ndata: [1,2]\n\n: ping\n\n" + kDone)}, 1, ErrKind::upstream,
       emptyStep, ErrorAction::retry},
      {"vLLM started without tool calls",
       {refused(400, R"({"object":"error","message":"\"auto\" tool choice requires --enable-auto-tool-choice and )"
                     R"(--tool-call-parser to be set","type":"BadRequestError","param":null,"code":400})")},
       1, ErrKind::upstream,
       "Сервер vLLM запущено без викликів інструментів, а без них агент не може працювати. Перезапустіть його з "
       "прапорцями --enable-auto-tool-choice --tool-call-parser <парсер вашої моделі> (наприклад, hermes для Qwen, "
       "llama3_json для Llama 3.1), тоді натисніть «Спробувати ще»: ваш запит збережено.",
       ErrorAction::retry},
      {"cut at the server's length limit", {chunked(text("Половина відпові") + finish("length") + kDone)}, 1,
       ErrKind::upstream,
       "Відповідь обірвано: її обмежив сервер — у контексті моделі (262144 токенів) на відповідь лишалося близько "
       "8192 токенів…",
       ErrorAction::retry, true},
      {"llama.cpp's error field before any text",
       {chunked("error: {\"code\":503,\"message\":\"Loading model\",\"type\":\"unavailable_error\"}\n\n"),
        chunked(text("ok") + finish("stop") + kDone)},
       2, ErrKind::upstream, "", ErrorAction::retry, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new session per row, so that roles() and firstText() see this row's messages alone.
    makeSession();
    // A list may be shorter than the number of requests, and its last reply then serves the rest:
    // the 429 row has one reply for three requests, and the 500 row ends on "boom" after two.
    stub.onInTurn("POST", kChat, c.replies);
    // The stub's log runs on through all rows, so only the growth since this point belongs to the
    // current one.
    const size_t before = chatRequests().size();
    sendAndWait("Зроби щось");
    if (c.requests) EXPECT_EQ(chatRequests().size() - before, c.requests);
    else EXPECT_GE(chatRequests().size() - before, 1u);
    // Whatever went wrong, the user's own message has to stay, since the retry button relies on it
    // and the error texts promise it.
    EXPECT_EQ(firstText(), "Зроби щось");
    const std::vector<Role> expected =
        c.keepsPartialText ? std::vector<Role>{Role::user, Role::assistant} : std::vector<Role>{Role::user};
    EXPECT_EQ(roles(), expected);
    // An empty text marks a row that must succeed; it skips the checks of kind and action, whose
    // values mean nothing there.
    if (c.error.empty()) {
      EXPECT_FALSE(agent->streamError()) << streamError();
      continue;
    }
    // Ends the whole test, not just this row, because the next line dereferences the error.
    ASSERT_TRUE(agent->streamError());
    EXPECT_EQ(agent->streamError()->kind, c.kind);
    const std::string shown = streamError();
    expectShown(shown, c.error);
    const auto cta = panel::errorCTA(agent->streamError());
    ASSERT_TRUE(cta);
    EXPECT_EQ(cta->action, c.action);
  }
}

// Four calls in one answer, each with its own fate: arguments that break off, two names that are
// not offered, and one valid call that must still run although the ones before it failed.
TEST_F(ChatServerTest, OnlyWholeCallsOfOfferedToolsRunAndTheHistoryKeepsWhatTheModelSent) {
  const size_t tracksBefore = vm->timeline().tracks.size();
  // Breaks off inside a string, so neither the quote nor the brackets are closed and it cannot be
  // parsed. The stream itself ends normally with "tool_calls", which leaves the arguments as the
  // only sign that something is missing.
  const std::string cut = R"({"entries":[{"startFrame":0,"endFrame":60,"content":"Літо)";
  stub.onInTurn("POST", kChat,
                {chunked(callInPieces(0, "call_cut", "add_texts", cut, 3) + callWhole(1, "call_mcp", "get_projects", "{}") +
                         callWhole(2, "call_list", "open_project", R"({"name":"Інший"})") +
                         callWhole(3, "call_read", "get_timeline", "{}") + finish("tool_calls") + kDone),
                 chunked(text("Спробую ще раз.") + finish("stop") + kDone)});
  sendAndWait("Додай заголовок");
  const auto requests = chatRequests();
  ASSERT_EQ(requests.size(), 2u) << streamError();
  EXPECT_FALSE(agent->streamError()) << streamError();
  // Nothing was placed, and no other project was touched.
  EXPECT_EQ(vm->timeline().tracks.size(), tracksBefore);

  const Json second = bodyOf(requests[1])["messages"];
  // System, user and assistant, then four results, one per call. The fatal check guards the
  // indexes up to 6 used by result().
  ASSERT_EQ(second.size(), 7u) << second.dump();
  // The history says what the model sent, not {}.
  EXPECT_EQ(second[2]["tool_calls"][0]["function"]["arguments"], cut);
  EXPECT_EQ(second[2]["tool_calls"][1]["function"]["arguments"], "{}");
  // Results start at index 3 and follow the order of the calls, so result(0) is second[3] and
  // belongs to the cut call.
  auto result = [&](size_t i) { return second[3 + i]["content"].get<std::string>(); };
  EXPECT_EQ(result(0),
            "Error: The arguments of this call were cut off or are not a JSON object, so add_texts was not run. Call it "
            "again with the whole arguments as one JSON object.");
  // A name outside the offered tools is answered in the same way whatever its arguments are: "{}"
  // here and a real object in the next call.
  EXPECT_EQ(result(1), "Error: Unknown tool: get_projects");
  EXPECT_EQ(result(2), "Error: Unknown tool: open_project");
  // The opposite of the prefix test above: npos means that the result does not begin with
  // "Error:", so the valid call really ran.
  EXPECT_EQ(result(3).rfind("Error:", 0), std::string::npos) << result(3);
  // The chat keeps the arguments as they came.
  EXPECT_EQ(agent->messages()[1].blocks.at(0).inputJSON, cut);

  // The Messages API body leaves the sent text out: its input is an object.
  const std::vector<AnthropicMessage> wire = {
      {AnthropicMessage::Role::assistant,
       {*AgentService::contentBlockJSON(AgentContentBlock::makeToolUse("c1", "add_texts", cut))}}};
  // The stored arguments cannot be parsed, yet this API wants an object as input, so {} takes
  // their place. Only the exact fields listed below may appear, which also shows that the raw text
  // is not passed along under another name.
  const Json body = AnthropicRequestBody::build("m", Json::object(), 100, "s", {}, wire);
  EXPECT_EQ(unordered(body["messages"][0]["content"][0]),
            unordered(R"({"type":"tool_use","id":"c1","name":"add_texts","input":{},"cache_control":{"type":"ephemeral"}})"));
}

// Describes a reply too large to hold in a test: the head once, then the same piece over and over
// up to 500 MiB. The event-stream type matters, because a different type would be rejected as not
// being a stream before any bound was reached.
StubReply hostileFlood(QByteArray head, QByteArray piece) {
  StubReply r;
  r.contentType = "text/event-stream";
  r.floodHead = std::move(head);
  r.floodPiece = std::move(piece);
  r.floodBytes = int64_t(500) << 20;
  return r;
}

// Covers two separate limits. One is the size of a single event, here reached through many short
// lines; the other is the sum of text and call arguments in a step, here reached through many
// small events that are each within the first limit.
TEST_F(ChatServerTest, AHugeEventOrCallEndsAtItsBoundInLittleMemoryAndRunsNothing) {
  const std::string retry = " Натисніть «Спробувати ще»: ваш запит збережено.";
  // 8 MB of one event over many data lines: a pretty-printed chunk whose
  // content is padded out by an array of numbers.
  QByteArray multiLine = "data: {\"choices\": [{\"delta\": {\"content\": \"a\"},\ndata: \"pad\": [0";
  // Replacing each "00" by ",0" turns 1000 zeros into 500 times ",0" of the same length, which
  // continues the array opened by "[0". With its prefix a line has 1007 bytes, so about 7,945 of
  // them make 8 MB, and no single line comes near the limit.
  const QByteArray padLine = "\ndata: " + QByteArray(1000, '0').replace(QByteArray("00"), QByteArray(",0")) ;
  while (multiLine.size() < 8'000'000) multiLine += padLine;
  // Closes the array, the choice, the list of choices and the chunk, in that order. The event is
  // therefore valid JSON, and its size is the only ground for refusing it.
  multiLine += "]}]}\n\n" + kDone;
  const std::string args(1000, 'x');
  // Each piece adds 1000 bytes of arguments to call 0, so the 16 MiB limit is passed after about
  // 16,800 pieces, long before the flood is over.
  const QByteArray piece =
      delta(Json{{"tool_calls", Json::array({Json{{"index", 0}, {"function", Json{{"arguments", args}}}}})}});
  struct Case {
    const char* what;
    StubReply reply;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"an 8 MB event over many lines", chunked(multiLine, 64, 1),
       "Відповідь моделі не вдалося прочитати: подія потоку більша за 4 МіБ." + retry},
      {"a 500 MB tool call",
       hostileFlood(callInPieces(0, "call_big", "add_texts", R"({"entries":[{"content":")", 1), piece),
       "Відповідь моделі не вдалося прочитати: текст і аргументи викликів одного кроку більші за 16 МіБ." + retry},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    makeSession();
    const size_t tracksBefore = vm->timeline().tracks.size();
    stub.on("POST", kChat, c.reply);
    // The counter adds up over all floods, so the difference is what this case sent.
    const int64_t sentBefore = stub.floodedBytes();
    // The run happens inside the measurement, so the peak includes whatever was held while the
    // reply came in, even if it was released before the error appeared.
    const int64_t grown = testsupport::peakGrowth([&] { sendAndWait("Зроби щось"); });
    EXPECT_EQ(streamError(), c.error);
    EXPECT_EQ(panel::errorCTA(agent->streamError())->action, panel::ErrorAction::retry);
    // No assistant message may remain: the oversized event was never completed, and the unfinished
    // call is not kept in the chat.
    EXPECT_EQ(roles(), std::vector<Role>{Role::user});
    EXPECT_EQ(vm->timeline().tracks.size(), tracksBefore);
    // The bound plus what the sockets hold, far from the flood's 500 MB.
    EXPECT_LT(stub.floodedBytes() - sentBefore, int64_t(100) << 20);
    // 96 MiB leaves room above the limits of 4 and 16 MiB but is far less than the flood, so a
    // client that collected the whole reply before checking it would fail here.
    EXPECT_LT(grown, int64_t(96) << 20);
  }
}

// Takes the window from three places in turn: the user's figure, the server's model list, and the
// server's own refusal. In the first two the prompt must be stopped before any chat request; in
// the third, one request is what reveals the problem.
TEST_F(ChatServerTest, APromptLargerThanTheModelsWindowIsRefusedBeforeSending) {
  // The user's own figure holds where the server tells none.
  stub.on("GET", "/v1/models", refused(404, R"({"detail":"Not Found"})"));
  // The model list now answers 404, which leaves this figure as the one that counts. 2048 is too
  // small for the instructions and tool schemas alone, whatever the task says.
  provider.setUserContextTokens(2048);
  makeSession();
  sendAndWait("Додай заголовок");
  EXPECT_TRUE(chatRequests().empty());
  ASSERT_TRUE(agent->streamError());
  EXPECT_EQ(agent->streamError()->kind, TremvaloClientError::Kind::endpointRefused);
  EXPECT_EQ(streamError().rfind("Запит агента (близько ", 0), 0u) << streamError();
  EXPECT_NE(streamError().find("в контекст моделі «qwen3:8b» (2048 токенів)"), std::string::npos) << streamError();

  // The server's own figure counts the same way, whatever was stored; a
  // window that holds the prompt lets it through.
  provider.setUserContextTokens(0);
  serveWindow(1000);
  // Stores a hint of 262144 that contradicts the 1000 served above. If the hint won, the prompt
  // would be sent and the check for no chat requests would fail.
  provider.setModel(kModel, std::nullopt, 262144);
  sendAndWait("Ще раз");
  EXPECT_TRUE(chatRequests().empty());
  EXPECT_EQ(provider.contextTokens(), 1000) << "the stored hint follows the server";
  // The session is not rebuilt, so the next message passes only if the window is read again before
  // the run.
  serveWindow(262144);
  stub.on("POST", kChat, chunked(text("ok") + finish("stop") + kDone));
  sendAndWait("І ще");
  EXPECT_EQ(chatRequests().size(), 1u);
  EXPECT_FALSE(agent->streamError()) << streamError();

  // A window the server finds too small only when asked, with nothing in
  // the chat to compact: the run says so at once, sending nothing again.
  makeSession();
  stub.on("POST", kChat,
          refused(400, R"({"error":{"code":400,"message":"the request exceeds the available context size, try )"
                       R"(increasing it","type":"exceed_context_size_error"}})"));
  sendAndWait("Додай заголовок");
  // Counts since the start of the test: one request for "ok" above and one for this refusal. A
  // third would mean that the same prompt was sent again.
  EXPECT_EQ(chatRequests().size(), 2u);
  EXPECT_EQ(roles(), (std::vector<Role>{Role::user}));
  // The text names the window and how to raise it, not the task's length.
  expectShown(streamError(),
              "Чат не вміщається в контекст моделі «qwen3:8b»: 262144 токенів, а стиснути в ньому нічого. Збільште "
              "контекст на сервері — vLLM: запустіть із більшим --max-model-len…");

  // The way on is the banner's button: a new chat whose prompt carries the
  // timeline's summary and the task, not a retry the server refuses again.
  const auto cta = panel::errorCTA(agent->streamError());
  ASSERT_TRUE(cta);
  EXPECT_EQ(cta->label.toStdString(), "Новий чат із підсумком таймлайна");
  // Copied before the action runs, because the action replaces the current session and the old id
  // could not be read afterwards.
  const std::optional<std::string> oldChat = agent->currentSessionId();
  panel::PanelContext{agent}.perform(cta->action);
  EXPECT_NE(agent->currentSessionId(), oldChat);
  EXPECT_TRUE(agent->messages().empty());
  EXPECT_FALSE(agent->streamError());
  // The new chat is prepared but not started: the message list is empty and the text waits in the
  // draft, so the user can still change it. The task at its end is the message that was refused.
  EXPECT_EQ(agent->draft(), "Продовжую в новому чаті: попередній не вмістився в контекст моделі.\n" +
                                agent->timelineSummary() + "\nЗадача: Додай заголовок");
  // Only the start of the summary is fixed. Both the name and the zero length come from the
  // untouched timeline of this test, and what follows the semicolon may change freely.
  EXPECT_EQ(agent->timelineSummary().rfind("Таймлайн «" + vm->activeTimeline().name + "»: 0:00, 1920×1080, 30 к/с; ", 0), 0u)
      << agent->timelineSummary();
}

// Every row ends a reply that would otherwise go on too long, by lowering one set of bounds far
// enough for the test to reach it quickly. The rows also check that the text tells a busy server
// from one that stopped after it had begun to answer.
TEST_F(ChatServerTest, ASilentOrTricklingOrOversizedReplyEndsTheRun) {
  StubReply silent = chunked(text("Думаю"), 1, 10, StubReply::ChunkEnd::hang);
  // Once answering: comments are a server reading the prompt, not an answer.
  StubReply trickle;
  trickle.contentType = "text/event-stream";
  trickle.chunks.push_back({10, text("Думаю")});
  // Forty comments, 50 ms apart, last about two seconds. At 13 bytes each, some eight of them fit
  // into the 400 ms window, or about 104 bytes, well under the 400 required. The pauses are short,
  // so it is the rate that ends this run and not silence.
  for (int i = 0; i < 40; ++i) trickle.chunks.push_back({50, ": keep-alive\n"});
  // No line break follows the 8000 letters, so the line never ends. The bound has to apply to what
  // is still waiting for its end, not just to complete events.
  StubReply longLine = chunked("data: {\"choices\":[{\"delta\":{\"content\":\"" + QByteArray(8000, 'a'), 4);
  StubReply hugeRefusal = refused(500, QByteArray(100000, 'x'), "text/plain");
  StubReply noHead = chunked(text("late") + finish("stop") + kDone);
  // Ten times the silence limit of 300 ms, so the run has to end before the head arrives and the
  // "late" text is never shown.
  noHead.delayMs = 3000;
  StubReply keepAlives;
  keepAlives.contentType = "text/event-stream";
  // A comment every 20 ms means the connection is never quiet for 300 ms. The row therefore passes
  // only if comments are not counted as an answer.
  for (int i = 0; i < 100; ++i) keepAlives.chunks.push_back({20, ": keep-alive\n\n"});
  const std::string retry = " Натисніть «Спробувати ще»: ваш запит збережено.";
  // The 0,3 in this text is the silence bound of 300 ms set below, so the two have to change
  // together.
  const std::string busy = "Сервер 127.0.0.1 прийняв запит, але вже 0,3 с нічого не надсилає — схоже, він зайнятий "
                           "(завантажує модель або обробляє інший запит)." + retry;
  struct Case {
    const char* what;
    ChatStreamBounds bounds;
    StubReply reply;
    std::string error;  // the start of the text
  };
  const std::string quietAnswer = "Сервер 127.0.0.1 прочитав запит і почав відповідати, але вже 0,3 с нічого не "
                                  "надсилає." + retry;
  ChatStreamBounds quiet;
  quiet.silence = std::chrono::milliseconds(300);
  quiet.tick = std::chrono::milliseconds(20);
  // A read takes no longer than the silence bound here.
  quiet.minReadTokensPerSecond = 1e9;
  ChatStreamBounds slow;
  slow.slowWindow = std::chrono::milliseconds(400);
  // 1000 bytes per second over a window of 0.4 s gives the 400 bytes named in the expected text.
  slow.minBytesPerSecond = 1000;
  slow.tick = std::chrono::milliseconds(20);
  // This bound and the next change one field each; their other limits keep the defaults, so
  // nothing else is likely to end those runs first.
  ChatStreamBounds shortEvents;
  shortEvents.maxEventBytes = 1000;
  ChatStreamBounds smallBodies;
  smallBodies.maxRefusedBodyBytes = 1000;
  // kCutOff stands before the error only in the two rows where some text had already reached the
  // chat. The others had shown nothing that could be cut off.
  const std::vector<Case> cases = {
      {"silent after a piece", quiet, silent, kCutOff + quietAnswer},
      // Connected, the request taken, and no head: busy as well.
      {"no head", quiet, noHead, busy},
      // Comments keep a connection open; they are no answer.
      {"keep-alives only", quiet, keepAlives, busy},
      {"a trickle", slow, trickle,
       kCutOff + "Сервер 127.0.0.1 надсилає відповідь надто повільно: менше 400 байт за 0,4 с." + retry},
      {"a line over the bound", shortEvents, longLine,
       "Відповідь моделі не вдалося прочитати: подія потоку більша за 1000 байт." + retry},
      {"a refusal over the bound", smallBodies, hugeRefusal, "Провайдер моделі тимчасово недоступний: 127.0.0.1 (HTTP 500): xxx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Assigned before the session is made and the message sent, so the run starts under these
    // limits. The whole struct is replaced, so nothing stays over from the row before.
    OpenAIChatClient::bounds() = c.bounds;
    makeSession();
    stub.on("POST", kChat, c.reply);
    QElapsedTimer clock;
    clock.start();
    // Waits longer than the five seconds allowed below, so a run that ends late is reported by the
    // clock check with its measured time.
    sendAndWait("Зроби щось", 10000);
    EXPECT_LT(clock.elapsed(), 5000);
    ASSERT_TRUE(agent->streamError());
    EXPECT_EQ(streamError().rfind(c.error, 0), 0u) << streamError().substr(0, 300);
    // The refused body has 100,000 bytes, but the text shown must stay short. size() counts bytes,
    // and each Cyrillic letter takes two of them.
    EXPECT_LT(streamError().size(), 2000u);
  }
}

TEST_F(ChatServerTest, TheModelListIsReadFromTheServer) {
  stub.on("GET", "/v1/models",
          {200, R"({"object":"list","data":[{"id":"qwen3:8b","object":"model","owned_by":"library"},
                   {"id":"llama3.1:8b","object":"model","context_length":8192},
                   {"id":"qwen3:8b","object":"model"},{"object":"model"}]})"});
  const QUrl base(stub.baseURL() + "/v1");
  auto listed = models(base, kKey);
  ASSERT_TRUE(listed) << listed.error().toStdString();
  // Four entries become two: the repeated id is listed once and the entry without an id is left
  // out. A window the server does not give is 0, and the order of the server is kept.
  EXPECT_EQ(*listed, (std::vector<ServerModel>{{"qwen3:8b", 0}, {"llama3.1:8b", 8192}}));
  EXPECT_EQ(stub.requests().back().headers.value("authorization"), QByteArray::fromStdString("Bearer " + kKey));
  (void)models(base, "");
  EXPECT_FALSE(stub.requests().back().headers.contains("authorization"));

  // llama.cpp server lists one model and gives its window at /props; with
  // --api-key it lists without the key and tells /props only with it.
  stub.on("GET", "/v1/models", {200, R"({"object":"list","data":[{"id":"gemma-3-4b.gguf","meta":{"n_ctx_train":131072}}]})"});
  // This route lies at the root of the server, not under /v1, so it has to be derived from the
  // base URL by dropping that part.
  stub.on("GET", "/props", {200, R"({"default_generation_settings":{"n_ctx":4096},"total_slots":1})"});
  auto local = [&](const std::string& key) {
    std::optional<Expected<LocalServerModels, QString>> out;
    QCoro::waitFor([&]() -> QCoro::Task<> { out.emplace(co_await LocalServer::listModels(base, key)); }());
    return std::move(*out);
  };
  auto read = local(kKey);
  ASSERT_TRUE(read);
  // The window is 4096, the size the server runs with, and not the 131072 from the model's
  // metadata. Taking the larger one would let prompts through that the server cannot hold.
  EXPECT_EQ(read->models, (std::vector<LocalModel>{{"gemma-3-4b.gguf", 4096}}));
  EXPECT_EQ(read->kind, LocalServer::ServerKind::llamaCpp);
  // Searches from the newest request backwards, so it finds the one made by the listing just
  // above, even if other requests came after it.
  const auto propsAsked = std::find_if(stub.requests().rbegin(), stub.requests().rend(),
                                       [](const testsupport::StubRequest& r) { return r.path == "/props"; });
  ASSERT_NE(propsAsked, stub.requests().rend());
  EXPECT_EQ(propsAsked->headers.value("authorization"), QByteArray::fromStdString("Bearer " + kKey));
  stub.on("GET", "/props", refused(401, R"({"error":{"code":401,"message":"Invalid API Key","type":"authentication_error"}})"));
  read = local("");
  ASSERT_TRUE(read);
  // Being refused the window does not spoil the listing: the model is still returned, with 0 for
  // unknown, and the note explains why.
  EXPECT_EQ(read->models, (std::vector<LocalModel>{{"gemma-3-4b.gguf", 0}}));
  EXPECT_TRUE(read->note.startsWith(QString::fromUtf8("Сервер не каже розмір контексту без ключа API (/props: HTTP 401)")))
      << read->note.toStdString();

  // LM Studio's own list and llama.cpp's both name models under other fields.
  EXPECT_EQ(OpenAIChatClient::modelsFrom(R"({"models":[{"name":"gemma","loaded_context_length":4096}]})"),
            (std::vector<ServerModel>{{"gemma", 4096}}));

  stub.on("GET", "/v1/models", refused(401, openAIError("Invalid API key", "invalid_request_error")));
  auto refusedList = models(base, "wrong");
  ASSERT_FALSE(refusedList);
  EXPECT_TRUE(refusedList.error().startsWith(QString::fromUtf8("Ключ API не прийнято (HTTP 401)")))
      << refusedList.error().toStdString();
  stub.on("GET", "/v1/models", {200, R"({"data":[]})"});
  // A server that answers properly but lists nothing is an error as well, so the caller does not
  // have to handle an empty list as a success.
  EXPECT_FALSE(models(base, ""));
  // Nothing is expected to listen on this port, so the connection itself fails. The text names the
  // host, and the reason after the colon is left open because it depends on the system.
  auto nobody = models(QUrl("http://127.0.0.1:9/v1"), "");
  ASSERT_FALSE(nobody);
  EXPECT_TRUE(nobody.error().startsWith(QString::fromUtf8("Немає зв'язку з 127.0.0.1: "))) << nobody.error().toStdString();
}

// What the parser makes of the forms servers stream, fed in small pieces
// so that lines and terminators break between them.
TEST(ChatCompletionsWire, ServersStreamsBecomeTheAgentsEvents) {
  // Each call uses a new parser, so nothing is carried from one piece size to the next. The two
  // names are the tools it accepts as offered.
  auto parse = [](const QByteArray& body, size_t piece) {
    OpenAIChatParser parser(kModel, {"add_texts", "get_timeline"});
    std::vector<AnthropicStreamEvent> out;
    for (qsizetype at = 0; at < body.size(); at += qsizetype(piece))
      parser.feed(body.mid(at, qsizetype(piece)).toStdString(), out);
    // Needed for streams that just stop: it handles a last event with no blank line after it and
    // completes calls for which no finish reason came.
    parser.finish(out);
    EXPECT_FALSE(parser.error()) << parser.error()->description();
    return out;
  };
  auto textOf = [](const std::string& t) { return AnthropicStreamEvent{Kind::textDelta, t}; };
  auto call = [](const std::string& id, const std::string& name, const std::string& json) {
    AnthropicStreamEvent e;
    e.kind = Kind::toolUseComplete;
    e.id = id;
    e.name = name;
    e.inputJSON = json;
    return e;
  };
  auto stop = [](AnthropicStopReason r) {
    AnthropicStreamEvent e;
    e.kind = Kind::messageStop;
    e.stopReason = r;
    return e;
  };
  // Usage becomes thousands of tokens, rounded up for each step: 2500 + 10 gives 3, and 999 + 2 =
  // 1001 gives 2.
  auto tokens = [](int64_t n) {
    AnthropicStreamEvent e;
    e.kind = Kind::stepTokens;
    e.tokens = n;
    return e;
  };
  const std::string args = R"({"entries":[{"startFrame":0,"endFrame":30,"content":"Привіт"}]})";
  QByteArray crlf = text("a") + finish("stop");
  // Changes only the line ends of the stream, since any line break inside the JSON would be
  // written as an escape.
  crlf.replace("\n", "\r\n");
  struct Case {
    const char* what;
    QByteArray body;
    std::vector<AnthropicStreamEvent> events;
  };
  // The stop event follows from what was received, not from the reason alone. A complete call
  // gives toolUse even with "stop" or with no reason; "tool_calls" with no usable call gives
  // other; plain text with no reason gives no stop event. Token counts come after the stop, a
  // missing id is made up as call_0_1, and text after [DONE] is ignored.
  const std::vector<Case> cases = {
      {"arguments in many pieces, usage in a chunk of its own",
       callInPieces(0, "c1", "add_texts", args, 7) + finish("tool_calls") + usage(2500, 10) + kDone,
       {call("c1", "add_texts", args), stop(AnthropicStopReason::toolUse), tokens(3)}},
      {"arguments in one piece, then stop",
       text("Ось.") + callWhole(0, "c1", "add_texts", args) + finish("stop") + kDone,
       {textOf("Ось."), call("c1", "add_texts", args), stop(AnthropicStopReason::toolUse)}},
      {"two calls interleaved by index",
       callInPieces(0, "c1", "get_timeline", "{}", 1) + callInPieces(1, "c2", "add_texts", "", 1) +
           delta(Json{{"tool_calls", Json::array({Json{{"index", 1}, {"function", Json{{"arguments", "{\"a\":"}}}}})}}) +
           delta(Json{{"tool_calls", Json::array({Json{{"index", 1}, {"function", Json{{"arguments", "1}"}}}}})}}) +
           finish("tool_calls"),
       {call("c1", "get_timeline", "{}"), call("c2", "add_texts", R"({"a":1})"), stop(AnthropicStopReason::toolUse)}},
      {"no index, no id, arguments as an object, no finish reason",
       delta(Json{{"tool_calls", Json::array({Json{{"function", Json{{"name", "get_timeline"},
                                                                     {"arguments", Json{{"track", 1}}}}}}})}}),
       {call("call_0_1", "get_timeline", R"({"track":1})"), stop(AnthropicStopReason::toolUse)}},
      {"reasoning, text, length", delta(Json{{"reasoning_content", "hm"}}) + delta(Json{{"reasoning", "m"}}) + text("x") +
                                      finish("length") + kDone + text("after done"),
       {AnthropicStreamEvent{Kind::thinkingDelta, "hm"}, AnthropicStreamEvent{Kind::thinkingDelta, "m"}, textOf("x"),
        stop(AnthropicStopReason::maxTokens)}},
      {"usage in the last chunk with the finish reason",
       data(Json{{"choices", Json::array({Json{{"delta", Json{{"content", "y"}}}, {"finish_reason", "stop"}}})},
                 {"usage", Json{{"prompt_tokens", 999}, {"completion_tokens", 2}}}}),
       {textOf("y"), stop(AnthropicStopReason::endTurn), tokens(2)}},
      {"CR LF lines, comments and a blank line", ": ping\r\n\r\n" + crlf,
       {textOf("a"), stop(AnthropicStopReason::endTurn)}},
      {"chunks with no blank line between them",
       "data: " + QByteArray::fromStdString(Json{{"choices", Json::array({Json{{"delta", Json{{"content", "p"}}}}})}}.dump()) +
           "\ndata: " +
           QByteArray::fromStdString(Json{{"choices", Json::array({Json{{"delta", Json{{"content", "q"}}}}})}}.dump()) + "\n",
       {textOf("p"), textOf("q")}},
      {"a call without a name is dropped", callInPieces(0, "c1", "", "{}", 1) + finish("tool_calls"),
       {stop(AnthropicStopReason::other)}},
      {"one event over many data lines",
       "data: {\"choices\": [\ndata:   {\"delta\": {\"content\": \"m\"}}\ndata: ]}\n\n" + finish("stop"),
       {textOf("m"), stop(AnthropicStopReason::endTurn)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One byte at a time splits letters and CR LF pairs, seven breaks lines at shifting places,
    // and 1 MiB is more than any body here, so it arrives whole. The events must be the same each
    // time, so pieces of text follow the chunks and not the network reads.
    for (size_t piece : {size_t(1), size_t(7), size_t(1 << 20)}) {
      SCOPED_TRACE(piece);
      EXPECT_EQ(parse(c.body, piece), c.events);
    }
  }
}

// One message in the agent's form can become several in the chat form: the last user message here
// turns into a tool message and a user message.
TEST(ChatCompletionsWire, ImagesAndToolResultsTakeTheChatForm) {
  const Json image{{"type", "image"}, {"source", Json{{"type", "base64"}, {"media_type", "image/jpeg"}, {"data", "QUJD"}}}};
  const std::vector<AnthropicMessage> wire = {
      {AnthropicMessage::Role::user, {Json{{"type", "text"}, {"text", "look"}}, image}},
      {AnthropicMessage::Role::assistant,
       {Json{{"type", "tool_use"}, {"id", "c1"}, {"name", "get_frame"}, {"input", Json{{"at", 3}}}}}},
      {AnthropicMessage::Role::user,
       {Json{{"type", "tool_result"}, {"tool_use_id", "c1"}, {"is_error", false},
             {"content", Json::array({Json{{"type", "text"}, {"text", "frame 3"}}, image})}},
        Json{{"type", "text"}, {"text", "and?"}}}},
  };
  // The tool message carries only text, so its image moves to the user message after it, with a
  // line naming the call it came from. The result comes first, directly behind the assistant's
  // call, and the typed text precedes the image. The input object is turned into a string of JSON.
  EXPECT_EQ(unordered(OpenAIChatClient::chatMessages(wire)), unordered(R"([
    {"role":"user","content":[{"type":"text","text":"look"},
                              {"type":"image_url","image_url":{"url":"data:image/jpeg;base64,QUJD"}}]},
    {"role":"assistant","content":"","tool_calls":[{"id":"c1","type":"function",
                                                     "function":{"name":"get_frame","arguments":"{\"at\":3}"}}]},
    {"role":"tool","tool_call_id":"c1","content":"frame 3"},
    {"role":"user","content":[{"type":"text","text":"and?"},
                              {"type":"text","text":"Images returned by tool call c1:"},
                              {"type":"image_url","image_url":{"url":"data:image/jpeg;base64,QUJD"}}]}
  ])"));
}

TEST(ChatCompletionsWire, AKeyGoesInTheClearOnlyToThisMachine) {
  using K = AgentProviderKind;
  struct Case {
    QString text;
    K road;
    bool carriesKey;
    bool accepted;
  };
  // The two rows with the same 192.168 address differ only in whether a key is sent, and that
  // decides the outcome. Over https another host may receive the key; over plain http just the
  // loopback names may. The ftp address is refused even without a key, because of its scheme.
  for (const Case& c : std::vector<Case>{{"http://127.0.0.1:11434/v1", K::openAICompatible, true, true},
                                         {"http://localhost:8080/v1", K::openAICompatible, true, true},
                                         {"http://192.168.1.20:11434/v1", K::openAICompatible, false, true},
                                         {"http://192.168.1.20:11434/v1", K::openAICompatible, true, false},
                                         {"https://llm.example.org/v1", K::openAICompatible, true, true},
                                         {"http://api.example.org", K::messagesAPI, true, false},
                                         {"ftp://127.0.0.1/v1", K::openAICompatible, false, false}}) {
    SCOPED_TRACE(c.text.toStdString());
    EXPECT_EQ(AgentProvider::validatedBaseURL(c.text, c.road, c.carriesKey).hasValue(), c.accepted);
  }
  // The slash at the end of the base must not become a double one.
  EXPECT_EQ(OpenAIChatClient::chatURL(QUrl("http://127.0.0.1:11434/v1/")).toString(),
            "http://127.0.0.1:11434/v1/chat/completions");
  // A path in front of /v1 has to survive. Joining from the root of the host would lose "/openai"
  // and ask the wrong address.
  EXPECT_EQ(OpenAIChatClient::modelsURL(QUrl("https://llm.example.org/openai/v1")).toString(),
            "https://llm.example.org/openai/v1/models");
}

}  // namespace
}  // namespace tremvalo::agent::test
