#pragma once
// The six kinds of media everywhere in the project model.
#include <array>
#include <optional>
#include <string_view>

namespace tremvalo {

enum class ClipType { video, audio, image, text, lottie, sequence };

inline constexpr std::array<ClipType, 6> kAllClipTypes = {
    ClipType::video, ClipType::audio, ClipType::image,
    ClipType::text,  ClipType::lottie, ClipType::sequence};

std::string_view toString(ClipType t);
// Exactly one of the six stored strings (case-sensitive), else none.
std::optional<ClipType> clipTypeFromString(std::string_view s);
// The kind of an importable file extension (already lower-cased), else none.
std::optional<ClipType> clipTypeFromFileExtension(std::string_view ext);
// Audio goes only with audio; every visual kind goes with every visual kind.
inline bool isCompatible(ClipType a, ClipType b) {
  return (a == ClipType::audio) == (b == ClipType::audio);
}

}  // namespace tremvalo
