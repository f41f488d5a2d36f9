#pragma once
// Whether a file reads as the kind of media it is listed as (a movie or sound
// whose first frame decodes, a still image, a Lottie animation).
// Used where a file comes from someone else (a downloaded body, a package's
// external media) before it is taken in. Blocking: run on a worker.
#include <optional>
#include <string>

#include "core/models/ClipType.h"

namespace tremvalo {

// `named`: the name the file goes by where `path` opens it by descriptor
// (/proc/self/fd/N); a .lottie is told by its name.
bool probesAsMedia(const std::string& path, ClipType type, const std::string& named = {});

// The kind the file reads as, where `listed` is the kind its name gives: a
// movie container holding only sound (a voice message, a browser's
// recording) reads as sound. None when it reads as neither.
std::optional<ClipType> probedMediaKind(const std::string& path, ClipType listed, const std::string& named = {});

}  // namespace tremvalo
