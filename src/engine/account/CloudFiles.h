#pragma once
// Where media made by the cloud lands: one folder per kind ("TremvaloGenerated",
// "TremvaloThumbnails", "TremvaloOverlays", "TremvaloVoiceover") inside the
// per-user staging folder of the media library, beside the program's data,
// so imported results stay online after a reboot. The folders are 0700 and
// never links; every file is created new (never over an existing one or
// through a link).
#include <QByteArray>
#include <QString>

#include "core/platform/base/Expected.h"

namespace tremvalo::CloudFiles {

// The folder, created when missing; the failure's text otherwise.
Expected<QString, QString> folder(const QString& name);
// "<stem>-<8 hex>.<ext>" inside the folder, created exclusively with the
// bytes; the file's path, or the failure's text.
Expected<QString, QString> write(const QString& folderName, const QString& stem, const QString& extension,
                                 const QByteArray& bytes);
// The same name made and created empty (for a download to fill).
Expected<QString, QString> reserve(const QString& folderName, const QString& stem, const QString& extension);

}  // namespace tremvalo::CloudFiles
