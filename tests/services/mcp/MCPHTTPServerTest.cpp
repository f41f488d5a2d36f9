#include "services/mcp/MCPHTTPServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/tcp.h>
#include <openssl/hmac.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "Loopback.h"
#include "core/platform/json/JsonReader.h"

using namespace tremvalo;
using namespace tremvalo::mcp;
using testing::AllOf;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

namespace {

// A protocol server whose tools answer from another thread with their
// name ("big": 8 MiB of text, more than a socket takes at once; "wide":
// 256 KiB); "slow" answers once the test lets it go.
struct Gate {
  std::atomic<bool> open{false};
  std::atomic<int> held{0};   // "slow" calls waiting for it
  std::atomic<int> calls{0};  // tool calls made
};

MCPHTTPServer::ServerFactory factory(std::shared_ptr<Gate> gate = std::make_shared<Gate>()) {
  return [gate] {
    MCPProtocolServer::Handlers handlers;
    handlers.callTool = [gate](std::string name, Json, std::function<void(ToolCallResult)> done) {
      ++gate->calls;
      std::thread([gate, name, done] {
        if (name == "slow") {
          ++gate->held;
          while (!gate->open) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ToolCallResult r;
        const std::string text =
            name == "big" ? std::string(8 << 20, 'b') : name == "wide" ? std::string(256 << 10, 'w') : name;
        r.content.push_back(Json{{"type", "text"}, {"text", text}});
        done(std::move(r));
      }).detach();
    };
    return std::make_shared<MCPProtocolServer>(ServerIdentity{"tremvalo-studio", "1.0.0", ""},
                                               std::vector<ToolEntry>{}, std::vector<ResourceEntry>{},
                                               std::move(handlers));
  };
}

std::unique_ptr<MCPHTTPServer> startServer(MCPHTTPServer::ServerFactory make = factory(),
                                           MCPHTTPServer::Clock clock = {}, MCPHTTPServer::Limits limits = {},
                                           const std::string& announcement = {}) {
  for (int attempt = 0;; ++attempt) {
    auto server = std::make_unique<MCPHTTPServer>(mcptest::freePort(), nullptr, make, clock, limits);
    if (!announcement.empty()) server->announceAt(announcement);
    try {
      server->start();
      return server;
    } catch (const MCPHTTPServerError&) {
      if (attempt == 5) throw;
    }
  }
}

class Client {
 public:
  explicit Client(uint16_t port) : fd_(mcptest::connectLoopback(port)) {}
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return fd_ >= 0; }
  // A reply not begun within this long reads as empty.
  void setReceiveTimeout(std::chrono::milliseconds limit) {
    timeval tv{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }

  void send(const std::string& bytes) {
    for (size_t at = 0; at < bytes.size();) {
      ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return;
      at += static_cast<size_t>(n);
    }
  }
  // One reply: its head and Content-Length bytes of body.
  std::string reply() {
    while (true) {
      size_t blank = buffer_.find("\r\n\r\n");
      if (blank != std::string::npos) {
        size_t length = 0;
        auto at = buffer_.substr(0, blank).find("Content-Length: ");
        if (at != std::string::npos) length = std::stoul(buffer_.substr(at + 16));
        if (buffer_.size() >= blank + 4 + length) {
          std::string out = buffer_.substr(0, blank + 4 + length);
          buffer_.erase(0, out.size());
          return out;
        }
      }
      if (!fill()) return std::exchange(buffer_, "");
    }
  }
  // Bytes received and not read.
  int unread() const {
    int n = 0;
    ::ioctl(fd_, FIONREAD, &n);
    return n;
  }
  // Whether the connection is still open at the server's end, seen
  // without reading (which would take replies the test means to leave).
  bool openAtServer() const {
    tcp_info info{};
    socklen_t size = sizeof info;
    return ::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 && info.tcpi_state == TCP_ESTABLISHED;
  }
  // Whether the server closed the connection (after anything unread).
  bool closed() {
    while (fill()) {
    }
    return eof_;
  }

 private:
  bool fill() {
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      // A reset ends the connection as surely as an orderly close.
      eof_ = n == 0 || errno == ECONNRESET;
      return false;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }
  int fd_;
  bool eof_ = false;
  std::string buffer_;
};

std::string post(uint16_t port, const std::string& body, const std::string& extra = "", const std::string& path = "/mcp") {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: application/json\r\n" + extra + "Content-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

const std::string kInit = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})";

std::string sessionOf(const std::string& reply) {
  auto at = reply.find("MCP-Session-Id: ");
  if (at == std::string::npos) return "";
  return reply.substr(at + 16, 36);
}

Json bodyOf(const std::string& reply) {
  auto j = json::parse(reply.substr(reply.find("\r\n\r\n") + 4));
  return j ? *j : Json();
}

std::string initialize(uint16_t port) {
  Client c(port);
  c.send(post(port, kInit));
  return sessionOf(c.reply());
}

// The same on a connection kept for many requests, as clients keep theirs.
std::string initializeOn(Client& c, uint16_t port) {
  c.send(post(port, kInit));
  return sessionOf(c.reply());
}

// Whether the session still answers; a ping counts as using it.
bool answersOn(Client& c, uint16_t port, const std::string& id) {
  c.send(post(port, R"({"jsonrpc":"2.0","id":1,"method":"ping"})", "MCP-Session-Id: " + id + "\r\n"));
  return c.reply() != kNotFoundReply;
}

bool answers(uint16_t port, const std::string& id) {
  Client c(port);
  return answersOn(c, port, id);
}

// The most any socket of the listener on `port` holds of what it sent and
// its peer has not taken (tx_queue in the system's table).
int64_t largestSendQueue(uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  int64_t largest = 0;
  char local[64];
  unsigned long tx = 0, rx = 0;
  while (std::getline(table, line)) {
    if (std::sscanf(line.c_str(), "%*d: %63s %*s %*x %lx:%lx", local, &tx, &rx) != 3) continue;
    const std::string address(local);
    if (std::stoul(address.substr(address.find(':') + 1), nullptr, 16) == port)
      largest = std::max<int64_t>(largest, static_cast<int64_t>(tx));
  }
  return largest;
}

// The listener in a process of its own whose descriptors are limited to
// 1,024, as `ulimit -n 1024` leaves them; killed at the end.
class LimitedListener {
 public:
  explicit LimitedListener(size_t maxConnections) {
    const std::string max = std::to_string(maxConnections);
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      rlimit limit{1024, 1024};
      ::setrlimit(RLIMIT_NOFILE, &limit);
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      ::execl(MCP_LISTENER_HOST, MCP_LISTENER_HOST, max.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    FILE* lines = ::fdopen(out[0], "r");
    unsigned p = 0;
    if (std::fscanf(lines, "port %u", &p) == 1) port = static_cast<uint16_t>(p);
    std::fclose(lines);
  }
  ~LimitedListener() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // Processor time it has used, in seconds.
  double cpuSeconds() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), {});
    std::istringstream fields(all.substr(all.rfind(')') + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i) fields >> skip;  // state … cmajflt
    double user = 0, system = 0;
    fields >> user >> system;
    return (user + system) / double(::sysconf(_SC_CLK_TCK));
  }

  uint16_t port = 0;

 private:
  pid_t pid_ = -1;
};

}  // namespace

TEST(MCPHTTPServer, FixedRepliesByteForByte) {
  auto server = startServer();
  uint16_t port = server->port();
  const std::string discovery = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(37 + std::to_string(port).size() - 5) +
                                "\r\n\r\n{\"resource\":\"http://127.0.0.1:" + std::to_string(port) + "\"}";
  {
    // GET and POST alike, on one kept connection, the head cut into pieces.
    Client c(port);
    c.send("GET /.well-known/oauth-");
    c.send("protected-resource HTTP/1.1\r\n");
    c.send("\r\n");
    EXPECT_EQ(c.reply(), discovery);
    c.send(post(port, "{}", "", "/.well-known/oauth-protected-resource"));
    EXPECT_EQ(c.reply(), discovery);
  }
  struct Case {
    const char* name;
    std::string request;
    std::string_view reply;
  };
  const std::vector<Case> closing = {
      {"unknown path", post(port, kInit, "", "/mcp/"), kNotFoundReply},
      {"paths are case-sensitive", post(port, kInit, "", "/MCP"), kNotFoundReply},
      {"head without its blank line", "GET / HTTP/1.1\r\nX: " + std::string(70'000, 'x'), kBadRequestReply},
      {"negative length", "POST /mcp HTTP/1.1\r\nContent-Length: -5\r\n\r\nhello", kBadRequestReply},
      {"length not a number, its body a request of its own",
       "POST /mcp HTTP/1.1\r\nContent-Length: 5x\r\n\r\nGET /.well-known/oauth-protected-resource HTTP/1.1\r\n\r\n",
       kBadRequestReply},
      {"over 16 MiB", "POST /mcp HTTP/1.1\r\nContent-Length: 16777217\r\n\r\n", kBadRequestReply},
      {"chunked body, its chunk a request of its own",
       "POST /mcp HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
       "3c\r\nGET /.well-known/oauth-protected-resource HTTP/1.1\r\n\r\n\r\n0\r\n\r\n",
       kLengthRequiredReply},
      {"one-piece request line", "GET\r\n\r\n", kBadRequestReply},
  };
  for (const auto& c : closing) {
    Client client(port);
    client.send(c.request);
    EXPECT_EQ(client.reply(), c.reply) << c.name;
    EXPECT_TRUE(client.closed()) << c.name;
  }
}

TEST(MCPHTTPServer, SessionsAndTheFallback) {
  auto server = startServer();
  uint16_t port = server->port();
  Client c(port);
  testing::internal::CaptureStderr();
  c.send(post(port, kInit, "", "/"));
  std::string init = c.reply();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_THAT(init, StartsWith("HTTP/1.1 200 OK\r\n"));
  std::string id = sessionOf(init);
  ASSERT_EQ(id.size(), 36u);
  EXPECT_THAT(log, HasSubstr("session started id=" + id + " total=1"));
  EXPECT_EQ(server->sessionCount(), 1u);

  // Two requests in one write come back in order.
  const std::string header = "MCP-Session-Id: " + id + "\r\n";
  c.send(post(port, R"({"jsonrpc":"2.0","id":7,"method":"ping"})", header) +
         post(port, R"({"jsonrpc":"2.0","method":"notifications/initialized"})", header));
  EXPECT_EQ(bodyOf(c.reply())["id"], 7);
  EXPECT_EQ(c.reply(), "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n");

  // A session-less request is served without any initialize.
  c.send(post(port, R"({"jsonrpc":"2.0","id":8,"method":"tools/list"})"));
  EXPECT_EQ(bodyOf(c.reply())["result"]["tools"], Json::array());

  std::string del = "DELETE /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + header + "\r\n";
  c.send(del);
  EXPECT_THAT(c.reply(), StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_EQ(server->sessionCount(), 0u);
  c.send(del);
  EXPECT_EQ(c.reply(), kNotFoundReply);
  c.send(post(port, R"({"jsonrpc":"2.0","id":9,"method":"ping"})", "MCP-Session-Id: never-issued\r\n"));
  EXPECT_EQ(c.reply(), kNotFoundReply) << "the connection stays usable";

  // The DNS-rebinding guard: refused initializes keep nothing.
  c.send(post(port, kInit, "Origin: http://example.invalid\r\n"));
  std::string refused = c.reply();
  EXPECT_THAT(refused, StartsWith("HTTP/1.1 403 Unknown\r\n"));
  EXPECT_EQ(sessionOf(refused), "");
  std::string evil = post(port, kInit);
  evil.replace(evil.find("127.0.0.1:"), 9, "evil");
  c.send(evil);
  EXPECT_THAT(c.reply(), StartsWith("HTTP/1.1 421 Unknown\r\n"));
  EXPECT_EQ(server->sessionCount(), 0u);
}

TEST(MCPHTTPServer, KeepsThousandsOfSessions) {
  auto server = startServer();
  uint16_t port = server->port();
  Client c(port);
  std::vector<std::string> ids;
  for (size_t i = 0; i < MCPHTTPServer::kMaxSessions; ++i) ids.push_back(initializeOn(c, port));
  EXPECT_EQ(server->sessionCount(), MCPHTTPServer::kMaxSessions);
  testing::internal::CaptureStderr();
  std::string newest = initializeOn(c, port);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr("session evicted id=" + ids.front()));
  EXPECT_EQ(server->sessionCount(), MCPHTTPServer::kMaxSessions);
  for (const auto& [id, expected] : {std::pair{ids.front(), false}, {ids[1], true}, {ids.back(), true}, {newest, true}})
    EXPECT_EQ(answersOn(c, port, id), expected) << id;
}

TEST(MCPHTTPServer, IdleSessionsGoWhenTheNextOneOpens) {
  auto now = std::make_shared<std::atomic<int64_t>>(1'000'000);
  auto server = startServer(factory(), [now] { return std::chrono::seconds(now->load()); });
  uint16_t port = server->port();
  std::string a = initialize(port), b = initialize(port);
  auto ping = [&](const std::string& id) {
    Client c(port);
    c.send(post(port, R"({"jsonrpc":"2.0","id":1,"method":"ping"})", "MCP-Session-Id: " + id + "\r\n"));
    return c.reply() != kNotFoundReply;
  };
  *now += 3000;
  EXPECT_TRUE(ping(b)) << "refreshes b";
  *now += 601;
  EXPECT_TRUE(ping(a)) << "idle for 3601 s, but no session has opened since";
  *now += 3600;
  initialize(port);
  EXPECT_TRUE(ping(a)) << "exactly an hour idle stays";
  EXPECT_FALSE(ping(b)) << "b was idle for 4201 s";
}

TEST(MCPHTTPServer, ALiveSessionOutlastsAFloodOfInitializes) {
  // The clock stands still: however long the flood takes on a busy machine,
  // the live session stays one used in the last few seconds.
  auto now = std::make_shared<std::atomic<int64_t>>(1'000'000);
  auto server = startServer(factory(), [now] { return std::chrono::seconds(now->load()); });
  uint16_t port = server->port();
  const std::string live = initialize(port);
  ASSERT_TRUE(answers(port, live));
  Client flood(port);
  size_t opened = 0;
  const size_t floodSize = MCPHTTPServer::kMaxSessions + 500;
  for (size_t i = 0; i < floodSize; ++i) opened += !initializeOn(flood, port).empty();
  EXPECT_EQ(opened, floodSize) << "sessions never used make room for new ones";
  EXPECT_TRUE(answers(port, live));
  EXPECT_EQ(server->sessionCount(), MCPHTTPServer::kMaxSessions);
}

TEST(MCPHTTPServer, SessionsEndLongestIdleFirstThenLeastRecentlyUsed) {
  // A millisecond clock that moves only when told to: one step between
  // uses makes "least recently used" exact.
  using std::chrono::milliseconds;
  auto now = std::make_shared<std::atomic<int64_t>>(1'000'000'000);
  auto server = startServer(factory(), [now] { return milliseconds(now->load()); });
  uint16_t port = server->port();
  const int64_t recentUse = milliseconds(MCPHTTPServer::kRecentUse).count();
  Client c(port);
  auto use = [&](const std::string& id) {
    ++*now;
    return answersOn(c, port, id);
  };
  auto newcomerEvicts = [&](const std::string& gone) {
    testing::internal::CaptureStderr();
    Client other(port);
    const std::string id = initializeOn(other, port);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("session evicted id=" + gone));
    EXPECT_TRUE(use(id));
    return id;
  };
  std::vector<std::string> ids;
  for (size_t i = 0; i < MCPHTTPServer::kMaxSessions; ++i) {
    ids.push_back(initializeOn(c, port));
    ASSERT_TRUE(use(ids.back()));
  }
  // Every session was used just now: the one used least recently goes,
  // past the floor of those opened first.
  const size_t kept = MCPHTTPServer::kKeptUsers;
  const std::string first = newcomerEvicts(ids[kept]);
  EXPECT_FALSE(answersOn(c, port, ids[kept]));
  EXPECT_TRUE(answersOn(c, port, ids[0]));
  EXPECT_EQ(server->sessionCount(), MCPHTTPServer::kMaxSessions);

  // Minutes on, sessions idle since go before any used in the last
  // minutes, the one idle longer first, the floor's too.
  *now += 60'000;
  ASSERT_TRUE(use(ids[1]));
  *now += recentUse + 1;
  ASSERT_TRUE(use(first));
  for (size_t i = 3; i < ids.size(); ++i)
    if (i != kept) ASSERT_TRUE(use(ids[i]));
  newcomerEvicts(ids[2]);
  newcomerEvicts(ids[0]);  // answered after ids[2] above
  newcomerEvicts(ids[1]);
  // Only sessions used in the last minutes are left: again the least
  // recent past the floor.
  newcomerEvicts(first);
  EXPECT_TRUE(answersOn(c, port, ids[3]));
}

TEST(MCPHTTPServer, ABurstOfUsedSessionsLeavesANewClientServedAtOnce) {
  // On the real clock: thousands of sessions, each making one call, fill
  // the table within seconds; the next client is not kept waiting for
  // them to age.
  auto server = startServer();
  uint16_t port = server->port();
  Client burst(port);
  std::vector<std::string> ids;
  for (size_t i = 0; i < MCPHTTPServer::kMaxSessions + 10; ++i) {
    ids.push_back(initializeOn(burst, port));
    ASSERT_TRUE(answersOn(burst, port, ids.back()));
  }
  EXPECT_EQ(server->sessionCount(), MCPHTTPServer::kMaxSessions);
  const auto started = std::chrono::steady_clock::now();
  Client newcomer(port);
  const std::string id = initializeOn(newcomer, port);
  ASSERT_EQ(id.size(), 36u);
  EXPECT_TRUE(answersOn(newcomer, port, id));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  EXPECT_FALSE(answersOn(burst, port, ids[MCPHTTPServer::kKeptUsers])) << "the oldest of the burst past the floor made room";
  EXPECT_TRUE(answersOn(burst, port, ids[0]));
  EXPECT_TRUE(answersOn(burst, port, ids.back()));
}

TEST(MCPHTTPServer, AnIdleAssistantAndNewcomersKeepTheirSessionsThroughABurstOfUsedSessions) {
  // On the real clock: an assistant calls once and goes quiet; eight
  // connections then open and use twice the table's sessions as fast as
  // they can, while newcomers arrive one after another, each making its
  // call after the burst has opened more sessions.
  auto server = startServer();
  uint16_t port = server->port();
  const std::string assistant = initialize(port);
  ASSERT_TRUE(answers(port, assistant));
  std::atomic<size_t> opened{0}, failed{0};
  std::vector<std::thread> burst;
  for (int t = 0; t < 8; ++t)
    burst.emplace_back([&] {
      Client c(port);
      for (size_t i = 0; i < 2 * MCPHTTPServer::kMaxSessions / 8 + 50; ++i) {
        const std::string id = initializeOn(c, port);
        if (id.empty() || !answersOn(c, port, id)) ++failed;
        ++opened;
      }
    });
  int served = 0;
  for (int i = 0; i < 40; ++i) {
    while (opened < static_cast<size_t>(i) * 200) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Client newcomer(port);
    const std::string id = initializeOn(newcomer, port);
    // Its next request comes after a hundred more sessions of the burst.
    const size_t at = opened;
    while (opened < at + 100 && opened < 2 * MCPHTTPServer::kMaxSessions)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    served += !id.empty() && answersOn(newcomer, port, id);
  }
  for (auto& t : burst) t.join();
  EXPECT_EQ(failed, 0u);
  EXPECT_EQ(served, 40);
  EXPECT_TRUE(answers(port, assistant)) << "evicted by the burst";
}

TEST(MCPHTTPServer, AnAssistantIdleBetweenCallsOutlastsClientsThatGoWithoutEndingTheirSessions) {
  // As the official client closes: no DELETE, the session left used. A
  // hundred such clients a second apart all get in, and an assistant that
  // last called before them still has its session.
  auto now = std::make_shared<std::atomic<int64_t>>(1'000'000);
  auto server = startServer(factory(), [now] { return std::chrono::seconds(now->load()); });
  uint16_t port = server->port();
  const std::string assistant = initialize(port);
  ASSERT_TRUE(answers(port, assistant));
  for (int i = 0; i < 100; ++i) {
    *now += 1;
    Client c(port);
    c.send(post(port, kInit));
    const std::string id = sessionOf(c.reply());
    ASSERT_EQ(id.size(), 36u) << "client " << i;
    const std::string header = "MCP-Session-Id: " + id + "\r\n";
    c.send(post(port, R"({"jsonrpc":"2.0","method":"notifications/initialized"})", header) +
           post(port, R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})", header));
    EXPECT_THAT(c.reply(), StartsWith("HTTP/1.1 202 Accepted\r\n"));
    EXPECT_EQ(bodyOf(c.reply())["id"], 2) << "client " << i;
  }
  EXPECT_EQ(server->sessionCount(), 101u);
  EXPECT_TRUE(answers(port, assistant));

  // Twenty arriving together, each initialize before any of them goes on,
  // all keep theirs.
  std::vector<std::string> together;
  for (int i = 0; i < 20; ++i) together.push_back(initialize(port));
  for (const auto& id : together) EXPECT_TRUE(answers(port, id)) << id;
}

TEST(MCPHTTPServer, ASessionWithARequestInFlightIsNeverEvicted) {
  auto now = std::make_shared<std::atomic<int64_t>>(1'000'000);
  auto gate = std::make_shared<Gate>();
  auto server = startServer(factory(gate), [now] { return std::chrono::seconds(now->load()); });
  uint16_t port = server->port();
  const std::string busy = initialize(port);
  Client call(port);
  call.send(post(port, R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"slow"}})",
                 "MCP-Session-Id: " + busy + "\r\n"));
  while (gate->held == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  Client c(port);
  std::vector<std::string> ids;
  for (size_t i = 0; i + 1 < MCPHTTPServer::kMaxSessions; ++i) {
    ids.push_back(initializeOn(c, port));
    ASSERT_TRUE(answersOn(c, port, ids.back()));
  }
  *now += std::chrono::seconds(MCPHTTPServer::kRecentUse).count() + 1;
  for (size_t i = 1; i < ids.size(); ++i) ASSERT_TRUE(answersOn(c, port, ids[i]));
  // `busy` has been idle longest by its last request, which is still unanswered.
  testing::internal::CaptureStderr();
  const std::string newest = initializeOn(c, port);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(newest, "");
  EXPECT_THAT(log, HasSubstr("session evicted id=" + ids[0]));
  EXPECT_THAT(log, Not(HasSubstr(busy)));
  ASSERT_TRUE(answersOn(c, port, newest));
  // Every other one just used: one of them goes, never the busy one.
  testing::internal::CaptureStderr();
  Client next(port);
  EXPECT_NE(initializeOn(next, port), "");
  EXPECT_THAT(testing::internal::GetCapturedStderr(), AllOf(HasSubstr("session evicted id="), Not(HasSubstr(busy))));
  gate->open = true;
  EXPECT_EQ(bodyOf(call.reply())["result"]["content"][0]["text"], "slow");
  EXPECT_TRUE(answers(port, busy));
}

TEST(MCPHTTPServer, ConnectionsWaitingForARequestAreClosedAfterTheIdleTimeout) {
  using namespace std::chrono;
  auto gate = std::make_shared<Gate>();
  auto server = startServer(factory(gate), {}, {.idleTimeout = milliseconds(800)});
  uint16_t port = server->port();
  {
    // Nothing sent, or a reply and then nothing.
    for (bool answeredFirst : {false, true}) {
      Client c(port);
      if (answeredFirst) {
        c.send("GET /.well-known/oauth-protected-resource HTTP/1.1\r\n\r\n");
        EXPECT_THAT(c.reply(), StartsWith("HTTP/1.1 200 OK"));
      }
      const auto from = steady_clock::now();
      EXPECT_TRUE(c.closed()) << answeredFirst;
      EXPECT_GE(steady_clock::now() - from, milliseconds(700)) << answeredFirst;
    }
  }
  {
    // A request trickling in byte by byte gets no more time than silence.
    Client c(port);
    const std::string request = post(port, R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
    std::thread trickle([&] {
      for (char b : request) {
        c.send(std::string(1, b));
        std::this_thread::sleep_for(milliseconds(20));
      }
    });
    EXPECT_EQ(c.reply(), "");
    EXPECT_TRUE(c.closed());
    trickle.join();
  }
  {
    // A tool call longer than the timeout is no wait for a request.
    Client c(port);
    c.send(post(port, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"slow"}})"));
    std::this_thread::sleep_for(milliseconds(1500));
    gate->open = true;
    EXPECT_EQ(bodyOf(c.reply())["result"]["content"][0]["text"], "slow");
  }
}

TEST(MCPHTTPServer, PeersThatDoNotReadTheirRepliesHoardNothingAndMakeRoom) {
  using namespace std::chrono;
  auto gate = std::make_shared<Gate>();
  // The connection cap the listener sets itself (256 here), a short reply
  // timeout so that the test need not wait ten seconds.
  auto server = startServer(factory(gate), {}, {.replyTimeout = milliseconds(4000)});
  uint16_t port = server->port();
  // 300 peers, more than the cap, each sending 200 calls at once whose
  // replies come to 50 MiB, and reading none of them.
  std::string calls;
  for (int i = 0; i < 200; ++i)
    calls += post(port, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"wide"}})");
  std::vector<std::unique_ptr<Client>> hogs;
  for (int i = 0; i < 300; ++i) {
    hogs.push_back(std::make_unique<Client>(port));
    hogs.back()->send(calls);
  }
  auto unread = [&] {
    int64_t n = 0;
    for (const auto& h : hogs) n += h->unread();
    return n;
  };
  // Full once nothing more has come for a second: on a busy machine the
  // server can pause for a few hundred milliseconds while it still writes.
  for (int64_t last = -1, now = unread(), steady = 0; steady < 5; last = now, now = unread()) {
    steady = now == last ? steady + 1 : 0;
    std::this_thread::sleep_for(milliseconds(200));
  }
  // Each peer had as many calls answered as its own socket took whole,
  // and at most two more (one in the server's socket, one being written):
  // then its requests wait. What the server's sockets hold is their fixed
  // send buffer's worth, not megabytes each.
  const int64_t wideReply = 262'144;
  int64_t taken = 0;
  for (const auto& h : hogs) taken += h->unread() / wideReply;
  EXPECT_LE(gate->calls.load(), taken + 2 * int64_t(hogs.size()));
  EXPECT_LE(largestSendQueue(port), 4 * MCPHTTPServer::kSendBufferBytes);

  // A client beside them: on a new connection for every call, and on one
  // it keeps between calls, as the official client does.
  auto call = [&](Client& c, const std::string& which) {
    c.send(post(port, R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"quick"}})"));
    const std::string reply = c.reply();
    EXPECT_THAT(reply, StartsWith("HTTP/1.1 200 OK\r\n")) << which;
    EXPECT_EQ(bodyOf(reply)["result"]["content"][0]["text"], "quick") << which;
  };
  Client kept(port);
  for (int i = 0; i < 20; ++i) {
    Client fresh(port);
    call(fresh, "call " + std::to_string(i) + " on a new connection");
    call(kept, "call " + std::to_string(i) + " on the kept connection");
    std::this_thread::sleep_for(milliseconds(50));
  }
  auto stillOpen = [&] {
    return std::count_if(hogs.begin(), hogs.end(), [](const auto& h) { return h->openAtServer(); });
  };
  const auto deadline = steady_clock::now() + seconds(10);
  while (stillOpen() > 0 && steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(stillOpen(), 0) << "reset once they left their replies for the reply timeout";
}

TEST(MCPHTTPServer, KeepsAnsweringBesideIdleConnectionsUnderTheDescriptorLimit) {
  rlimit own{};
  ::getrlimit(RLIMIT_NOFILE, &own);
  if (own.rlim_cur < 1400 && own.rlim_max >= 1400) {
    own.rlim_cur = 1400;
    ::setrlimit(RLIMIT_NOFILE, &own);
  }
  if (own.rlim_cur < 1400) GTEST_SKIP() << "the test needs 1,400 descriptors of its own";
  // 1,100 connections that never send, once the listener has taken in as
  // many as it goes on taking (its processor time stops growing).
  auto openIdle = [](const LimitedListener& l) {
    std::vector<int> fds;
    for (int i = 0; i < 1100; ++i) fds.push_back(mcptest::connectLoopback(l.port));
    for (int i = 0; i < 50; ++i) {
      const double before = l.cpuSeconds();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (l.cpuSeconds() - before < 0.02) break;
    }
    return fds;
  };
  auto closeAll = [](std::vector<int>& fds) {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
    fds.clear();
  };
  // Busy-looping on a failing accept would take close to a second of the
  // two; waiting between attempts takes next to nothing.
  auto cpuOverTwoSeconds = [](const LimitedListener& l) {
    const double before = l.cpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    return l.cpuSeconds() - before;
  };
  auto session = [](uint16_t port) {
    Client c(port);
    c.send(post(port, kInit));
    const std::string id = sessionOf(c.reply());
    if (id.empty()) return false;
    c.send(post(port, R"({"jsonrpc":"2.0","id":2,"method":"ping"})", "MCP-Session-Id: " + id + "\r\n"));
    return bodyOf(c.reply())["id"] == 2;
  };
  {
    // The cap the listener sets itself: the longest waiting give way.
    LimitedListener listener(0);
    ASSERT_NE(listener.port, 0);
    std::vector<int> idle = openIdle(listener);
    EXPECT_LT(cpuOverTwoSeconds(listener), 1.0);
    EXPECT_TRUE(session(listener.port)) << "a client beside 1,100 idle connections";
    closeAll(idle);
  }
  {
    // A cap above the limit runs accepting out of descriptors: the
    // listener waits, and answers again once some are free.
    LimitedListener listener(5000);
    ASSERT_NE(listener.port, 0);
    std::vector<int> idle = openIdle(listener);
    EXPECT_LT(cpuOverTwoSeconds(listener), 1.0) << "the accept loop spins";
    closeAll(idle);
    EXPECT_TRUE(session(listener.port));
  }
}

TEST(MCPHTTPServer, ALongToolCallHoldsUpOnlyItsConnection) {
  auto gate = std::make_shared<Gate>();
  auto server = startServer(factory(gate));
  uint16_t port = server->port();
  Client slow(port), quick(port);
  slow.send(post(port, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"slow"}})"));
  quick.send(post(port, R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"quick"}})"));
  EXPECT_EQ(bodyOf(quick.reply())["result"]["content"][0]["text"], "quick");
  gate->open = true;
  EXPECT_EQ(bodyOf(slow.reply())["result"]["content"][0]["text"], "slow");
}

// A request of megabytes takes its transport a while to read (the
// service converts the arguments where its handler is called, as the
// parse before it runs there): another session is answered meanwhile,
// whether the large one names a session or goes to the fallback. Here the
// handler of the large call holds its thread until the other session has
// been answered, so a listener that reads it on its worker never answers.
TEST(MCPHTTPServer, ALargeRequestBeingReadHoldsUpNoOtherSession) {
  for (const bool inSession : {true, false}) {
    SCOPED_TRACE(inSession ? "in a session" : "without a session");
    struct Reading {
      std::atomic<bool> done{false};
      std::atomic<int> reading{0};
    };
    auto reading = std::make_shared<Reading>();
    auto server = startServer([reading] {
      MCPProtocolServer::Handlers handlers;
      handlers.callTool = [reading](std::string name, Json, std::function<void(ToolCallResult)> done) {
        if (name == "large") {
          ++reading->reading;
          for (int i = 0; i < 2000 && !reading->done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ToolCallResult r;
        r.content.push_back(Json{{"type", "text"}, {"text", name}});
        done(std::move(r));
      };
      return std::make_shared<MCPProtocolServer>(ServerIdentity{"tremvalo-studio", "1.0.0", ""},
                                                 std::vector<ToolEntry>{}, std::vector<ResourceEntry>{},
                                                 std::move(handlers));
    });
    const uint16_t port = server->port();
    Client other(port), large(port);
    const std::string otherId = initializeOn(other, port);
    ASSERT_FALSE(otherId.empty());
    std::string header;
    if (inSession) header = "MCP-Session-Id: " + initializeOn(large, port) + "\r\n";
    std::string body = R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"large","arguments":{"texts":[)";
    for (int i = 0; i < 400; ++i) body += (i ? ",\"" : "\"") + std::string(5000, 't') + "\"";
    body += "]}}}";
    large.send(post(port, body, header));
    for (int i = 0; i < 2000 && reading->reading == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(reading->reading.load(), 1);

    other.setReceiveTimeout(std::chrono::seconds(8));
    other.send(post(port, R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"small"}})",
                    "MCP-Session-Id: " + otherId + "\r\n"));
    const std::string answer = other.reply();
    const bool answeredWhileReading = !reading->done;
    reading->done = true;
    ASSERT_NE(answer.find("\r\n\r\n"), std::string::npos) << "no answer while the large request was read";
    EXPECT_EQ(bodyOf(answer)["result"]["content"][0]["text"], "small") << answer.substr(0, 200);
    EXPECT_TRUE(answeredWhileReading);
    const Json largeAnswer = bodyOf(large.reply());
    EXPECT_EQ(largeAnswer["id"], 7);
    EXPECT_EQ(largeAnswer["result"]["content"][0]["text"], "large");
  }
}

TEST(MCPHTTPServer, RepliesCompletedElsewhereArriveWholeAndInOrder) {
  auto server = startServer();
  uint16_t port = server->port();
  Client c(port);
  // Both sent before anything is read: the first reply fills the socket.
  c.send(post(port, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"big"}})") +
         post(port, R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"quick"}})"));
  const Json big = bodyOf(c.reply());
  EXPECT_EQ(big["id"], 1);
  EXPECT_EQ(big["result"]["content"][0]["text"], std::string(8 << 20, 'b'));
  const Json quick = bodyOf(c.reply());
  EXPECT_EQ(quick["id"], 2);
  EXPECT_EQ(quick["result"]["content"][0]["text"], "quick");
}

TEST(MCPHTTPServer, AReplyAfterStopIsDropped) {
  auto gate = std::make_shared<Gate>();
  auto server = startServer(factory(gate));
  uint16_t port = server->port();
  Client c(port);
  c.send(post(port, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"slow"}})"));
  server->stop();
  EXPECT_TRUE(c.closed());
  gate->open = true;  // the tool answers into a closed connection
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  server.reset();
}

TEST(MCPHTTPServer, HeldPortsThrowAndStopCloses) {
  auto server = startServer();
  uint16_t port = server->port();
  MCPHTTPServer second(port, nullptr, factory());
  EXPECT_THROW(second.start(), MCPHTTPServerError);
  MCPHTTPServer zero(0, nullptr, factory());
  try {
    zero.start();
    ADD_FAILURE() << "port 0 started";
  } catch (const MCPHTTPServerError& e) {
    EXPECT_EQ(e.code, 1);
    EXPECT_STREQ(e.what(), "invalid port 0");
  }

  initialize(port);
  Client open(port);
  open.send("GET /.well-known/oauth-protected-resource HTTP/1.1\r\n\r\n");
  EXPECT_THAT(open.reply(), StartsWith("HTTP/1.1 200 OK"));
  ASSERT_EQ(server->sessionCount(), 1u);
  server->stop();
  EXPECT_TRUE(open.closed());
  for (int i = 0; i < 200 && server->sessionCount() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(server->sessionCount(), 0u);
  EXPECT_FALSE(Client(port).connected());
}

TEST(MCPHTTPServer, AnnouncesItsPortAndProvesItHoldsTheSecret) {
  char folder[] = "/tmp/tremvalo-mcp-announce-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/mcp.json";
  auto server = startServer(factory(), {}, {}, path);
  uint16_t port = server->port();

  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  auto read = [&] {
    std::ifstream in(path);
    auto j = json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
    return j ? *j : Json();
  };
  const Json announced = read();
  EXPECT_EQ(announced["port"], port);
  const std::string secret = announced.value("secret", "");
  EXPECT_THAT(secret, testing::MatchesRegex("[0-9a-f]{64}"));
  auto proofOf = [&](const std::string& nonce) {
    unsigned char mac[32];
    unsigned size = 0;
    ::HMAC(EVP_sha256(), secret.data(), int(secret.size()), reinterpret_cast<const unsigned char*>(nonce.data()),
           nonce.size(), mac, &size);
    std::string hex;
    for (unsigned i = 0; i < size; ++i) hex += "0123456789abcdef"[mac[i] >> 4], hex += "0123456789abcdef"[mac[i] & 15];
    return "\r\nTremvalo-Bridge-Proof: " + hex + "\r\n";
  };
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  const std::string longNonce(257, 'n');
  struct Case {
    const char* name;
    std::string request;
    std::string proof;  // empty: none
  };
  const std::vector<Case> cases = {
      {"a call", post(port, ping, "Tremvalo-Bridge-Nonce: n1\r\n"), proofOf("n1")},
      {"the address metadata",
       "GET /.well-known/oauth-protected-resource HTTP/1.1\r\nTremvalo-Bridge-Nonce: n2\r\n\r\n", proofOf("n2")},
      {"an unknown session", post(port, ping, "Tremvalo-Bridge-Nonce: n3\r\nMCP-Session-Id: gone\r\n"), proofOf("n3")},
      {"no nonce, right after one", post(port, ping), ""},
      {"a nonce too long", post(port, ping, "Tremvalo-Bridge-Nonce: " + longNonce + "\r\n"), ""},
  };
  Client c(port);
  for (const auto& k : cases) {
    c.send(k.request);
    const std::string reply = c.reply();
    EXPECT_THAT(reply, StartsWith("HTTP/1.1 ")) << k.name;
    if (k.proof.empty())
      EXPECT_THAT(reply, Not(HasSubstr("Tremvalo-Bridge-Proof"))) << k.name;
    else
      EXPECT_THAT(reply, HasSubstr(k.proof)) << k.name;
  }

  // A later start's announcement stays when an earlier listener stops.
  auto later = startServer(factory(), {}, {}, path);
  server->stop();
  EXPECT_EQ(read()["port"], later->port());
  later->stop();
  EXPECT_NE(::access(path.c_str(), F_OK), 0);
  EXPECT_EQ(::rmdir(folder), 0) << "nothing left in the folder";
}

TEST(MCPHTTPServer, RefusesPeersOfAnotherUser) {
  auto server = startServer();
  std::string url = "http://127.0.0.1:" + std::to_string(server->port()) + "/.well-known/oauth-protected-resource";
  auto run = [](const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
  };
  EXPECT_THAT(run("curl -s -i " + url), StartsWith("HTTP/1.1 200 OK\r\n")) << "our own user";
  if (::geteuid() != 0) GTEST_SKIP() << "only root can act as another user here";
  EXPECT_EQ(run("setpriv --reuid=65534 --regid=65534 --clear-groups curl -s -i " + url), kForbiddenPeerReply);
}
