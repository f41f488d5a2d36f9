#pragma once
// The kind a file on disk is imported as. Blocking: it may read the file.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/models/ClipType.h"

namespace tremvalo {

// The kind of the file's extension (lower-cased here), except that a GIF
// of more than one frame is a video; a one-frame or unreadable GIF stays an
// image. None when the extension is not importable.
std::optional<ClipType> clipTypeOfFile(const std::string& path);

// Every extension clipTypeFromFileExtension knows (a GIF there is an
// image), lower-case, without the dot; what the import dialog offers.
// Defined beside that table, in ClipType.cpp.
std::vector<std::string_view> importableFileExtensions();

}  // namespace tremvalo
