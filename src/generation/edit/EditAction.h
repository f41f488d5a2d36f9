#pragma once
// The AI edits offered for a media item, in a fixed order by its kind,
// each kept only when its availability rule finds no reason against it.
#include <optional>
#include <string>
#include <vector>

namespace tremvalo {

class MediaAsset;

enum class EditAction { upscale, edit, generateMusic, generateSFX, rerun, createVideo };

namespace EditActions {

// Longest effective length, in seconds, an edit of a video may send.
inline constexpr double kMaxVideoEditSeconds = 10;

// Why the action is not offered for the item; none when it is.
// `effectiveDuration` is the part that would be sent (the item's length
// when none is given).
std::optional<std::string> unavailableReason(EditAction action, const MediaAsset& asset,
                                             std::optional<double> effectiveDuration);
std::vector<EditAction> available(const MediaAsset& asset, std::optional<double> effectiveDurationOverride);

}  // namespace EditActions
}  // namespace tremvalo
