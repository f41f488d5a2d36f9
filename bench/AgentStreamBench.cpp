// The event loop's longest hold while a hostile reply streams from a model
// server, on the OpenAI-compatible road and on the Messages road (goal:
// 50 ms at most). The real agent service runs each reply as a user's send
// would, through its own client and run loop, against the loopback stand-in
// on a thread of its own (so its writing is not counted); a 5 ms timer on
// the main thread measures the loop: its longest gap past its interval is
// the hold. Each case reports its worst hold over three runs, the run's
// length and the start of the error the run ended with (the label), beside
// the loop's hold with nothing to do (the machine's load alone).
// scripts/bench-agent-stream runs it.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "GuiBenchmarkMain.h"
#include "core/platform/defaults/UserDefaults.h"
#include "engine/account/AccountService.h"
#include "engine/account/BackendConfig.h"
#include "services/agent/AgentService.h"
#include "services/agent/CloudContext.h"
#include "services/agent/Graphemes.h"
#include "services/agent/clients/AgentProvider.h"
#include "services/agent/clients/MessagesAPIClient.h"
#include "services/agent/clients/OpenAIChatClient.h"
#include "support/BackendStub.h"
#include "support/MemoryTokenStore.h"

using namespace tremvalo;
using namespace tremvalo::agent;
using testsupport::StubReply;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTick = std::chrono::milliseconds(5);
constexpr int64_t kFlood = int64_t(500) << 20;

using testsupport::MemoryStore;

// The stand-in, made, scripted and destroyed on its own thread.
class StubThread {
 public:
  StubThread() {
    context_.moveToThread(&thread_);
    thread_.start();
    run([this] { stub_ = std::make_unique<testsupport::BackendStub>(); });
  }
  ~StubThread() {
    run([this] { stub_.reset(); });
    thread_.quit();
    thread_.wait();
  }
  QString baseURL() {
    QString out;
    run([&] { out = stub_->baseURL(); });
    return out;
  }
  void script(const QByteArray& path, std::vector<StubReply> replies) {
    run([&] { stub_->onInTurn("POST", path, std::move(replies)); });
  }

 private:
  void run(const std::function<void()>& work) {
    QMetaObject::invokeMethod(&context_, work, Qt::BlockingQueuedConnection);
  }
  QThread thread_;
  QObject context_;
  std::unique_ptr<testsupport::BackendStub> stub_;
};

StubThread& stub() {
  static StubThread thread;
  return thread;
}

enum class Road { chat, messages };

// The waits for a silent server, shortened so that the keep-alive case ends
// in a second rather than a minute.
constexpr auto kSilence = std::chrono::milliseconds(1000);

// A user's agent on one road, no account, no editor (no tool runs).
struct Agent {
  explicit Agent(Road road) {
    // The skill catalogue and the like ask the stand-in, not a real backend.
    UserDefaults::standard().setString(QString::fromLatin1(BackendConfig::kServerURLKey), stub().baseURL());
    provider.setKind(road == Road::chat ? AgentProviderKind::openAICompatible : AgentProviderKind::messagesAPI);
    (void)provider.setBaseURL(stub().baseURL() + (road == Road::chat ? "/v1/" : "/"));
    if (road == Road::chat) provider.setModel("qwen3:8b");
    else (void)QCoro::waitFor(provider.setAPIKey("sk-bench"));
    OpenAIChatClient::bounds().silence = kSilence;
    OpenAIChatClient::bounds().tick = std::chrono::milliseconds(50);
    net::StreamBounds messages;
    messages.silence = kSilence;
    agent::AgentService::Environment env{&account, &defaults, &context, nullptr, nullptr, &provider};
    env.makeClient = [this, road, messages](AnthropicModel, int64_t maxTokens) -> std::unique_ptr<AgentClient> {
      if (road == Road::chat) return std::make_unique<OpenAIChatClient>(*provider.endpoint(), maxTokens);
      return std::make_unique<MessagesAPIClient>(*provider.endpoint(), maxTokens, messages);
    };
    env.retryWait = [](int) { return std::chrono::milliseconds(10); };
    service = std::make_unique<agent::AgentService>(env);
    service->loadSessions(std::nullopt);
  }

  QTemporaryDir dir;
  UserDefaults defaults{dir.filePath("preferences.json")};
  AccountService account{std::make_shared<MemoryStore>()};
  CloudContext context{account, defaults};
  AgentProvider provider{defaults, std::make_shared<MemoryStore>()};
  std::unique_ptr<agent::AgentService> service;
};

struct Outcome {
  std::chrono::milliseconds hold{0};
  std::chrono::milliseconds took{0};
  std::string error;
};

// The event loop's longest hold while `loop` runs, and how long it ran.
Outcome measured(QEventLoop& loop, const std::function<void()>& begin) {
  Outcome out;
  Clock::time_point last = Clock::now();
  QTimer meter;
  QObject::connect(&meter, &QTimer::timeout, [&] {
    const Clock::time_point now = Clock::now();
    out.hold = std::max(out.hold, std::chrono::duration_cast<std::chrono::milliseconds>(now - last - kTick));
    last = now;
  });
  QTimer::singleShot(std::chrono::minutes(2), &loop, &QEventLoop::quit);
  meter.start(kTick);
  const Clock::time_point began = Clock::now();
  begin();
  loop.exec();
  out.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
  return out;
}

// One send to a fresh chat against the scripted replies.
Outcome runOnce(Road road, const std::vector<StubReply>& replies) {
  stub().script(road == Road::chat ? "/v1/chat/completions" : "/v1/messages", replies);
  Agent agent(road);
  QEventLoop loop;
  QObject::connect(agent.service.get(), &agent::AgentService::runFinished, &loop, &QEventLoop::quit);
  Outcome out = measured(loop, [&] { agent.service->send("Зроби щось"); });
  if (agent.service->streamError()) out.error = agent.service->streamError()->description();
  return out;
}

// The loop alone for a second: what the machine's load holds it by.
Outcome idleOnce() {
  QEventLoop loop;
  return measured(loop, [&] { QTimer::singleShot(std::chrono::seconds(1), &loop, &QEventLoop::quit); });
}

// ---- The hostile replies ----

StubReply stream(QByteArray body, int pieces = 64, int gapMs = 1) {
  StubReply r;
  r.contentType = "text/event-stream";
  const qsizetype size = std::max<qsizetype>(1, (body.size() + pieces - 1) / pieces);
  for (qsizetype at = 0; at < body.size(); at += size) r.chunks.push_back({gapMs, body.mid(at, size)});
  return r;
}
StubReply flood(QByteArray head, QByteArray piece, int status = 200, QByteArray contentType = "text/event-stream") {
  StubReply r{status, {}};
  r.contentType = std::move(contentType);
  r.floodHead = std::move(head);
  r.floodPiece = std::move(piece);
  r.floodBytes = kFlood;
  return r;
}
StubReply keepAlives() {
  StubReply r;
  r.contentType = "text/event-stream";
  for (int i = 0; i < 150; ++i) r.chunks.push_back({20, ": keep-alive\n\n"});
  return r;
}

QByteArray chatData(const Json& chunk) { return "data: " + QByteArray::fromStdString(chunk.dump()) + "\n\n"; }
QByteArray chatDelta(const Json& delta, const Json& finish = nullptr) {
  return chatData(Json{{"choices", Json::array({Json{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}})}});
}
QByteArray chatCall(const std::string& arguments) {
  return chatDelta(Json{{"tool_calls", Json::array({Json{{"index", 0}, {"id", "call_1"}, {"type", "function"},
                                                         {"function", Json{{"name", "add_texts"}, {"arguments", arguments}}}}})}});
}
QByteArray chatArguments(const std::string& piece) {
  return chatDelta(Json{{"tool_calls", Json::array({Json{{"index", 0}, {"function", Json{{"arguments", piece}}}}})}});
}
const QByteArray kDone = "data: [DONE]\n\n";

// 8 MB of one event: a chunk spread over many data lines, padded by an
// array of numbers.
QByteArray multiLineEvent(const QByteArray& prefix) {
  QByteArray out = prefix;
  QByteArray line = "\ndata: ";
  for (int i = 0; i < 500; ++i) line += ",0";
  out += "[0";
  while (out.size() < 8'000'000) out += line;
  return out + "]}\n\n";
}

QByteArray sse(const char* type, const std::string& data) {
  return QByteArray("event: ") + type + "\ndata: " + QByteArray::fromStdString(data) + "\n\n";
}
QByteArray messageStart() {
  return sse("message_start", R"({"type":"message_start","message":{"id":"msg_1","type":"message","role":"assistant",)"
                              R"("content":[],"model":"m","usage":{"input_tokens":10,"output_tokens":1}}})");
}
QByteArray messageStop(const char* reason) {
  return sse("message_delta", std::string(R"({"type":"message_delta","delta":{"stop_reason":")") + reason +
                                  R"("},"usage":{"output_tokens":2}})") +
         sse("message_stop", R"({"type":"message_stop"})");
}
QByteArray toolStart() {
  return sse("content_block_start", R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use",)"
                                    R"("id":"toolu_1","name":"add_texts","input":{}}})");
}
QByteArray jsonDelta(const std::string& piece) {
  return sse("content_block_delta", R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta",)"
                                    R"("partial_json":)" + Json(piece).dump() + "}}");
}
QByteArray textDelta(const std::string& piece) {
  return sse("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":)" +
                                        Json(piece).dump() + "}}");
}

struct Case {
  const char* name;
  Road road;
  std::vector<StubReply> replies;
};

std::vector<Case> cases() {
  const std::string x(1000, 'x');
  const StubReply answer = stream(chatDelta(Json{{"content", "ok"}}, "stop") + kDone, 1);
  const StubReply messagesAnswer = stream(messageStart() + textDelta("ok") + messageStop("end_turn"), 1);
  return {
      {"chat/8MB_multi_line_event", Road::chat,
       {stream(multiLineEvent("data: {\"choices\": [{\"delta\": {\"content\": \"a\"},\ndata: \"pad\": "))}},
      {"chat/500MB_tool_call", Road::chat, {flood(chatCall("{\"entries\":[{\"content\":\""), chatArguments(x))}},
      {"chat/500MB_answer", Road::chat, {flood({}, chatDelta(Json{{"content", x}}))}},
      {"chat/500MB_junk", Road::chat, {flood({}, "data: {not json at all, " + QByteArray(x.c_str()) + "\n\n")}},
      {"chat/keep_alive_only", Road::chat, {keepAlives()}},
      {"chat/done_only", Road::chat, {stream(kDone, 1)}},
      {"chat/cut_off_arguments", Road::chat,
       {stream(chatCall("{\"entries\":[{\"content\":\"Лі") + chatDelta(Json::object(), "tool_calls") + kDone, 1),
        answer}},
      {"messages/8MB_multi_line_event", Road::messages,
       {stream(messageStart() + multiLineEvent("event: content_block_delta\ndata: {\"type\": \"content_block_delta\",\n"
                                               "data: \"pad\": ") +
               messageStop("end_turn"))}},
      {"messages/500MB_tool_call", Road::messages, {flood(messageStart() + toolStart(), jsonDelta(x))}},
      {"messages/500MB_answer", Road::messages, {flood(messageStart(), textDelta(x))}},
      {"messages/500MB_junk", Road::messages, {flood({}, "data: {not json at all, " + QByteArray(x.c_str()) + "\n")}},
      {"messages/500MB_one_line", Road::messages, {flood({}, "data: xxxxxxxxxxxxxxxx")}},
      // Refused three times over (a 500 is retried), each body read only to its bound.
      {"messages/500_with_500MB_body", Road::messages, {flood({}, "Internal error. ", 500, "text/plain")}},
      {"messages/keep_alive_only", Road::messages, {keepAlives()}},
      {"messages/empty_message", Road::messages, {stream(messageStart() + messageStop("end_turn"), 1)}},
      {"messages/cut_off_arguments", Road::messages,
       {stream(messageStart() + toolStart() + jsonDelta("{\"entries\":[{\"content\":\"Лі") +
                   sse("content_block_stop", R"({"type":"content_block_stop","index":1})") + messageStop("tool_use"),
               1),
        messagesAnswer}},
  };
}

void report(benchmark::State& state, const std::function<Outcome()>& once) {
  Outcome worst;
  for (auto _ : state) {
    const Outcome o = once();
    state.SetIterationTime(double(o.took.count()) / 1000.0);
    if (o.hold >= worst.hold) worst = o;
  }
  state.counters["hold_ms"] = double(worst.hold.count());
  state.counters["goal_ms"] = 50;
  state.SetLabel(graphemes::prefix(worst.error, 90));
}

void registerCases() {
  benchmark::RegisterBenchmark("idle/loop_alone", [](benchmark::State& state) { report(state, idleOnce); })
      ->UseManualTime()
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond);
  for (const Case& c : cases())
    benchmark::RegisterBenchmark(c.name,
                                 [c](benchmark::State& state) {
                                   report(state, [&] { return runOnce(c.road, c.replies); });
                                 })
        ->UseManualTime()
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  return tremvalo::bench::runWithApplication<QCoreApplication>(argc, argv);
}

// Registered before main runs the benchmarks: the cases need no application.
static const bool registered = (registerCases(), true);
