#pragma once
// What reaches the library from outside the tab: dropped files and
// dragged tiles, and the clipboard. Work that outlives the call holds the
// session through a QPointer, so nothing lands in a closed project.
// Main thread.
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QUrl>

class QMimeData;

namespace tremvalo {

class EditorViewModel;

namespace MediaTabDrops {

// The file and folder URLs of raw text/uri-list bytes, in order: lines end
// at CRLF or LF, "#" lines are comments, and only local-file URLs count.
std::vector<QUrl> localFileUrls(const QByteArray& uriList);
// The local-file URLs a drag or the clipboard carries.
std::vector<QUrl> localFileUrls(const QMimeData& data);

// Files and folders dropped on the panel: one import of all of them.
void importAll(EditorViewModel& session, std::vector<QUrl> urls, std::optional<std::string> folderId);
// A drop on a folder tile, a grouped section or a breadcrumb chip: each
// file by its own import, else payload text moves the items it names.
// False when the data holds neither.
bool dropInto(EditorViewModel& session, const QMimeData& data, const std::optional<std::string>& folderId);
// Whether a drag onto such a target would be taken.
bool accepts(const QMimeData& data);

// The window's Paste validation: file URLs, PNG or TIFF on the clipboard.
bool clipboardHasImportableMedia(const QMimeData* data);
// Files on the clipboard are imported; otherwise PNG, then TIFF, becomes
// a new image, moved into the folder when there is one.
void handleClipboardPaste(const QMimeData* data, std::optional<std::string> folderId, EditorViewModel& session);

}  // namespace MediaTabDrops

}  // namespace tremvalo
