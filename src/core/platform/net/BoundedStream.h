#pragma once
// A streamed reply read within bounds, so that a broken or hostile server
// can neither fill memory nor hold a request open for hours: a line of the
// body may not exceed a length, a refused reply's body is kept up to a
// length and the rest is never read, the stream ends when no line (or, for
// a body read as pieces, no data) has come for a while, and when it
// delivers too few bytes over a window. The transport's own limits (the
// wait for the head, a stall, the whole exchange) apply as well.
//
// The body of an accepted reply is handed over line by line (a line ends
// at CR LF, LF or CR, also when a terminator or a line is split between
// two pieces) or, without a line handler, piece by piece. Each piece is at
// most 1 MiB and the pieces come a turn of the event loop apart, so the
// work done on them in one turn stays small however fast the server sends.
//
// Main thread, as HttpClient.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include <QByteArray>
#include <QObject>
#include <QString>

#include "core/platform/net/HttpClient.h"
#include "core/platform/net/LineSplitter.h"

class QTimer;

namespace tremvalo::net {

struct StreamBounds {
  StreamLimits transport;
  // The longest line of an accepted body; 0: none.
  int64_t maxLineBytes = int64_t(4) << 20;
  // What is kept of a refused reply's body.
  int64_t maxRefusedBodyBytes = int64_t(4) << 20;
  // The longest wait after the head for the next line (or piece); 0: none.
  std::chrono::milliseconds silence{60000};
  // Over every window this long after the head at least minBytesPerWindow
  // bytes must arrive; a zero window: no such bound.
  std::chrono::milliseconds slowWindow{60000};
  int64_t minBytesPerWindow = 60;
  // Whether each line counts as a sign of life for the silence wait; when
  // not, the owner calls alive() at each event it reads, so that comments
  // sent to keep a connection open do not keep a silent reply waiting.
  bool linesAreAlive = true;
};

struct BoundedStreamError {
  enum class Kind { transport, lineTooLong, silent, slow };
  Kind kind = Kind::transport;
  QString message;
  // transport: the request had reached the server (TransportError's).
  bool requestSent = false;
};

class BoundedStream : public QObject {
  Q_OBJECT

 public:
  struct Outcome {
    int status = 0;
    // The head was refused: its body, up to the bound, is below.
    bool refused = false;
    QByteArray refusedBody;
    // The refused body was longer than the bound, or stalled within the
    // waits: the rest was not read, and what came is the refusal.
    bool refusedBodyCut = false;
    std::optional<BoundedStreamError> error;
  };
  struct Callbacks {
    // The head: true when the body is the answer, false when it is a
    // refusal to gather. Without it every status of 400 and above refuses.
    std::function<bool(int status, const Headers& headers)> accept;
    // Each line of an accepted body.
    std::function<void(std::string_view line)> onLine;
    // Without onLine: each piece of an accepted body.
    std::function<void(const QByteArray& piece)> onPiece;
    // Once, at the end (not after abort()). The stream may be released
    // here, to be deleted later, never deleted at once.
    std::function<void(Outcome outcome)> onFinished;
  };

  static std::unique_ptr<BoundedStream> open(HttpClient& client, const HttpRequest& request, StreamBounds bounds,
                                             Callbacks callbacks);
  ~BoundedStream() override;
  // Ends the exchange; no callback runs afterwards.
  void abort();
  // A sign of life: the silence wait starts again (see linesAreAlive).
  void alive();

  static QString lineTooLongMessage(int64_t maxLineBytes);
  static QString silenceMessage(std::chrono::milliseconds silence);
  static QString slowMessage(const StreamBounds& bounds);

 private:
  BoundedStream(StreamBounds bounds, Callbacks callbacks);
  void head(int status, const Headers& headers);
  void piece(const QByteArray& bytes);
  void transportEnded(std::optional<TransportError> error);
  void end(std::optional<BoundedStreamError> error);
  void progressed();

  StreamBounds bounds_;
  Callbacks callbacks_;
  std::unique_ptr<HttpStream> http_;
  LineSplitter lines_;
  Outcome outcome_;
  QTimer* silenceTimer_;
  QTimer* slowTimer_;
  int64_t windowBytes_ = 0;
  bool headSeen_ = false;
  bool done_ = false;
};

}  // namespace tremvalo::net
