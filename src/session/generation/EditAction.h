#pragma once
// The AI edits a media item can start from (upscale, prompt edit, music or
// sound effects for a video, rerun, video from an image) and, for each,
// whether it applies or the one-line reason shown instead. Pure decisions
// over the item and the shared catalogue; main thread.
#include <optional>
#include <string>
#include <vector>

#include "engine/generation/ModelConfigs.h"
#include "session/generation/EditActionKind.h"

namespace tremvalo {

class MediaAsset;

// No reason: available.
struct EditActionAvailability {
  std::optional<std::string> reason;
  bool isAvailable() const { return !reason; }
  bool operator==(const EditActionAvailability&) const = default;
};

namespace EditActions {

// Longest effective length, in seconds, a video edit may send.
inline constexpr double kMaxVideoEditSeconds = 10;

// `effectiveDurationOverride` stands for the length that would be sent
// (the used part of a clip); the item's effective duration without it.
EditActionAvailability availability(EditAction action, const MediaAsset& asset,
                                    std::optional<double> effectiveDurationOverride);
// The candidates of the item's kind, in order, that are available.
std::vector<EditAction> available(const MediaAsset& asset, std::optional<double> effectiveDurationOverride);
// The item's duration when above 0, else its request's (negative as 0).
double effectiveDuration(const MediaAsset& asset);

// The catalogue's audio model for the kind: the preferred id first, then
// one whose id or name holds the kind's fallback name; either must be of
// the kind's category and take video.
std::optional<AudioModelConfig> model(VideoToAudioEditKind kind);

}  // namespace EditActions
}  // namespace tremvalo
