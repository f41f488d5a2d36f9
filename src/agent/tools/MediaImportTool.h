#pragma once
// "import_media": one new library item from a local file or folder, base64
// bytes, a solid-colour matte or an https address. A single file or an
// address answers at once with a placeholder whose status is downloading
// while the copy or download runs; the caller polls get_media. A folder,
// bytes and a matte are in the library when the call returns.
#include <optional>
#include <string>

#include <QPointer>
#include <qcoro/qcorotask.h>

#include "agent/tools/ToolResult.h"
#include "platform/json/Json.h"

namespace tremvalo {

class EditorViewModel;

namespace MediaImportTool {

inline constexpr int64_t kMaxBase64Bytes = 15728640;
inline constexpr int64_t kMaxDownloadBytes = 5368709120;

QCoro::Task<ToolResult> importMedia(QPointer<EditorViewModel> editor, Json args);
// The extension a media type is saved with; none for a type not taken.
std::optional<std::string> fileExtension(const std::string& mimeType);

}  // namespace MediaImportTool
}  // namespace tremvalo
