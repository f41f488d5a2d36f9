/*
 * Converts clip kinds to and from their stored names and decides from a file extension which kind
 * a file has. Names are read back by running toString over kAllClipTypes, so its switch is the one
 * place they are spelled. Extensions come from a single table that serves both the lookup and the
 * list of importable ones, so a new row reaches both.
 */
#include "core/models/ClipType.h"

#include "core/models/MediaFileKind.h"

namespace tremvalo {

std::string_view toString(ClipType t) {
  switch (t) {
    case ClipType::video: return "video";
    case ClipType::audio: return "audio";
    case ClipType::image: return "image";
    case ClipType::text: return "text";
    case ClipType::lottie: return "lottie";
    case ClipType::sequence: return "sequence";
  }
  // Only a value outside the enumerators gets here; it is written as video.
  return "video";
}

std::optional<ClipType> clipTypeFromString(std::string_view s) {
  for (ClipType t : kAllClipTypes)
    if (toString(t) == s) return t;
  return std::nullopt;
}

namespace {

struct ExtensionRow {
  std::string_view ext;
  ClipType type;
};

// What FFmpeg and the image readers read well here. A GIF is listed as an
// image; clipTypeOfFile() takes an animated one for a video. A movie
// container may hold sound alone: the import probes say so.
constexpr ExtensionRow kExtensionRows[] = {
    {"mov", ClipType::video},   {"mp4", ClipType::video},    {"m4v", ClipType::video},
    {"mkv", ClipType::video},   {"webm", ClipType::video},   {"avi", ClipType::video},
    {"mpg", ClipType::video},   {"mpeg", ClipType::video},   {"ts", ClipType::video},
    {"m2ts", ClipType::video},  {"mts", ClipType::video},    {"ogv", ClipType::video},
    {"dv", ClipType::video},    {"mxf", ClipType::video},
    {"mp3", ClipType::audio},   {"wav", ClipType::audio},    {"aac", ClipType::audio},
    {"m4a", ClipType::audio},   {"aiff", ClipType::audio},   {"aif", ClipType::audio},
    {"aifc", ClipType::audio},  {"flac", ClipType::audio},   {"ogg", ClipType::audio},
    {"opus", ClipType::audio},  {"png", ClipType::image},    {"jpg", ClipType::image},
    {"jpeg", ClipType::image},  {"tiff", ClipType::image},   {"heic", ClipType::image},
    {"webp", ClipType::image},  {"gif", ClipType::image},    {"json", ClipType::lottie},
    {"lottie", ClipType::lottie}};

}  // namespace

std::optional<ClipType> clipTypeFromFileExtension(std::string_view e) {
  // The match is exact: "mp4" gives video, while "MP4" and ".mp4" give none. Text and sequence
  // have no row, so no extension yields them.
  for (const auto& r : kExtensionRows)
    if (r.ext == e) return r.type;
  return std::nullopt;
}

std::vector<std::string_view> importableFileExtensions() {
  std::vector<std::string_view> out;
  // The views point at string literals, so they stay valid after the call.
  for (const auto& r : kExtensionRows) out.push_back(r.ext);
  return out;
}

}  // namespace tremvalo
