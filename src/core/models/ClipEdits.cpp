// Small edits that keep a clip consistent, and its voice recipe.
#include <algorithm>

#include "core/models/Clip.h"

namespace tremvalo {
namespace {

constexpr double kDefaultDenoise = 0.6;
constexpr double kDefaultVoiceAmount = 0.5;

// The result points into the list passed in, so it must be used while that list is alive; callers
// hand it to amountOf within the same expression.
const Effect* firstOfType(const std::optional<std::vector<Effect>>& effects,
                          std::string_view type) {
  if (!effects) return nullptr;
  for (const auto& e : *effects)
    if (e.type == type) return &e;
  return nullptr;
}

bool anyEnabled(const std::vector<Effect>& effects, std::string_view type) {
  return std::any_of(effects.begin(), effects.end(),
                     [type](const Effect& e) { return e.enabled && e.type == type; });
}

double amountOf(const Effect* e, double fallback) {
  // A missing effect, a missing amount and an amount without a value all give the fallback; a
  // stored 0 is kept.
  if (!e) return fallback;
  auto p = e->params.find("amount");
  if (p == e->params.end() || !p->second.value) return fallback;
  return *p->second.value;
}

std::optional<std::string> remapGroup(const std::optional<std::string>& group,
                                      std::unordered_map<std::string, std::string>& groups) {
  if (!group) return std::nullopt;
  // try_emplace adds an entry only for an id not seen before, so later clips with that id get the
  // one already made. Link and caption groups go through the same map.
  auto [it, inserted] = groups.try_emplace(*group);
  if (inserted) it->second = uuid::make();
  return it->second;
}

}  // namespace

void Clip::rescaleWordTimings(int64_t oldDuration) {
  const int64_t n = durationFrames;
  if (mediaType != ClipType::text || !wordTimings || oldDuration < 1 || n < 1) return;
  const double ratio = static_cast<double>(n) / static_cast<double>(oldDuration);
  for (auto& w : *wordTimings) {
    // Out-of-range products saturate and are then clamped into the clip.
    int64_t s = checked::roundClamped<int64_t>(static_cast<double>(w.startFrame) * ratio);
    // The start stops at n - 1 to leave room for a one-frame word: going from 100 to 50 frames, a
    // word at 120 to 130 scales to 60 to 65 and ends as 49 to 50.
    s = std::clamp<int64_t>(s, 0, n - 1);
    int64_t e = checked::roundClamped<int64_t>(static_cast<double>(w.endFrame) * ratio);
    e = std::min(std::max(e, s + 1), n);
    w.startFrame = s;
    w.endFrame = e;
  }
}

void Clip::clampFadesToDuration() {
  // With 30 frames, fades of 20 and 15 become 20 and 10. The fade-in must be settled first, since
  // the fade-out is measured against it.
  fadeInFrames = std::clamp<int64_t>(fadeInFrames, 0, std::max<int64_t>(durationFrames, 0));
  // The fade-in lies in 0...durationFrames, so the difference cannot overflow.
  fadeOutFrames = std::clamp<int64_t>(fadeOutFrames, 0, std::max<int64_t>(durationFrames - fadeInFrames, 0));
}

void Clip::renewGroupIds(std::unordered_map<std::string, std::string>& groups) {
  linkGroupId = remapGroup(linkGroupId, groups);
  captionGroupId = remapGroup(captionGroupId, groups);
}

void Clip::freshenIds(std::unordered_map<std::string, std::string>& groups) {
  id = uuid::make();
  renewGroupIds(groups);
  multicamGroupId.reset();
}

double Clip::denoiseAmount() const {
  return amountOf(firstOfType(effects, "audio.denoise"), kDefaultDenoise);
}

VoiceChain Clip::voiceChain() const {
  VoiceChain chain;
  if (!effects || effects->empty()) return chain;
  // The check for an enabled entry comes first because denoiseAmount() alone would give 0.6 even
  // for a clip with no denoise effect.
  if (anyEnabled(*effects, "audio.denoise")) chain.denoiseMix = std::clamp(denoiseAmount(), 0.0, 1.0);
  // De-esser and compressor amounts pass through as stored.
  if (anyEnabled(*effects, "audio.deesser"))
    chain.deess = amountOf(firstOfType(effects, "audio.deesser"), kDefaultVoiceAmount);
  if (anyEnabled(*effects, "audio.compressor"))
    chain.comp = amountOf(firstOfType(effects, "audio.compressor"), kDefaultVoiceAmount);
  chain.radio = anyEnabled(*effects, "audio.radioVoice");
  return chain;
}

}  // namespace tremvalo
