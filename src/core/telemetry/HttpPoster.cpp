#include "core/telemetry/HttpPoster.h"

#include <set>

#include <QCoreApplication>

#include "core/platform/async/Async.h"
#include "core/platform/net/HttpClient.h"

namespace tremvalo {

namespace {

constexpr std::chrono::milliseconds kTimeout{30000};

struct Posters {
  std::mutex mutex;
  std::set<HttpPoster*> alive;
};

// Never destroyed: the services that own posters live for the whole process.
Posters& posters(void (*stopAll)()) {
  static Posters* const made = [stopAll] {
    // The workers end as the application object's end begins, while it is
    // still the application: a thread still handling events (its
    // connections, its client's HTTP thread) once the application has
    // cleared its instance reads that null instance and crashes the exit.
    qAddPostRoutine(stopAll);
    return new Posters;
  }();
  return *made;
}

}  // namespace

HttpPoster::HttpPoster() {
  thread_.setObjectName(QStringLiteral("telemetry-http"));
  context_ = new QObject;
  context_->moveToThread(&thread_);
  QObject::connect(&thread_, &QThread::finished, context_, &QObject::deleteLater);
  thread_.start();
  Posters& all = posters(&HttpPoster::stopAll);
  std::lock_guard<std::mutex> lock(all.mutex);
  all.alive.insert(this);
}

HttpPoster::~HttpPoster() {
  {
    Posters& all = posters(&HttpPoster::stopAll);
    std::lock_guard<std::mutex> lock(all.mutex);
    all.alive.erase(this);
  }
  stop();
}

void HttpPoster::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  thread_.quit();
  thread_.wait();
  // What was still under way went with the worker's client: dropped.
  std::lock_guard<std::mutex> lock(mutex_);
  inFlight_ = 0;
  idle_.notify_all();
}

void HttpPoster::stopAll() {
  Posters& all = posters(&HttpPoster::stopAll);
  std::lock_guard<std::mutex> lock(all.mutex);
  for (HttpPoster* poster : all.alive) poster->stop();
}

void HttpPoster::post(const QUrl& url, const Headers& headers, const QByteArray& body) {
  {
    // The worker and its context are gone once stopped.
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return;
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
