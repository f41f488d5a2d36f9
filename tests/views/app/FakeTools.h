#pragma once
// Shell scripts standing in for desktop tools (gsettings, xdg-open): each
// is written into a private folder put first on PATH for the fixture's
// life, and records its arguments, one run per line, in calls().
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>

namespace tremvalo::testing {

class FakeTools {
 public:
  FakeTools() : savedPath_(qgetenv("PATH")) { qputenv("PATH", dir_.path().toUtf8() + ":" + savedPath_); }
  ~FakeTools() { qputenv("PATH", savedPath_); }

  // `body` runs after the arguments are recorded.
  void add(const QString& name, const QByteArray& body) {
    const QString path = dir_.filePath(name);
    QFile script(path);
    script.open(QIODevice::WriteOnly);
    script.write("#!/bin/sh\necho \"$@\" >> '" + callsPath(name).toUtf8() + "'\n" + body + "\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }

  QStringList calls(const QString& name) const {
    QFile file(callsPath(name));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
  }

  // Only the fakes are found on PATH from now on.
  void hideOthers() { qputenv("PATH", dir_.path().toUtf8()); }

  QString folder() const { return dir_.path(); }

 private:
  QString callsPath(const QString& name) const { return dir_.filePath(name + ".calls"); }

  QTemporaryDir dir_;
  QByteArray savedPath_;
};

}  // namespace tremvalo::testing
