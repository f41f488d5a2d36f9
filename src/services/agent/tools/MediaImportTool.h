#pragma once
// "import_media": one new library item from a local file or folder, base64
// bytes, a solid-colour matte or an https address. A single file or an
// address answers at once with a placeholder whose status is downloading
// while the copy or download runs; the caller polls get_media. A folder,
// bytes and a matte are in the library when the call returns.
//
// Addresses are fetched only from the public internet: the host's
// addresses (and every redirect's) must not be loopback, private,
// link-local or multicast, and a body is taken only when it reads as the
// media its type names, up to kMaxDownloadBytes. A folder brings in its
// media files only, never its notes as documents. A file is copied only
// when it reads as the media its extension names, a path inside the open
// package that leads out of it through a link is refused, and nothing is
// written through a media folder that is a link.
#include <functional>
#include <optional>
#include <string>

#include <QPointer>
#include <qcoro/qcorotask.h>

#include "core/platform/json/Json.h"
#include "services/agent/tools/ToolResult.h"

class QHostAddress;

namespace tremvalo {

class EditorViewModel;

namespace MediaImportTool {

inline constexpr int64_t kMaxBase64Bytes = 15728640;
inline constexpr int64_t kMaxDownloadBytes = 5368709120;

QCoro::Task<ToolResult> importMedia(QPointer<EditorViewModel> editor, Json args);
// The extension a media type is saved with; none for a type not taken.
std::optional<std::string> fileExtension(const std::string& mimeType);

// Whether an import may fetch from the address: not this machine, not a
// private, shared, link-local, reserved or multicast network, also when an
// IPv6 form carries such an IPv4 address.
bool isPublicAddress(const QHostAddress& address);

// Tests serve media from 127.0.0.1 and widen what may be fetched; none
// restores the public-internet check.
void setAddressCheckForTesting(std::function<bool(const QHostAddress&)> check);

}  // namespace MediaImportTool
}  // namespace tremvalo
