// What outside agents learn of the generation models: one record per
// catalogue model with what it accepts, and nothing of its prices or
// endpoints.
#include <cmath>
#include <limits>

#include "engine/generation/ModelConfigs.h"
#include "services/agent/tools/ToolExecutor.h"

namespace tremvalo {

namespace {

// Seconds cut toward zero; a limit too large for a whole number is left out.
std::optional<int64_t> wholeSeconds(double seconds) {
  // NaN and the infinities have no whole part, and casting them to an integer is undefined.
  if (!std::isfinite(seconds)) return std::nullopt;
  const double cut = std::trunc(seconds);
  // The two ends are compared differently on purpose. The lowest int64_t is exactly a double, but
  // the highest rounds up to 2^63, which no longer fits, so a value equal to it has to be refused
  // as well.
  if (cut < double(std::numeric_limits<int64_t>::min()) || cut >= double(std::numeric_limits<int64_t>::max()))
    return std::nullopt;
  return int64_t(cut);
}

}  // namespace

Json ToolExecutor::videoModelInfo(const VideoModelConfig& model, bool includeType) {
  const VideoCaps& caps = model.caps;
  // One kind of reference is enough: a model that takes no images but one audio clip still counts
  // as supporting references.
  const bool references = caps.maxReferenceImages > 0 || caps.maxReferenceVideos > 0 || caps.maxReferenceAudios > 0;
  Json info = Json{{"id", model.entry.id},
                   {"displayName", model.entry.displayName},
                   {"durations", caps.durations},
                   {"aspectRatios", caps.aspectRatios},
                   {"supportsFirstFrame", caps.supportsFirstFrame},
                   {"supportsLastFrame", caps.supportsLastFrame},
                   {"supportsReferences", references}};
  // Optional lists are left out when unset, so a missing key differs from an empty list.
  if (caps.resolutions) info["resolutions"] = *caps.resolutions;
  if (caps.maxReferenceImages > 0) info["maxReferenceImages"] = caps.maxReferenceImages;
  if (caps.maxReferenceVideos > 0) info["maxReferenceVideos"] = caps.maxReferenceVideos;
  if (caps.maxReferenceAudios > 0) info["maxReferenceAudios"] = caps.maxReferenceAudios;
  // Limits on references appear only for a model that accepts some.
  if (references) {
    if (caps.maxTotalReferences) info["maxTotalReferences"] = *caps.maxTotalReferences;
    // A cap of 15.9 seconds goes out as 15, never as more than the model takes. If wholeSeconds
    // refuses the value, the key is missing.
    if (caps.maxCombinedVideoRefSeconds)
      if (auto s = wholeSeconds(*caps.maxCombinedVideoRefSeconds)) info["maxCombinedVideoRefSeconds"] = *s;
    if (caps.maxCombinedAudioRefSeconds)
      if (auto s = wholeSeconds(*caps.maxCombinedAudioRefSeconds)) info["maxCombinedAudioRefSeconds"] = *s;
    // Written only when true; the key is never sent as false.
    if (caps.framesAndReferencesExclusive) info["framesAndReferencesExclusive"] = true;
    info["referenceTagNoun"] = caps.referenceTagNoun;
  }
  if (includeType) info["type"] = "video";
  return info;
}

Json ToolExecutor::imageModelInfo(const ImageModelConfig& model, bool includeType) {
  const ImageCaps& caps = model.caps;
  Json info = Json{{"id", model.entry.id},
                   {"displayName", model.entry.displayName},
                   {"aspectRatios", caps.aspectRatios},
                   {"supportsImageReference", caps.supportsImageReference}};
  if (caps.resolutions) info["resolutions"] = *caps.resolutions;
  if (caps.qualities) info["qualities"] = *caps.qualities;
  if (includeType) info["type"] = "image";
  return info;
}

}  // namespace tremvalo
