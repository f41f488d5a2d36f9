/*
 * Builds the edit list of an item in two steps: its type picks an ordered candidate list, then
 * unavailableReason() filters it without changing that order.
 */
#include "generation/edit/EditAction.h"

#include "models/MediaAsset.h"

namespace tremvalo::EditActions {

std::optional<std::string> unavailableReason(EditAction action, const MediaAsset& asset,
                                             std::optional<double> effectiveDuration) {
  if (asset.isGenerating()) return "Generation in progress";
  // The limit itself passes: 10 seconds is accepted, 10.5 refused. A 60-second video with an
  // effective duration of 8 passes too, since the given length replaces the item's own.
  if (action == EditAction::edit && asset.type() == ClipType::video &&
      effectiveDuration.value_or(asset.duration()) > kMaxVideoEditSeconds)
    return "Video edits take at most 10 seconds";
  return std::nullopt;
}

std::vector<EditAction> available(const MediaAsset& asset, std::optional<double> effectiveDurationOverride) {
  std::vector<EditAction> candidates;
  switch (asset.type()) {
    case ClipType::video:
      candidates = {EditAction::upscale, EditAction::edit, EditAction::generateMusic, EditAction::generateSFX,
                    EditAction::rerun};
      break;
    case ClipType::image:
      candidates = {EditAction::upscale, EditAction::edit, EditAction::rerun, EditAction::createVideo};
      break;
    case ClipType::audio:
    case ClipType::text:
      candidates = {EditAction::upscale, EditAction::edit, EditAction::rerun};
      break;
    case ClipType::lottie:
    case ClipType::sequence:
      break;
  }
  std::vector<EditAction> offered;
  // An item still generating loses every candidate here, so its list is empty.
  for (EditAction a : candidates)
    if (!unavailableReason(a, asset, effectiveDurationOverride)) offered.push_back(a);
  return offered;
}

}  // namespace tremvalo::EditActions
