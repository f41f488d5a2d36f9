#pragma once
// How a text clip's words come into view, and when each word is shown.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/models/TextStyle.h"
#include "core/platform/json/Json.h"
#include "core/platform/json/JsonReader.h"

namespace tremvalo {

struct TextAnimation {
  enum class Preset {
    none,
    fadeIn,
    popIn,
    slideUp,
    typewriter,
    wordReveal,
    wordSlide,
    wordPop,
    wordCycle,
    highlightPop,
    highlightBlock,
  };

  Preset preset = Preset::none;
  int64_t perWordFrames = 6;
  // Absent: the highlight presets draw in kDefaultHighlight.
  std::optional<TextStyle::RGBA> highlight;

  bool operator==(const TextAnimation&) const = default;

  static constexpr TextStyle::RGBA kDefaultHighlight{1, 0.85, 0, 1};
};

inline constexpr std::array<TextAnimation::Preset, 11> kAllTextAnimationPresets = {
    TextAnimation::Preset::none,         TextAnimation::Preset::fadeIn,
    TextAnimation::Preset::popIn,        TextAnimation::Preset::slideUp,
    TextAnimation::Preset::typewriter,   TextAnimation::Preset::wordReveal,
    TextAnimation::Preset::wordSlide,    TextAnimation::Preset::wordPop,
    TextAnimation::Preset::wordCycle,    TextAnimation::Preset::highlightPop,
    TextAnimation::Preset::highlightBlock};

std::string_view toString(TextAnimation::Preset p);
// Exact, case-sensitive stored strings only.
std::optional<TextAnimation::Preset> textAnimationPresetFromString(std::string_view s);
// The name shown in the interface.
std::string_view displayName(TextAnimation::Preset p);
// What agent tools accept: "off", then every stored string but "none".
const std::vector<std::string>& agentValues();

// One word: frames [startFrame, endFrame) counted from the clip's first frame.
struct WordTiming {
  std::string text;
  int64_t startFrame = 0;
  int64_t endFrame = 0;
  bool operator==(const WordTiming&) const = default;
};

// "highlight" only when present.
Json toJson(const TextAnimation& a);
// Lenient key by key; fails only for a value that is not an object.
json::Decoded<TextAnimation> decodeTextAnimation(const Json& j);

Json toJson(const WordTiming& w);
// Strict: all three keys required.
json::Decoded<WordTiming> decodeWordTiming(const Json& j);

}  // namespace tremvalo
