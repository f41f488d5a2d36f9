#pragma once
// Showing a file or folder in the desktop's file manager: the
// org.freedesktop.FileManager1 service selects it; without one the folder
// around it goes to `xdg-open` (only an existing folder, never the item
// itself). When neither answers (no service, no xdg-open, no such folder,
// or xdg-open finds nothing to open folders with) the user is told so.
// Main thread.
#include <functional>
#include <optional>

#include <QString>

namespace tremvalo::FileManager {

// `path` in the text form of QtFileName.h (a URL's toLocalFile()).
void reveal(const QString& path);

// The folder that holds `path`, as handed to xdg-open (with a final
// slash); none when that is not an existing folder.
std::optional<QString> containingFolder(const QString& path);

// How the user is told that nothing could show `path`: the shell installs
// an alert over the front window (tests record it instead); unset, it is
// only logged.
void setFailureNotice(std::function<void(const QString& path)> notice);

}  // namespace tremvalo::FileManager
