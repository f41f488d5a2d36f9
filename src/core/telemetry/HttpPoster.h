#pragma once
// Fire-and-forget HTTPS posts from any thread. Requests run on a worker
// thread that owns its own HTTP client (the program's one client type,
// with its TLS checks and time limit), so a caller never waits and never
// touches Qt networking off its own thread. Failures are dropped: nothing
// here retries or reports.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QThread>
#include <QUrl>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tremvalo {

namespace net {
class HttpClient;
}

class HttpPoster {
 public:
  using Headers = QList<QPair<QByteArray, QByteArray>>;

  HttpPoster();
  ~HttpPoster();
  HttpPoster(const HttpPoster&) = delete;
  HttpPoster& operator=(const HttpPoster&) = delete;

  void post(const QUrl& url, const Headers& headers, const QByteArray& body);
  // Waits until every post handed over so far has finished or `timeout`
  // passed; true when none is left.
  bool drain(std::chrono::milliseconds timeout);

 private:
  void finished();
  // Ends the worker thread; later posts are dropped.
  void stop();
  static void stopAll();

  QThread thread_;
  QObject* context_ = nullptr;              // lives on thread_
  net::HttpClient* client_ = nullptr;  // lives on thread_
  std::mutex mutex_;
  std::condition_variable idle_;
  int inFlight_ = 0;
  bool stopped_ = false;
};

}  // namespace tremvalo
