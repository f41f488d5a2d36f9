/*
 * Collects each connection's bytes until a whole request is there, records it, sends the
 * configured answer and closes. It runs on the test's own event loop, so a test must let that loop
 * run, as waitForRequests() does.
 */
#pragma once
// A one-file HTTP/1.1 server on 127.0.0.1 for the clients' tests: it
// keeps every request (method, path, headers, body) and answers 200.
#include <QByteArray>
#include <QMap>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest/QTest>
#include <vector>

namespace tremvalo::testing {

struct StubRequest {
  QByteArray method;
  QByteArray path;
  QMap<QByteArray, QByteArray> headers;  // names lower-cased
  QByteArray body;
};

class StubHttpServer : public QObject {
 public:
  StubHttpServer() {
    // Port 0 lets the system pick a free port, which url() and port() then report.
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
      // One signal may stand for several connections, so the queue is drained until it returns
      // null.
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }

  QString url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
  }
  quint16 port() const { return server_.serverPort(); }
  const std::vector<StubRequest>& requests() const { return requests_; }
  void setResponse(QByteArray body, QByteArray contentType = "application/json") {
    response_ = std::move(body);
    contentType_ = std::move(contentType);
  }
  bool waitForRequests(size_t count, int timeoutMs = 5000) {
    return QTest::qWaitFor([&] { return requests_.size() >= count; }, timeoutMs);
  }

 private:
  void read(QTcpSocket* socket) {
    QByteArray& buffer = buffers_[socket];
    // A request may arrive in pieces; each call adds to what came before.
    buffer += socket->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) return;
    StubRequest request;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    // value() gives an empty string for a missing part, so a malformed first line does not index
    // out of range.
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.path = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const qsizetype colon = lines[i].indexOf(':');
      if (colon > 0) request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    // With the header end at 100 and a length of 20, 124 bytes are needed; until then the buffer
    // stays and is parsed anew.
    if (buffer.size() - end - 4 < length) return;
    request.body = buffer.mid(end + 4, length);
    // `buffer` refers into this map, so the body has to be copied out before the entry goes.
    buffers_.remove(socket);
    requests_.push_back(request);
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: " + contentType_ + "\r\nContent-Length: " +
                  QByteArray::number(response_.size()) + "\r\nConnection: close\r\n\r\n" + response_);
    // Closes only after the pending answer has been written.
    socket->disconnectFromHost();
  }

  QTcpServer server_;
  QMap<QTcpSocket*, QByteArray> buffers_;
  std::vector<StubRequest> requests_;
  QByteArray response_ = "{}";
  QByteArray contentType_ = "application/json";
};

}  // namespace tremvalo::testing
