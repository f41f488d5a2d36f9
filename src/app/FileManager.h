#pragma once
// Showing a file or folder in the desktop's file manager: the
// org.freedesktop.FileManager1 service selects it; without one the
// folder around it is opened. Failures are ignored.
#include <QString>

namespace tremvalo::FileManager {

void reveal(const QString& path);

}  // namespace tremvalo::FileManager
