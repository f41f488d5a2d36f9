#pragma once
// One running program per user. A second start hands its arguments (the
// URLs it was opened with, such as the sign-in callback) to the running
// instance over a local socket in the user's private runtime folder and
// exits; the running one treats an empty hand-over as a reopen.
//
// Only the same user can reach the socket (a 0700 folder and a socket
// the owner alone may use). Messages are a few URL lines; anything larger
// than 64 KiB is dropped. Main thread.
#include <functional>

#include <QList>
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QUrl>

namespace tremvalo {

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  static constexpr qint64 kMaxMessageBytes = 64 * 1024;

  // The program's folder for what lives while it runs:
  // $XDG_RUNTIME_DIR/tremvalo-studio, else a 0700 folder of this user
  // under the temporary folder; empty when neither can be had safely.
  static QString runtimeFolder();
  // The socket's path in runtimeFolder(); empty (no single instance)
  // without one.
  static QString defaultSocketPath();

  explicit SingleInstance(QString socketPath = defaultSocketPath(), QObject* parent = nullptr);
  ~SingleInstance() override;

  // Sends the URLs to a running instance. False when none answers.
  bool handOver(const QList<QUrl>& urls, int timeoutMs = 2000) const;
  // Starts answering hand-overs; false when the socket cannot be made.
  bool listen();

  const QString& socketPath() const { return socketPath_; }

 signals:
  // URLs from another start; empty when it was started without any.
  void handedOver(const QList<QUrl>& urls);

 private:
  void accept();

  QString socketPath_;
  QLocalServer server_;
};

}  // namespace tremvalo
