// What the local MCP server adds to a tool call: the same tools/call sent
// N times over one keep-alive connection to the running service, against
// the same call made N times on an executor in-process. Prints p50 and p99
// of both in milliseconds and the p99 overhead. The tool is get_timeline
// with no project open, so the tool itself costs next to nothing and the
// difference is the transport: framing, JSON-RPC, the hop to the main
// thread and back.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "agent/mcp/MCPService.h"
#include "agent/tools/ToolExecutor.h"

using namespace tremvalo;
using Clock = std::chrono::steady_clock;

namespace {

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// N keep-alive round trips; the milliseconds of each.
std::vector<double> overHTTP(uint16_t port, int n) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return {};
  const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_timeline","arguments":{}}})";
  const std::string request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\n\r\n" + body;
  std::vector<double> out;
  char chunk[65536];
  for (int i = 0; i < n; ++i) {
    auto start = Clock::now();
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply;
    while (true) {
      size_t blank = reply.find("\r\n\r\n");
      if (blank != std::string::npos) {
        size_t length = std::stoul(reply.substr(reply.find("Content-Length: ") + 16));
        if (reply.size() >= blank + 4 + length) break;
      }
      ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
      if (got <= 0) return out;
      reply.append(chunk, static_cast<size_t>(got));
    }
    out.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  ::close(fd);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int n = argc > 1 ? std::atoi(argv[1]) : 1000;

  mcp::MCPService service([]() -> EditorViewModel* { return nullptr; });
  service.start();
  if (!QTest::qWaitFor([&] { return service.isRunning(); }, 10'000)) {
    std::fprintf(stderr, "the MCP server did not start\n");
    return 1;
  }
  // The main loop runs as in the program, woken by every posted call.
  QFutureWatcher<std::vector<double>> watcher;
  QEventLoop loop;
  QObject::connect(&watcher, &QFutureWatcher<std::vector<double>>::finished, &loop, &QEventLoop::quit);
  watcher.setFuture(QtConcurrent::run([port = tremvalo::MCPService::activePort(), n] { return overHTTP(port, n); }));
  loop.exec();
  std::vector<double> http = watcher.result();

  ToolExecutor executor([]() -> EditorViewModel* { return nullptr; });
  std::vector<double> local;
  for (int i = 0; i < n; ++i) {
    auto start = Clock::now();
    bool done = false;
    auto task = executor.execute("get_timeline", Json::object());
    auto then = task.then([&done](ToolResult) { done = true; });
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    local.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  service.stop();
  if (http.size() != static_cast<size_t>(n)) {
    std::fprintf(stderr, "only %zu of %d calls came back\n", http.size(), n);
    return 1;
  }
  std::printf("%d get_timeline calls (no project), milliseconds\n", n);
  std::printf("over MCP, keep-alive:  p50 %.3f  p99 %.3f\n", percentile(http, 0.5), percentile(http, 0.99));
  std::printf("in-process executor:   p50 %.3f  p99 %.3f\n", percentile(local, 0.5), percentile(local, 0.99));
  std::printf("p99 overhead of MCP:   %.3f\n", percentile(http, 0.99) - percentile(local, 0.99));
  return 0;
}
