#include "telemetry/HttpPoster.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace tremvalo {

namespace {
constexpr int kTimeoutMs = 30000;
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
        if (!network_) network_ = new QNetworkAccessManager(context_);
        QNetworkRequest request(url);
        request.setTransferTimeout(kTimeoutMs);
        for (const auto& [name, value] : headers) request.setRawHeader(name, value);
        QNetworkReply* reply = network_->post(request, body);
        QObject::connect(reply, &QNetworkReply::finished, context_, [this, reply] {
          reply->deleteLater();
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
