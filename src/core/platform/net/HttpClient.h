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
// redirect from https to http. A 2xx reply that Qt could not read to its
// end (a body it refused to decompress, for one) is a transport error,
// never an answer.
//
// A streamed request (openStream) hands over the reply as it arrives: its
// head (status and headers) once, then each piece of the body as the
// network delivers it, then the end. A piece is at most 1 MiB, and what
// has arrived beyond it waits for a later turn of the event loop, so a
// server that sends faster than it is read cannot keep the loop from its
// timers, input and painting (Qt then holds the rest: its read buffer
// limit does not hold a fast server back). It has three limits: the wait for the
// head, the wait for further data (any pause between two pieces) and the
// whole exchange. Destroying the stream, or abort(), ends the exchange and
// reports nothing more.
//
// Main thread: the client and its manager live on the thread that made
// them and every request is awaited there.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include "core/platform/async/Cancellation.h"
#include "core/platform/base/Expected.h"

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace tremvalo::net {

using Headers = QList<QPair<QByteArray, QByteArray>>;

struct HttpRequest {
  QByteArray method = "GET";
  QUrl url;
  Headers headers;
  QByteArray body;
  std::chrono::milliseconds timeout{60000};
  // False: a redirect is the answer (its status and Location), for callers
  // that check every address they go to.
  bool followRedirects = true;
  // send(): the most body bytes the reply may have; a larger one (as
  // announced or as it arrives) ends the request with a transport error.
  // Replies of any size go through download() to a file.
  int64_t maxBodyBytes = int64_t(64) << 20;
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
  // A stream's request had reached the server (it was sent) before the
  // exchange broke off: a server that then stays silent is busy, not gone.
  bool requestSent = false;
};

struct StreamLimits {
  std::chrono::milliseconds head{60000};
  std::chrono::milliseconds idle{900000};
  std::chrono::milliseconds total{7200000};
};

class HttpStream : public QObject {
  Q_OBJECT

 public:
  struct Callbacks {
    std::function<void(int status, const Headers& headers)> onHead;
    std::function<void(const QByteArray& chunk)> onChunk;
    // Once, at the end: none after the whole body, else why it broke off.
    std::function<void(std::optional<TransportError> error)> onFinished;
  };

  ~HttpStream() override;
  // Ends the exchange; no callback runs afterwards.
  void abort();

 private:
  friend class HttpClient;
  HttpStream(QNetworkReply* reply, StreamLimits limits, Callbacks callbacks);
  void deliverHead();
  // Hands on at most a slice of what has arrived, the rest in later turns;
  // after the body's end, ends the exchange once nothing is left.
  void readSlice();
  static constexpr qint64 kSliceBytes = qint64(1) << 20;
  void finish(std::optional<TransportError> error);

  // Gone with the client's network manager, which deletes its replies: a
  // stream may outlive the client at the program's end.
  QPointer<QNetworkReply> reply_;
  StreamLimits limits_;
  Callbacks callbacks_;
  QTimer* headTimer_;
  QTimer* totalTimer_;
  QTimer* sliceTimer_;
  bool headDelivered_ = false;
  bool requestSent_ = false;
  bool done_ = false;
  bool bodyEnded_ = false;  // the reply finished; its last slices may be still to hand over
  std::optional<QString> limitHit_;
};

// A streamed download: the body goes to a file as it arrives instead of
// into memory.
struct DownloadOptions {
  // The body may not exceed this; an announced larger length ends the
  // request before any of it is read. 0: no bound.
  int64_t maxBytes = 0;
  // (received, expected) after each piece; expected is -1 when the server
  // sent no length. Called on the client's thread.
  std::function<void(int64_t, int64_t)> onProgress;
  // Ends the request with a transport error when cancelled.
  CancellationToken cancel;
};

struct DownloadFailure {
  enum class Kind { transport, tooLarge, cancelled, file } kind = Kind::transport;
  QString message;
  int64_t announcedBytes = -1;  // tooLarge: the Content-Length, when one came
};

class HttpClient : public QObject {
  Q_OBJECT

 public:
  // The main thread's client.
  static HttpClient& shared();

  explicit HttpClient(QObject* parent = nullptr);
  ~HttpClient() override;

  QCoro::Task<Expected<HttpResponse, TransportError>> send(HttpRequest request);
  // Starts a streamed request; request.timeout is not used (see limits).
  std::unique_ptr<HttpStream> openStream(const HttpRequest& request, StreamLimits limits,
                                         HttpStream::Callbacks callbacks);
  // The response without its body, which was written to `path` (in the
  // text form of QtFileName.h; created or truncated, whatever the status).
  // On failure the file may hold a part.
  QCoro::Task<Expected<HttpResponse, DownloadFailure>> download(HttpRequest request, QString path,
                                                               DownloadOptions options);

  // Text of a transport error that ended at the time limit.
  static QString timeoutMessage(std::chrono::milliseconds limit);
  // The limit a timeoutMessage names; none for any other text.
  static std::optional<std::chrono::milliseconds> timedOutAfter(const QString& message);

 private:
  QNetworkAccessManager* network_;
};

}  // namespace tremvalo::net
