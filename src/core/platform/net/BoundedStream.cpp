#include "core/platform/net/BoundedStream.h"

#include <QTimer>
#include <algorithm>

namespace tremvalo::net {

namespace {

QString seconds(std::chrono::milliseconds d) { return QString::number(double(d.count()) / 1000.0); }

}  // namespace

QString BoundedStream::lineTooLongMessage(int64_t maxLineBytes) {
  return QStringLiteral("A line of the reply is longer than %1 bytes.").arg(maxLineBytes);
}

QString BoundedStream::silenceMessage(std::chrono::milliseconds silence) {
  return QStringLiteral("The reply sent nothing for %1 s.").arg(seconds(silence));
}

QString BoundedStream::slowMessage(const StreamBounds& bounds) {
  return QStringLiteral("The reply sent fewer than %1 bytes in %2 s.")
      .arg(bounds.minBytesPerWindow)
      .arg(seconds(bounds.slowWindow));
}

std::unique_ptr<BoundedStream> BoundedStream::open(HttpClient& client, const HttpRequest& request, StreamBounds bounds,
                                                   Callbacks callbacks) {
  std::unique_ptr<BoundedStream> stream(new BoundedStream(bounds, std::move(callbacks)));
  BoundedStream* self = stream.get();
  HttpStream::Callbacks http;
  http.onHead = [self](int status, const Headers& headers) { self->head(status, headers); };
  http.onChunk = [self](const QByteArray& bytes) { self->piece(bytes); };
  http.onFinished = [self](std::optional<TransportError> error) { self->transportEnded(std::move(error)); };
  stream->http_ = client.openStream(request, bounds.transport, std::move(http));
  return stream;
}

BoundedStream::BoundedStream(StreamBounds bounds, Callbacks callbacks)
    : bounds_(bounds), callbacks_(std::move(callbacks)), lines_(bounds.maxLineBytes), silenceTimer_(new QTimer(this)),
      slowTimer_(new QTimer(this)) {
  silenceTimer_->setSingleShot(true);
  connect(silenceTimer_, &QTimer::timeout, this, [this] {
    if (outcome_.refused) {
      outcome_.refusedBodyCut = true;
      return end(std::nullopt);
    }
    end(BoundedStreamError{BoundedStreamError::Kind::silent, silenceMessage(bounds_.silence)});
  });
  connect(slowTimer_, &QTimer::timeout, this, [this] {
    if (windowBytes_ >= bounds_.minBytesPerWindow) {
      windowBytes_ = 0;
      return;
    }
    // Nothing at all is silence, which says so when it is watched.
    if (windowBytes_ == 0 && bounds_.silence.count() > 0) return;
    if (outcome_.refused) {
      outcome_.refusedBodyCut = true;
      return end(std::nullopt);
    }
    end(BoundedStreamError{BoundedStreamError::Kind::slow, slowMessage(bounds_)});
  });
}

BoundedStream::~BoundedStream() { abort(); }

void BoundedStream::abort() {
  done_ = true;
  silenceTimer_->stop();
  slowTimer_->stop();
  if (http_) {
    // Later: this may run inside the transport's own delivery.
    http_->abort();
    http_.release()->deleteLater();
  }
}

void BoundedStream::alive() { progressed(); }

void BoundedStream::progressed() {
  if (!done_ && bounds_.silence.count() > 0) silenceTimer_->start(bounds_.silence);
}

void BoundedStream::head(int status, const Headers& headers) {
  if (done_ || headSeen_) return;
  headSeen_ = true;
  outcome_.status = status;
  outcome_.refused = callbacks_.accept ? !callbacks_.accept(status, headers) : status >= 400;
  progressed();
  if (bounds_.slowWindow.count() > 0) slowTimer_->start(bounds_.slowWindow);
}

void BoundedStream::piece(const QByteArray& bytes) {
  if (done_) return;
  windowBytes_ += bytes.size();
  if (outcome_.refused) {
    const int64_t room = bounds_.maxRefusedBodyBytes - outcome_.refusedBody.size();
    outcome_.refusedBody.append(bytes.constData(), qsizetype(std::min<int64_t>(room, bytes.size())));
    progressed();
    if (bytes.size() > room) {
      outcome_.refusedBodyCut = true;
      end(std::nullopt);
    }
    return;
  }
  if (!callbacks_.onLine) {
    progressed();
    if (callbacks_.onPiece) callbacks_.onPiece(bytes);
    return;
  }
  const bool fits = lines_.feed(std::string_view(bytes.constData(), size_t(bytes.size())), [this](std::string_view line) {
    if (bounds_.linesAreAlive) progressed();
    if (!done_) callbacks_.onLine(line);
  });
  if (!fits && !done_)
    end(BoundedStreamError{BoundedStreamError::Kind::lineTooLong, lineTooLongMessage(bounds_.maxLineBytes)});
}

void BoundedStream::transportEnded(std::optional<TransportError> error) {
  if (done_) return;
  if (error) return end(BoundedStreamError{BoundedStreamError::Kind::transport, error->message, error->requestSent});
  if (!outcome_.refused && callbacks_.onLine)
    lines_.finish([this](std::string_view line) {
      if (!done_) callbacks_.onLine(line);
    });
  end(std::nullopt);
}

void BoundedStream::end(std::optional<BoundedStreamError> error) {
  if (done_) return;
  auto onFinished = std::move(callbacks_.onFinished);
  Outcome outcome = std::move(outcome_);
  outcome.error = std::move(error);
  abort();
  if (onFinished) onFinished(std::move(outcome));
}

}  // namespace tremvalo::net
