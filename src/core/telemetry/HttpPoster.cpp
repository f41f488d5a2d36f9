#include "core/telemetry/HttpPoster.h"

#include "core/platform/async/Async.h"
#include "core/platform/net/HttpClient.h"

namespace tremvalo {

namespace {
constexpr std::chrono::milliseconds kTimeout{30000};
}

HttpPoster::HttpPoster() {
  thread_.setObjectName(QStringLiteral("telemetry-http"));
  context_ = new QObject;
  context_->moveToThread(&thread_);
  QObject::connect(&thread_, &QThread::finished, context_, &QObject::deleteLater);
  thread_.start();
}

HttpPoster::~HttpPoster() {
  thread_.quit();
  thread_.wait();
}

void HttpPoster::post(const QUrl& url, const Headers& headers, const QByteArray& body) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++inFlight_;
  }
  const bool queued = QMetaObject::invokeMethod(
      context_,
      [this, url, headers, body] {
        // The worker thread's own client, made there on first use.
        if (!client_) client_ = new net::HttpClient(context_);
        net::HttpRequest request;
        request.method = "POST";
        request.url = url;
        request.headers = headers;
        request.body = body;
        request.timeout = kTimeout;
        async::startTask([this, request = std::move(request)]() -> QCoro::Task<> {
          (void)co_await client_->send(request);
          finished();
        });
      },
      Qt::QueuedConnection);
  if (!queued) finished();
}

void HttpPoster::finished() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (--inFlight_ == 0) idle_.notify_all();
}

bool HttpPoster::drain(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return idle_.wait_for(lock, timeout, [this] { return inFlight_ == 0; });
}

}  // namespace tremvalo
