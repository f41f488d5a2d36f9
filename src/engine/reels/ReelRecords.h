#pragma once
// The values a reel run passes between the reels tab, the cloud planner
// and the pipeline: the length bands and frame templates with their
// display texts, a planned idea as the planner returns it, a built reel
// and the request that starts a run. None of them is stored in projects.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/models/TextAnimation.h"
#include "core/models/TextStyle.h"
#include "core/platform/json/Json.h"
#include "engine/captions/CaptionTemplate.h"

namespace tremvalo {

enum class ReelDurationPreset { automatic, s15to30, s30to60, s60to90 };
inline constexpr std::array<ReelDurationPreset, 4> kAllReelDurationPresets = {
    ReelDurationPreset::automatic, ReelDurationPreset::s15to30, ReelDurationPreset::s30to60,
    ReelDurationPreset::s60to90};
std::string_view toString(ReelDurationPreset p);  // "auto", "s15to30", ...
std::optional<ReelDurationPreset> reelDurationPresetFromString(std::string_view s);
std::string_view label(ReelDurationPreset p);  // "Авто", "15–30 с", ...
double minSeconds(ReelDurationPreset p);
double maxSeconds(ReelDurationPreset p);

enum class ReelFrameTemplate { automatic, speaker, duet, screen, fill };
inline constexpr std::array<ReelFrameTemplate, 5> kAllReelFrameTemplates = {
    ReelFrameTemplate::automatic, ReelFrameTemplate::speaker, ReelFrameTemplate::duet, ReelFrameTemplate::screen,
    ReelFrameTemplate::fill};
std::string_view toString(ReelFrameTemplate t);  // "auto", "speaker", ...
std::optional<ReelFrameTemplate> reelFrameTemplateFromString(std::string_view s);
std::string_view label(ReelFrameTemplate t);
std::string_view icon(ReelFrameTemplate t);
std::string_view detail(ReelFrameTemplate t);

struct ReelSourceRange {
  double start = 0;  // source seconds
  double end = 0;
  bool operator==(const ReelSourceRange&) const = default;
};

struct ReelIdea {
  std::string title;
  std::string hook;
  std::string reason;
  int64_t score = 0;  // 0...100
  std::vector<std::string> focusKeywords;
  std::vector<ReelSourceRange> segments;  // never empty, each start < end
  bool operator==(const ReelIdea&) const = default;

  // One element of the planner's "reels" list; none when it has no usable
  // segment.
  static std::optional<ReelIdea> decode(const Json& object);
};

struct ReelResult {
  std::string id;
  std::string timelineId;
  std::string title;
  std::string hook;
  std::string reason;
  int64_t score = 0;
  double duration = 0;  // seconds
  bool operator==(const ReelResult&) const = default;
};

struct ReelsRequest {
  std::string assetId;
  std::string focus;
  int64_t count = 3;
  ReelDurationPreset duration = ReelDurationPreset::automatic;
  ReelFrameTemplate frameTemplate = ReelFrameTemplate::automatic;
  bool captionsEnabled = true;
  TextStyle captionStyle;
  CaptionCase captionTextCase = CaptionCase::automatic;
  TextAnimation::Preset captionPreset = TextAnimation::Preset::none;
  TextStyle::RGBA captionHighlight{1.0, 0.85, 0.0, 1.0};
  double captionCenterX = 0.5;
  double captionCenterY = 0.74;
  std::optional<int> captionMaxWords = 3;
  bool hookTitleEnabled = true;
  std::optional<std::string> locale;  // none: detect the language
  bool operator==(const ReelsRequest&) const = default;

  // The caption look a new reels tab starts from: "brevank", else the first.
  static const CaptionTemplate& defaultCaptionTemplate();
};

// The highlight a caption look without one gets.
inline constexpr TextStyle::RGBA kDefaultReelCaptionHighlight{1.0, 0.85, 0.0, 1.0};

}  // namespace tremvalo
