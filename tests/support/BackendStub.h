#pragma once
// A cloud backend stand-in on 127.0.0.1 for the clients' tests and the
// backend-stub program: HTTP/1.1 with keep-alive (or HTTPS with a given
// certificate and key), answers scripted per method and path (status,
// body, content type, a delay, a body cut short of its Content-Length, a
// dropped connection, a redirect, a body in timed pieces or a flood of
// one, an announced length of its own), and every request recorded.
// Unscripted paths get the fallback reply: 404 {"detail": "no such
// endpoint"} unless a test sets another.
#include <cstdint>

#include <QByteArray>
#include <QMap>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest/QTest>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tremvalo::testsupport {

struct StubReply {
  int status = 200;
  QByteArray body = "{}";
  int delayMs = 0;
  bool cutShort = false;       // announces more bytes than it sends, then closes
  bool dropConnection = false;  // closes without answering
  QByteArray location;         // with a 3xx status: where to go
  QByteArray contentType = "application/json";
  // When set, the body goes out with chunked transfer encoding instead:
  // each piece after its delay (ms, counted from the previous piece).
  std::vector<std::pair<int, QByteArray>> chunks;
  enum class ChunkEnd { finish, cut, hang };
  ChunkEnd chunkEnd = ChunkEnd::finish;  // cut: close mid-body; hang: stay silent
  // When set, the body is this piece repeated to floodBytes (with that
  // Content-Length), written as the connection drains and never held whole,
  // after floodHead (not counted in floodBytes).
  QByteArray floodPiece;
  int64_t floodBytes = 0;
  QByteArray floodHead;
  // When set, the Content-Length announced instead of the body's own; the
  // connection closes after the body.
  int64_t contentLength = -1;
};

struct StubTls {
  QSslCertificate certificate;
  QSslKey key;
};

struct StubRequest {
  QByteArray method;
  QByteArray target;  // path and query as sent
  QByteArray path;    // without the query
  QMap<QByteArray, QByteArray> headers;  // names lower-cased
  QByteArray body;
};

class BackendStub : public QObject {
 public:
  // Plain HTTP on a free port, or HTTPS; `port` 0 picks a free one.
  explicit BackendStub(std::optional<StubTls> tls = std::nullopt, quint16 port = 0) : tls_(tls.has_value()) {
    if (tls) {
      auto secure = std::make_unique<QSslServer>();
      QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
      configuration.setLocalCertificate(tls->certificate);
      configuration.setPrivateKey(tls->key);
      configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
      secure->setSslConfiguration(configuration);
      server_ = std::move(secure);
    } else {
      server_ = std::make_unique<QTcpServer>();
    }
    server_->listen(QHostAddress::LocalHost, port);
    // A TLS connection is pending only once its handshake is done.
    auto accept = [this] {
      while (QTcpSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
          buffers_.remove(socket);
          socket->deleteLater();
        });
      }
    };
    connect(server_.get(), &QTcpServer::newConnection, this, accept);
    connect(server_.get(), &QTcpServer::pendingConnectionAvailable, this, accept);
  }

  // The connections go first: their signals reach this stub's members.
  ~BackendStub() override {
    for (QTcpSocket* socket : server_->findChildren<QTcpSocket*>()) socket->disconnect(this);
    server_.reset();
  }

  bool isListening() const { return server_->isListening(); }
  QString baseURL() const {
    return QStringLiteral("%1://127.0.0.1:%2").arg(tls_ ? "https" : "http").arg(server_->serverPort());
  }
  QString url(const QString& path) const { return baseURL() + path; }
  quint16 port() const { return server_->serverPort(); }

  void on(const QByteArray& method, const QByteArray& path, StubReply reply) { script_[method + ' ' + path] = {reply}; }
  // Answers in turn; the last one repeats.
  void onInTurn(const QByteArray& method, const QByteArray& path, std::vector<StubReply> replies) {
    script_[method + ' ' + path] = std::move(replies);
  }
  // Called with each request as it is recorded.
  void setObserver(std::function<void(const StubRequest&)> observer) { observer_ = std::move(observer); }
  // What every unscripted method and path gets.
  void setFallback(StubReply reply) { fallback_ = std::move(reply); }

  const std::vector<StubRequest>& requests() const { return requests_; }
  size_t count(const QByteArray& method, const QByteArray& path) const {
    size_t n = 0;
    for (const StubRequest& r : requests_) n += r.method == method && r.path == path;
    return n;
  }
  // The bytes of every flood handed to a connection so far.
  int64_t floodedBytes() const { return flooded_; }
  bool waitForRequests(size_t count, int timeoutMs = 5000) {
    return QTest::qWaitFor([&] { return requests_.size() >= count; }, timeoutMs);
  }

 private:
  void read(QTcpSocket* socket) {
    buffers_[socket] += socket->readAll();
    for (;;) {
      // An answer that closes the connection drops its buffer at once.
      const auto entry = buffers_.find(socket);
      if (entry == buffers_.end()) return;
      QByteArray& buffer = *entry;
      const qsizetype end = buffer.indexOf("\r\n\r\n");
      if (end < 0) return;
      StubRequest request;
      const QList<QByteArray> lines = buffer.left(end).split('\n');
      const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
      request.method = first.value(0);
      request.target = first.value(1);
      request.path = request.target.left(request.target.indexOf('?') < 0 ? request.target.size()
                                                                          : request.target.indexOf('?'));
      for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
          request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
      }
      const qsizetype length = request.headers.value("content-length", "0").toLongLong();
      if (buffer.size() - end - 4 < length) return;
      request.body = buffer.mid(end + 4, length);
      buffer.remove(0, end + 4 + length);
      requests_.push_back(request);
      if (observer_) observer_(request);
      answer(socket, replyFor(request));
    }
  }

  StubReply replyFor(const StubRequest& request) {
    auto it = script_.find(request.method + ' ' + request.path);
    if (it == script_.end() || it->empty()) return fallback_;
    StubReply reply = it->front();
    if (it->size() > 1) it->erase(it->begin());
    return reply;
  }

  void answerInChunks(QTcpSocket* socket, StubReply reply) {
    QPointer<QTcpSocket> guard(socket);
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " Stub\r\nContent-Type: " + reply.contentType +
                      "\r\nTransfer-Encoding: chunked\r\n\r\n";
    socket->write(head);
    socket->flush();
    int at = 0;
    for (const auto& [delay, bytes] : reply.chunks) {
      at += delay;
      QTimer::singleShot(at, this, [guard, bytes = bytes] {
        // An empty piece is a pause: its zero size would end the body.
        if (!guard || bytes.isEmpty()) return;
        guard->write(QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n");
        guard->flush();
      });
    }
    QTimer::singleShot(at, this, [guard, end = reply.chunkEnd] {
      if (!guard) return;
      if (end == StubReply::ChunkEnd::finish) guard->write("0\r\n\r\n");
      guard->flush();
      if (end == StubReply::ChunkEnd::cut) guard->abort();
    });
  }

  void answerWithFlood(QTcpSocket* socket, const StubReply& reply) {
    socket->write("HTTP/1.1 " + QByteArray::number(reply.status) + " Stub\r\nContent-Type: " + reply.contentType +
                  "\r\nContent-Length: " + QByteArray::number(reply.floodHead.size() + reply.floodBytes) +
                  "\r\n\r\n" + reply.floodHead);
    QByteArray block;
    while (block.size() < 64 * 1024) block += reply.floodPiece;
    auto left = std::make_shared<int64_t>(reply.floodBytes);
    auto pump = [this, socket, block, left] {
      while (*left > 0 && socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < (1 << 20)) {
        const qsizetype n = qsizetype(std::min<int64_t>(*left, block.size()));
        socket->write(block.constData(), n);
        *left -= n;
        flooded_ += n;
      }
    };
    connect(socket, &QTcpSocket::bytesWritten, socket, pump);
    pump();
  }

  void answer(QTcpSocket* socket, StubReply reply) {
    if (reply.floodBytes > 0 && !reply.floodPiece.isEmpty()) return answerWithFlood(socket, reply);
    if (!reply.chunks.empty()) {
      if (reply.delayMs > 0)
        QTimer::singleShot(reply.delayMs, this, [this, guard = QPointer<QTcpSocket>(socket), reply] {
          if (guard) answerInChunks(guard, reply);
        });
      else
        answerInChunks(socket, reply);
      return;
    }
    QPointer<QTcpSocket> guard(socket);
    auto send = [guard, reply] {
      if (!guard) return;
      if (reply.dropConnection) return guard->abort();
      QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " Stub\r\n";
      if (!reply.location.isEmpty()) head += "Location: " + reply.location + "\r\n";
      const qint64 length =
          reply.contentLength >= 0 ? reply.contentLength : reply.body.size() + (reply.cutShort ? 64 : 0);
      head += "Content-Type: " + reply.contentType + "\r\nContent-Length: " + QByteArray::number(length) + "\r\n\r\n";
      guard->write(head + reply.body);
      guard->flush();
      if (reply.cutShort || reply.contentLength >= 0) guard->disconnectFromHost();
    };
    if (reply.delayMs > 0)
      QTimer::singleShot(reply.delayMs, this, send);
    else
      send();
  }

  std::unique_ptr<QTcpServer> server_;
  bool tls_;
  StubReply fallback_{404, R"({"detail": "no such endpoint"})"};
  QMap<QTcpSocket*, QByteArray> buffers_;
  QMap<QByteArray, std::vector<StubReply>> script_;
  std::vector<StubRequest> requests_;
  std::function<void(const StubRequest&)> observer_;
  int64_t flooded_ = 0;
};

}  // namespace tremvalo::testsupport
