// A program that ends with the shared HTTP client's work under way, as the
// program does when the user quits: a kept-alive connection whose server has
// just closed it (Qt's HTTP thread is handling that) and a request still
// waiting for its answer. It fails when the client, and with it the HTTP
// thread, outlives the application object's instance: a thread handling
// events once the instance is cleared reads a null application.
#include <QCoreApplication>
#include <cstdio>
#include <memory>

#include "core/platform/net/HttpClient.h"
#include "support/BackendStub.h"

using namespace tremvalo;

namespace {

net::HttpRequest get(const testsupport::BackendStub& stub, const char* path) {
  net::HttpRequest request;
  request.url = QUrl(stub.url(QString::fromLatin1(path)));
  return request;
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
  bool lateEnded = false;
  auto waiting = client.send(get(*silent, "/late")).then([&](auto) { lateEnded = true; });
  if (!QTest::qWaitFor([&] { return answered; }, 30000) || !silent->waitForRequests(1, 30000)) {
    std::fprintf(stderr, "the stub's requests did not come\n");
    return 2;
  }
  closing.reset();  // its connection closes on the HTTP thread as the application ends
  delete app;

  if (!ended || !applicationAtEnd) {
    std::fprintf(stderr, "the HTTP client ended %s\n", ended ? "after the application's instance" : "never");
    return 1;
  }
  if (lateEnded) {
    std::fprintf(stderr, "a request without an answer reported an end\n");
    return 1;
  }
  return 0;
}
