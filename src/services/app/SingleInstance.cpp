/*
 * Carries URLs from a second start to the running instance over a local socket. A starting program
 * tries handOver() first and calls listen() only when that returns false. On the wire each URL is
 * one encoded line, and closing the connection marks the end of the message. accept() therefore
 * collects bytes until the disconnect and then emits handedOver once.
 */
#include "services/app/SingleInstance.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLocalSocket>

namespace tremvalo {

namespace {

// A folder only this user may enter.
bool privateFolder(const QString& path) {
  QDir().mkpath(path);
  const QByteArray native = QFile::encodeName(path);
  struct stat info;
  // lstat does not follow links, so a symbolic link under this name is refused even when it leads
  // to a folder of this user. Type and owner are checked before chmod touches the path.
  if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) return false;
  return ::chmod(native.constData(), 0700) == 0;
}

}  // namespace

QString SingleInstance::runtimeFolder() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  QString folder = runtime.isEmpty() ? QString() : runtime + QStringLiteral("/tremvalo-studio");
  if (folder.isEmpty() || !privateFolder(folder)) {
    folder = QDir::tempPath() + QStringLiteral("/tremvalo-studio-%1").arg(::getuid());
    // Someone else's folder of that name: none at all rather than one
    // another user could write to.
    if (!privateFolder(folder)) return {};
  }
  return folder;
}

QString SingleInstance::defaultSocketPath() {
  const QString folder = runtimeFolder();
  return folder.isEmpty() ? QString() : folder + QStringLiteral("/instance.sock");
}

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent), socketPath_(std::move(socketPath)) {
  // The options must be set before listen() creates the socket.
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  server_.setMaxPendingConnections(8);
  connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::handOver(const QList<QUrl>& urls, int timeoutMs) const {
  if (socketPath_.isEmpty()) return false;
  QLocalSocket socket;
  socket.connectToServer(socketPath_);
  if (!socket.waitForConnected(timeoutMs)) return false;
  QByteArray message;
  for (const QUrl& url : urls) message += url.toEncoded() + '\n';
  // A blank line stands for a start without URLs. The receiver skips blank lines and so emits an
  // empty list.
  if (message.isEmpty()) message = "\n";
  socket.write(message);
  socket.flush();
  socket.waitForBytesWritten(timeoutMs);
  socket.disconnectFromServer();
  if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(timeoutMs);
  return true;
}

// The retry removes the socket path without checking whether anyone still answers there, so a
// handOver() that returned false has to come first.
bool SingleInstance::listen() {
  if (socketPath_.isEmpty()) return false;
  if (server_.listen(socketPath_)) return true;
  // A socket left behind by a program that ended without cleaning up.
  QLocalServer::removeServer(socketPath_);
  return server_.listen(socketPath_);
}

void SingleInstance::accept() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    // Shared by both lambdas below, so it lives as long as either connection does.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QLocalSocket::readyRead, this, [socket, buffer] {
      buffer->append(socket->readAll());
      if (buffer->size() > kMaxMessageBytes) socket->abort();
    });
    connect(socket, &QLocalSocket::disconnected, this, [this, socket, buffer] {
      // Picks up bytes that arrived together with the disconnect. An aborted, oversized message
      // also ends here and is dropped by the size check.
      buffer->append(socket->readAll());
      socket->deleteLater();
      if (buffer->size() > kMaxMessageBytes) return;
      QList<QUrl> urls;
      for (const QByteArray& line : buffer->split('\n'))
        if (!line.trimmed().isEmpty()) urls.append(QUrl::fromEncoded(line.trimmed(), QUrl::StrictMode));
      emit handedOver(urls);
    });
  }
}

}  // namespace tremvalo
