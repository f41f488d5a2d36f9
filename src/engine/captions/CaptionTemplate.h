#pragma once
// The built-in caption looks: a style, an animation with its highlight
// colour and a letter case, under a stable id that callers store.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/models/TextAnimation.h"
#include "core/models/TextStyle.h"

namespace tremvalo {

// The letter case of generated captions. `automatic` keeps the text as
// spoken (stored and shown as "auto").
enum class CaptionCase { automatic, upper, lower };

inline constexpr std::array<CaptionCase, 3> kAllCaptionCases = {
    CaptionCase::automatic, CaptionCase::upper, CaptionCase::lower};

std::string_view toString(CaptionCase c);  // "auto", "upper", "lower"
std::optional<CaptionCase> captionCaseFromString(std::string_view s);
// Full Unicode case mapping ("ось так" -> "ОСЬ ТАК"); `automatic` returns
// the text unchanged.
std::string applyCaptionCase(CaptionCase c, std::string_view text);

struct CaptionTemplate {
  std::string id;
  std::string name;
  TextStyle style;
  TextAnimation::Preset preset = TextAnimation::Preset::none;
  std::optional<TextStyle::RGBA> highlight;
  CaptionCase textCase = CaptionCase::automatic;

  bool operator==(const CaptionTemplate&) const = default;

  // The seven built-in looks in gallery order; built on first use.
  static const std::vector<CaptionTemplate>& all();
};

}  // namespace tremvalo
