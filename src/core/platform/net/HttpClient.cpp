#include "core/platform/net/HttpClient.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include <QCoreApplication>
#include <QFile>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <qcoro/qcoronetworkreply.h>
#include <stop_token>

#include "core/platform/base/QtFileName.h"

namespace tremvalo::net {

std::optional<QByteArray> HttpResponse::header(const QByteArray& name) const {
  for (const auto& [key, value] : headers)
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  return std::nullopt;
}

namespace {

QPointer<HttpClient>& sharedClient() {
  static QPointer<HttpClient> client;
  return client;
}

void endSharedClient() { delete sharedClient().data(); }

}  // namespace

HttpClient& HttpClient::shared() {
  // Ended as the application object's destruction begins, while it is still
  // the application: Qt runs HTTP on a thread with an event loop of its own,
  // and one still handling events (a closed keep-alive connection) once the
  // application has cleared its instance reads that null instance and
  // crashes the exit. Its children go only after that, too late; the
  // post-routines run before it. The manager's end stops and joins the thread.
  QPointer<HttpClient>& client = sharedClient();
  if (!client) {
    client = new HttpClient(QCoreApplication::instance());
    qAddPostRoutine(&endSharedClient);
  }
  return *client;
}

HttpClient::HttpClient(QObject* parent) : QObject(parent), network_(new QNetworkAccessManager(this)) {}

HttpClient::~HttpClient() = default;

namespace {
const QLatin1StringView kTimedOutBefore("The request timed out after ");
const QLatin1StringView kTimedOutAfter(" s.");
}  // namespace

QString HttpClient::timeoutMessage(std::chrono::milliseconds limit) {
  return kTimedOutBefore + QString::number(double(limit.count()) / 1000.0, 'g', QLocale::FloatingPointShortest) + kTimedOutAfter;
}

std::optional<std::chrono::milliseconds> HttpClient::timedOutAfter(const QString& message) {
  if (!message.startsWith(kTimedOutBefore) || !message.endsWith(kTimedOutAfter)) return std::nullopt;
  bool ok = false;
  const double seconds = QStringView(message).mid(kTimedOutBefore.size(), message.size() - kTimedOutBefore.size() -
                                                                               kTimedOutAfter.size())
                             .toDouble(&ok);
  if (!ok || seconds < 0) return std::nullopt;
  return std::chrono::milliseconds(std::llround(seconds * 1000.0));
}

namespace {

QNetworkRequest networkRequest(const HttpRequest& request) {
  QNetworkRequest out(request.url);
  bool carriesToken = false;
  for (const auto& [name, value] : request.headers) {
    out.setRawHeader(name, value);
    if (name.compare("Authorization", Qt::CaseInsensitive) == 0) carriesToken = true;
  }
  out.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                   !request.followRedirects ? QNetworkRequest::ManualRedirectPolicy
                   : carriesToken           ? QNetworkRequest::SameOriginRedirectPolicy
                                            : QNetworkRequest::NoLessSafeRedirectPolicy);
  // No cache answers for the server.
  out.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  return out;
}

QNetworkReply* start(QNetworkAccessManager& network, const QNetworkRequest& out, const HttpRequest& request) {
  return request.body.isEmpty() && (request.method == "GET" || request.method == "DELETE")
             ? network.sendCustomRequest(out, request.method)
             : network.sendCustomRequest(out, request.method, request.body);
}

bool brokenOff(QNetworkReply::NetworkError error) {
  return error == QNetworkReply::RemoteHostClosedError || error == QNetworkReply::OperationCanceledError ||
         error == QNetworkReply::InsecureRedirectError || error == QNetworkReply::TooManyRedirectsError ||
         error == QNetworkReply::TimeoutError ||
         (error >= QNetworkReply::ConnectionRefusedError && error < QNetworkReply::ProxyConnectionRefusedError);
}

// A reply without a complete answer: no status, broken off, or a success
// status with an error (Qt's decompression guard ends such a reply with a
// content error while keeping the 2xx status).
bool incomplete(QNetworkReply* reply) {
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid() || brokenOff(reply->error())) return true;
  const int code = status.toInt();
  return reply->error() != QNetworkReply::NoError && code >= 200 && code <= 299;
}

QString tooLargeMessage() { return QStringLiteral("The reply is larger than the limit."); }

}  // namespace

std::unique_ptr<HttpStream> HttpClient::openStream(const HttpRequest& request, StreamLimits limits,
                                                   HttpStream::Callbacks callbacks) {
  QNetworkRequest out = networkRequest(request);
  // The wait for further data: the transport aborts a reply that stalls.
  out.setTransferTimeout(int(std::min<int64_t>(limits.idle.count(), INT32_MAX)));
  QNetworkReply* reply = start(*network_, out, request);
  // Asks Qt to read no further ahead than this; it does not always hold a
  // fast server back, so the body is also handed over a slice at a time.
  reply->setReadBufferSize(int64_t(1) << 20);
  return std::unique_ptr<HttpStream>(new HttpStream(reply, limits, std::move(callbacks)));
}

HttpStream::HttpStream(QNetworkReply* reply, StreamLimits limits, Callbacks callbacks)
    : reply_(reply), limits_(limits), callbacks_(std::move(callbacks)), headTimer_(new QTimer(this)),
      totalTimer_(new QTimer(this)), sliceTimer_(new QTimer(this)) {
  headTimer_->setSingleShot(true);
  totalTimer_->setSingleShot(true);
  auto limitPassed = [this](std::chrono::milliseconds limit) {
    limitHit_ = HttpClient::timeoutMessage(limit);
    if (reply_) reply_->abort();
  };
  connect(headTimer_, &QTimer::timeout, this, [this, limitPassed] { limitPassed(limits_.head); });
  connect(totalTimer_, &QTimer::timeout, this, [this, limitPassed] { limitPassed(limits_.total); });
  connect(reply, &QNetworkReply::metaDataChanged, this, [this] { deliverHead(); });
  connect(reply, &QNetworkReply::requestSent, this, [this] { requestSent_ = true; });
  // What is left past a slice waits for a real (zero) timer, not a posted
  // call: the loop then gets to its timers, input and painting in between.
  sliceTimer_->setSingleShot(true);
  sliceTimer_->setInterval(0);
  connect(sliceTimer_, &QTimer::timeout, this, [this] { readSlice(); });
  connect(reply, &QNetworkReply::readyRead, this, [this] {
    deliverHead();
    if (!sliceTimer_->isActive()) readSlice();
  });
  connect(reply, &QNetworkReply::finished, this, [this] {
    if (limitHit_) return finish(TransportError{*limitHit_});
    if (reply_->error() == QNetworkReply::OperationCanceledError || reply_->error() == QNetworkReply::TimeoutError) {
      // Not aborted here: the transport's wait for further data passed.
      return finish(TransportError{HttpClient::timeoutMessage(limits_.idle)});
    }
    if (incomplete(reply_)) return finish(TransportError{reply_->errorString()});
    deliverHead();
    // The whole body has come; what is left of it is still handed over a
    // slice a turn, and the exchange ends after the last one.
    bodyEnded_ = true;
    headTimer_->stop();
    totalTimer_->stop();
    if (!sliceTimer_->isActive()) readSlice();
  });
  headTimer_->start(limits_.head);
  totalTimer_->start(limits_.total);
}

HttpStream::~HttpStream() { abort(); }

void HttpStream::readSlice() {
  if (done_ || !reply_) return;
  const QByteArray chunk = reply_->read(kSliceBytes);
  if (!chunk.isEmpty() && callbacks_.onChunk) callbacks_.onChunk(chunk);
  if (done_ || !reply_) return;
  if (reply_->bytesAvailable() > 0) sliceTimer_->start();
  else if (bodyEnded_) finish(std::nullopt);
}

void HttpStream::abort() {
  if (!reply_) return;
  done_ = true;
  headTimer_->stop();
  totalTimer_->stop();
  sliceTimer_->stop();
  QNetworkReply* reply = reply_;
  reply_ = nullptr;
  reply->disconnect(this);
  if (!reply->isFinished()) reply->abort();
  reply->deleteLater();
}

void HttpStream::deliverHead() {
  if (headDelivered_ || done_ || !reply_) return;
  const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid()) return;
  headDelivered_ = true;
  headTimer_->stop();
  Headers headers;
  for (const auto& pair : reply_->rawHeaderPairs()) headers.append(pair);
  if (callbacks_.onHead) callbacks_.onHead(status.toInt(), headers);
}

void HttpStream::finish(std::optional<TransportError> error) {
  if (done_) return;
  done_ = true;
  headTimer_->stop();
  totalTimer_->stop();
  sliceTimer_->stop();
  auto onFinished = std::move(callbacks_.onFinished);
  callbacks_ = {};
  if (error) error->requestSent = requestSent_ || headDelivered_;
  if (onFinished) onFinished(std::move(error));
}

QCoro::Task<Expected<HttpResponse, TransportError>> HttpClient::send(HttpRequest request) {
  const QNetworkRequest out = networkRequest(request);
  QNetworkReply* raw = start(*network_, out, request);
  std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(raw, [](QNetworkReply* r) { r->deleteLater(); });
  auto timedOut = std::make_shared<bool>(false);
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, raw, [raw, timedOut] {
    *timedOut = true;
    raw->abort();
  });
  limit.start(request.timeout);
  // The body is taken as it arrives, so that a reply above the bound ends
  // before it is held.
  struct Body {
    QByteArray bytes;
    bool tooLarge = false;
  };
  auto body = std::make_shared<Body>();
  const int64_t max = request.maxBodyBytes;
  // Qt buffers at most this much ahead of us, so what is held stays near
  // what was read.
  if (max > 0) raw->setReadBufferSize(std::min<int64_t>(max, int64_t(4) << 20));
  const auto overflow = [raw, body] {
    if (body->tooLarge) return;
    body->tooLarge = true;
    body->bytes.clear();
    raw->abort();
  };
  QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, [raw, max, overflow] {
    bool ok = false;
    const qlonglong announced = raw->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
    if (max > 0 && ok && announced > max) overflow();
  });
  QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw, max, body, overflow] {
    if (body->tooLarge) return;
    if (max > 0 && body->bytes.size() + raw->bytesAvailable() > max) return overflow();
    body->bytes += raw->readAll();
  });
  if (!raw->isFinished()) co_await qCoro(raw).waitForFinished(std::chrono::milliseconds(-1));
  limit.stop();
  QObject::disconnect(raw, nullptr, nullptr, nullptr);

  if (*timedOut) co_return unexpected(TransportError{timeoutMessage(request.timeout)});
  if (body->tooLarge) co_return unexpected(TransportError{tooLargeMessage()});
  // A reply broken off before its end is no answer, whatever its status line.
  if (incomplete(raw)) co_return unexpected(TransportError{raw->errorString()});
  if (max > 0 && body->bytes.size() + raw->bytesAvailable() > max) co_return unexpected(TransportError{tooLargeMessage()});
  HttpResponse response;
  response.status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  for (const auto& pair : raw->rawHeaderPairs()) response.headers.append(pair);
  response.body = std::move(body->bytes);
  response.body += raw->readAll();
  co_return response;
}

QCoro::Task<Expected<HttpResponse, DownloadFailure>> HttpClient::download(HttpRequest request, QString path,
                                                                      DownloadOptions options) {
  using Kind = DownloadFailure::Kind;
  // Opened by the path's own bytes: a folder whose name is not UTF-8 is
  // reached too.
  QFile file;
  const int fd = ::open(filename::bytesOf(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) co_return unexpected(DownloadFailure{Kind::file, QString::fromLocal8Bit(std::strerror(errno))});
  if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    co_return unexpected(DownloadFailure{Kind::file, file.errorString()});
  }
  const QNetworkRequest out = networkRequest(request);
  QNetworkReply* raw = start(*network_, out, request);
  std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(raw, [](QNetworkReply* r) {
    // Our handlers refer to this frame: none may run once it is gone.
    QObject::disconnect(r, nullptr, nullptr, nullptr);
    r->deleteLater();
  });
  struct State {
    std::optional<DownloadFailure> failure;
    bool timedOut = false;
    int64_t received = 0;
  };
  auto state = std::make_shared<State>();
  const auto endWith = [raw, state](DownloadFailure f) {
    if (!state->failure) state->failure = std::move(f);
    raw->abort();
  };
  QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, [raw, endWith, max = options.maxBytes] {
    const QVariant length = raw->header(QNetworkRequest::ContentLengthHeader);
    bool ok = false;
    const qlonglong announced = length.toLongLong(&ok);
    if (max > 0 && ok && announced > max)
      endWith(DownloadFailure{Kind::tooLarge, QStringLiteral("The file is larger than the limit."), announced});
  });
  QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw, &file, state, endWith, &options] {
    const QByteArray piece = raw->readAll();
    state->received += piece.size();
    if (options.maxBytes > 0 && state->received > options.maxBytes) {
      endWith(DownloadFailure{Kind::tooLarge, QStringLiteral("The file is larger than the limit.")});
      return;
    }
    if (file.write(piece) != piece.size()) {
      endWith(DownloadFailure{Kind::file, file.errorString()});
      return;
    }
    if (options.onProgress) {
      bool ok = false;
      const qlonglong expected = raw->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
      options.onProgress(state->received, ok ? expected : -1);
    }
  });
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, raw, [raw, state] {
    state->timedOut = true;
    raw->abort();
  });
  limit.start(request.timeout);
  // Cancellation may be asked from any thread; the abort runs on this one.
  QPointer<QNetworkReply> guard(raw);
  std::stop_callback onCancel(options.cancel.native(), [guard, endWith] {
    QMetaObject::invokeMethod(guard.data(), [endWith] {
      endWith(DownloadFailure{Kind::cancelled, QStringLiteral("The download was cancelled.")});
    }, Qt::QueuedConnection);
  });
  if (options.cancel.isCancelled()) endWith(DownloadFailure{Kind::cancelled, QStringLiteral("The download was cancelled.")});
  if (!raw->isFinished()) co_await qCoro(raw).waitForFinished(std::chrono::milliseconds(-1));
  limit.stop();
  if (state->failure) co_return unexpected(*state->failure);
  if (state->timedOut) co_return unexpected(DownloadFailure{Kind::transport, timeoutMessage(request.timeout)});
  if (raw->bytesAvailable() > 0) {
    const QByteArray rest = raw->readAll();
    if (file.write(rest) != rest.size()) co_return unexpected(DownloadFailure{Kind::file, file.errorString()});
  }
  if (!file.flush()) co_return unexpected(DownloadFailure{Kind::file, file.errorString()});
  file.close();
  if (incomplete(raw)) co_return unexpected(DownloadFailure{Kind::transport, raw->errorString()});
  HttpResponse response;
  response.status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  for (const auto& pair : raw->rawHeaderPairs()) response.headers.append(pair);
  co_return response;
}

}  // namespace tremvalo::net

