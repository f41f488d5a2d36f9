// The denoise switch and strength of audio clips, and the text clips of a
// caption group.
#include "editor/viewmodel/EditorViewModel.h"

namespace tremvalo {

void EditorViewModel::clearBakeFailures(const std::set<std::string>& clipIds) {
  std::set<std::string> failed = denoiseFailed_;
  for (const std::string& id : clipIds) {
    const std::optional<Clip> clip = clipFor(id);
    if (!clip) continue;
    const std::string prefix = clip->mediaRef + "|";
    std::erase_if(failed, [&](const std::string& key) { return key.starts_with(prefix); });
  }
  setDenoiseFailed(std::move(failed));
}

void EditorViewModel::setDenoise(const std::set<std::string>& clipIds, bool enabled, std::optional<double> amount,
                                 const std::string& actionName) {
  if (enabled) clearBakeFailures(clipIds);
  mutateClips(clipIds, actionName, [&](Clip& clip) {
    std::vector<Effect> effects = clip.effects.value_or(std::vector<Effect>{});
    auto it = std::find_if(effects.begin(), effects.end(), [](const Effect& e) { return e.type == "audio.denoise"; });
    if (it != effects.end()) {
      it->enabled = enabled;
      if (amount) it->params["amount"] = EffectParam{*amount, std::nullopt, std::nullopt};
    } else if (enabled) {
      effects.push_back(Effect::make("audio.denoise", {{"amount", amount.value_or(0.6)}}));
    }
    clip.effects = effects.empty() ? std::nullopt : std::optional(std::move(effects));
  });
}

std::vector<std::string> EditorViewModel::captionGroupTextClipIds(const std::string& groupId) const {
  std::vector<std::string> ids;
  for (const Track& track : activeTimeline().tracks)
    for (const Clip& clip : track.clips)
      if (clip.mediaType == ClipType::text && clip.captionGroupId == groupId) ids.push_back(clip.id);
  return ids;
}

}  // namespace tremvalo
