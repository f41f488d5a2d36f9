/*
 * Sends a request through Qt's network manager and waits for the reply as a coroutine. A timer
 * runs beside the wait and aborts the reply at the limit, with a shared flag telling that abort
 * from other failures. What comes back is then sorted into a complete HTTP answer, error statuses
 * included, or a transport error.
 */
#include "platform/net/HttpClient.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <qcoro/qcoronetworkreply.h>

namespace tremvalo::net {

std::optional<QByteArray> HttpResponse::header(const QByteArray& name) const {
  for (const auto& [key, value] : headers)
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  return std::nullopt;
}

HttpClient& HttpClient::shared() {
  // Made by the first call, and a QObject belongs to the thread that creates it.
  static HttpClient* client = new HttpClient;  // lives for the process
  return *client;
}

HttpClient::HttpClient(QObject* parent) : QObject(parent), network_(new QNetworkAccessManager(this)) {}

HttpClient::~HttpClient() = default;

QString HttpClient::timeoutMessage(std::chrono::milliseconds limit) {
  // 1500 ms reads as 1.5 s and 60000 ms as 60 s.
  return QStringLiteral("The request timed out after %1 s.").arg(double(limit.count()) / 1000.0);
}

// The request is taken by value because the coroutine still needs it after the caller's own copy
// may be gone.
QCoro::Task<Expected<HttpResponse, TransportError>> HttpClient::send(HttpRequest request) {
  QNetworkRequest out(request.url);
  bool carriesToken = false;
  for (const auto& [name, value] : request.headers) {
    // A name listed twice goes out with its last value, as setRawHeader replaces the earlier one.
    out.setRawHeader(name, value);
    if (name.compare("Authorization", Qt::CaseInsensitive) == 0) carriesToken = true;
  }
  out.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                   carriesToken ? QNetworkRequest::SameOriginRedirectPolicy
                                : QNetworkRequest::NoLessSafeRedirectPolicy);
  // Replies are read whole; no cache answers for the server.
  out.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);

  // A POST with an empty body still takes the overload with a body.
  QNetworkReply* raw = request.body.isEmpty() && (request.method == "GET" || request.method == "DELETE")
                           ? network_->sendCustomRequest(out, request.method)
                           : network_->sendCustomRequest(out, request.method, request.body);
  // deleteLater, because the coroutine may resume inside one of the reply's own signals.
  std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(raw, [](QNetworkReply* r) { r->deleteLater(); });
  auto timedOut = std::make_shared<bool>(false);
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, raw, [raw, timedOut] {
    *timedOut = true;
    raw->abort();
  });
  limit.start(request.timeout);
  // The -1 leaves this wait without a limit of its own; the timer's abort finishes the reply and
  // so ends the wait.
  if (!raw->isFinished()) co_await qCoro(raw).waitForFinished(std::chrono::milliseconds(-1));
  limit.stop();

  // Tested first, since an aborted reply may already carry a status line.
  if (*timedOut) co_return unexpected(TransportError{timeoutMessage(request.timeout)});
  const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // A reply broken off before its end is no answer, whatever its status line.
  const bool broken = raw->error() == QNetworkReply::RemoteHostClosedError ||
                      raw->error() == QNetworkReply::OperationCanceledError ||
                      raw->error() == QNetworkReply::InsecureRedirectError ||
                      raw->error() == QNetworkReply::TooManyRedirectsError ||
                      (raw->error() >= QNetworkReply::ConnectionRefusedError &&
                       raw->error() < QNetworkReply::ProxyConnectionRefusedError);
  // Qt reports a 404 as an error as well, but its code lies outside the range above, so it is
  // returned as a response.
  if (!status.isValid() || broken) co_return unexpected(TransportError{raw->errorString()});
  HttpResponse response;
  response.status = status.toInt();
  for (const auto& pair : raw->rawHeaderPairs()) response.headers.append(pair);
  response.body = raw->readAll();
  co_return response;
}

}  // namespace tremvalo::net
