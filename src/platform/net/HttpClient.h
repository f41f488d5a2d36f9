#pragma once
// The program's one HTTP client: Qt's network manager, TLS through Qt's
// OpenSSL backend with certificate verification on, connections kept
// alive between requests to the same host.
//
// A request has a limit on the whole exchange (connecting, sending and
// the entire reply): a timer aborts it when the limit passes. The result
// is the reply {status, headers, body} for every status the server
// answers with, or a transport error carrying Qt's text (no connection,
// TLS refused, a body cut short, the time limit). A request that carries
// an "Authorization" header follows redirects to its own origin only, so
// the token never reaches another host; other requests never follow a
// redirect from https to http.
//
// Main thread: the client and its manager live on the thread that made
// them and every request is awaited there.
#include <chrono>
#include <optional>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include "platform/base/Expected.h"

class QNetworkAccessManager;

namespace tremvalo::net {

using Headers = QList<QPair<QByteArray, QByteArray>>;

struct HttpRequest {
  QByteArray method = "GET";
  QUrl url;
  Headers headers;
  QByteArray body;
  std::chrono::milliseconds timeout{60000};
};

struct HttpResponse {
  int status = 0;
  Headers headers;
  QByteArray body;

  // The first header of that name (case-insensitive); none when absent.
  std::optional<QByteArray> header(const QByteArray& name) const;
};

struct TransportError {
  QString message;
};

class HttpClient : public QObject {
  Q_OBJECT

 public:
  // The main thread's client.
  static HttpClient& shared();

  explicit HttpClient(QObject* parent = nullptr);
  ~HttpClient() override;

  QCoro::Task<Expected<HttpResponse, TransportError>> send(HttpRequest request);

  // Text of a transport error that ended at the time limit.
  static QString timeoutMessage(std::chrono::milliseconds limit);

 private:
  QNetworkAccessManager* network_;
};

}  // namespace tremvalo::net
