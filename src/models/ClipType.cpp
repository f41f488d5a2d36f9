/*
 * Maps clip types to their text names and back, and file extensions to clip types. The switch in
 * toString is the only table of names; clipTypeFromString searches it, so the two directions
 * cannot drift apart.
 */
#include "models/ClipType.h"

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
  // Reached only for a value that matches no case above, such as one cast from an integer.
  return "video";
}

std::optional<ClipType> clipTypeFromString(std::string_view s) {
  for (ClipType t : kAllClipTypes)
    if (toString(t) == s) return t;
  return std::nullopt;
}

// The match is exact: "mp4" gives video, while "MP4" and ".mp4" give none, so the caller strips
// the dot and lowers the case first. No extension leads to text or sequence.
std::optional<ClipType> clipTypeFromFileExtension(std::string_view e) {
  struct Row { std::string_view ext; ClipType type; };
  static constexpr Row rows[] = {
      {"mov", ClipType::video},  {"mp4", ClipType::video},   {"m4v", ClipType::video},
      {"mp3", ClipType::audio},  {"wav", ClipType::audio},   {"aac", ClipType::audio},
      {"m4a", ClipType::audio},  {"aiff", ClipType::audio},  {"aif", ClipType::audio},
      {"aifc", ClipType::audio}, {"flac", ClipType::audio},  {"png", ClipType::image},
      {"jpg", ClipType::image},  {"jpeg", ClipType::image},  {"tiff", ClipType::image},
      {"heic", ClipType::image}, {"webp", ClipType::image},  {"json", ClipType::lottie},
      {"lottie", ClipType::lottie}};
  for (const auto& r : rows)
    if (r.ext == e) return r.type;
  return std::nullopt;
}

}  // namespace tremvalo
