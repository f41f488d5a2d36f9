// A program that ends with HTTP work under way, as the program does when the
// user quits: on the shared client a kept-alive connection whose server has
// just closed it (Qt's HTTP thread is handling that) and a request still
// waiting for its answer, and a telemetry poster that lives for the process
// with a post of its own. It fails when the client outlives the application
// object's instance, or when a thread with an event loop of its own (the
// poster's worker, an HTTP thread) is still there once the application is
// gone: a thread handling events once the instance is cleared reads a null
// application.
#include <QCoreApplication>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "core/platform/net/HttpClient.h"
#include "core/telemetry/HttpPoster.h"
#include "support/BackendStub.h"

using namespace tremvalo;

namespace {

net::HttpRequest get(const testsupport::BackendStub& stub, const char* path) {
  net::HttpRequest request;
  request.url = QUrl(stub.url(QString::fromLatin1(path)));
  return request;
}

// The threads of this process that run an event loop of their own.
std::string threadsWithEventLoops() {
  std::string found;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    if (name == "telemetry-http" || name.starts_with("QNetworkAccessM")) found += " " + name;
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  auto* app = new QCoreApplication(argc, argv);
  auto closing = std::make_unique<testsupport::BackendStub>();
  // Never answers before the end; left to the process's end as a server
  // elsewhere would be.
  auto* silent = new testsupport::BackendStub();
  testsupport::StubReply late{200, "{}"};
  late.delayMs = 600000;
  silent->on("GET", "/late", late);

  net::HttpClient& client = net::HttpClient::shared();
  bool ended = false;
  bool applicationAtEnd = false;
  QObject::connect(&client, &QObject::destroyed, [&] {
    ended = true;
    applicationAtEnd = QCoreApplication::instance() != nullptr;
  });

  bool answered = false;
  auto quick = client.send(get(*closing, "/")).then([&](auto reply) { answered = reply.hasValue(); });
  auto* poster = new HttpPoster();  // as the telemetry services' posters, never destroyed
  poster->post(QUrl(closing->url(QStringLiteral("/event"))), {}, "{}");
  bool lateEnded = false;
  auto waiting = client.send(get(*silent, "/late")).then([&](auto) { lateEnded = true; });
  if (!QTest::qWaitFor([&] { return answered; }, 30000) || !silent->waitForRequests(1, 30000) ||
      !poster->drain(std::chrono::seconds(30))) {
    std::fprintf(stderr, "the stub's requests did not come\n");
    return 2;
  }
  closing.reset();  // its connection closes on the HTTP thread as the application ends
  delete app;

  if (!ended || !applicationAtEnd) {
    std::fprintf(stderr, "the HTTP client ended %s\n", ended ? "after the application's instance" : "never");
    return 1;
  }
  // A thread whose loop has ended may take a moment more to leave the list.
  std::string left = threadsWithEventLoops();
  for (int i = 0; i < 500 && !left.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    left = threadsWithEventLoops();
  }
  if (!left.empty()) {
    std::fprintf(stderr, "threads left running after the application:%s\n", left.c_str());
    return 1;
  }
  if (lateEnded) {
    std::fprintf(stderr, "a request without an answer reported an end\n");
    return 1;
  }
  return 0;
}
