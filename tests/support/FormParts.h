#pragma once
// The parts of a multipart/form-data request as a server reads them: by
// name, with the file name when one was given. Parts that do not parse
// are left out, so a malformed form shows up as missing fields.
#include <QByteArray>
#include <QMap>

#include "support/BackendStub.h"

namespace tremvalo::testsupport {

struct FormPart {
  QByteArray filename;
  QByteArray contentType;
  QByteArray data;
};

inline QMap<QByteArray, FormPart> formParts(const StubRequest& request) {
  QMap<QByteArray, FormPart> out;
  const QByteArray type = request.headers.value("content-type");
  const qsizetype at = type.indexOf("boundary=");
  if (!type.startsWith("multipart/form-data") || at < 0) return out;
  const QByteArray delimiter = "--" + type.mid(at + 9);
  const QByteArray& body = request.body;
  qsizetype pos = body.indexOf(delimiter);
  while (pos >= 0) {
    pos += delimiter.size();
    if (body.mid(pos, 2) == "--") break;  // the closing line
    pos += 2;                             // CRLF after the delimiter
    const qsizetype headEnd = body.indexOf("\r\n\r\n", pos);
    const qsizetype next = body.indexOf("\r\n" + delimiter, pos);
    if (headEnd < 0 || next < 0 || headEnd > next) break;
    FormPart part;
    QByteArray name;
    for (const QByteArray& line : body.mid(pos, headEnd - pos).split('\n')) {
      const QByteArray l = line.trimmed();
      if (l.toLower().startsWith("content-type:")) part.contentType = l.mid(13).trimmed();
      if (!l.toLower().startsWith("content-disposition:")) continue;
      for (const QByteArray& item : l.split(';')) {
        const QByteArray t = item.trimmed();
        if (t.startsWith("name=\"")) name = t.mid(6, t.size() - 7);
        if (t.startsWith("filename=\"")) part.filename = t.mid(10, t.size() - 11);
      }
    }
    part.data = body.mid(headEnd + 4, next - headEnd - 4);
    if (!name.isEmpty()) out.insert(name, part);
    pos = next + 2;
  }
  return out;
}

}  // namespace tremvalo::testsupport
