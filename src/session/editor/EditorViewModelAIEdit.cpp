// AI edits from the timeline's clip menu: which are offered, and the seed
// each leaves for the generation panel.
#include <algorithm>

#include "core/models/MediaAsset.h"
#include "core/platform/base/Checked.h"
#include "core/platform/base/Log.h"
#include "engine/generation/ModelCatalog.h"
#include "session/editor/EditorViewModel.h"
#include "session/generation/EditAction.h"
#include "session/generation/EditSubmitter.h"

namespace tremvalo {
namespace {

// Rates below 2 count as 1, so a division by the result never meets zero or a negative number: fps
// 0 and fps -5 both give 1.0, fps 30 gives 30.0.
double timelineRate(int64_t fps) { return static_cast<double>(fps < 2 ? 1 : fps); }

// The handlers of a job whose result replaces the clip's media: the result
// replaces it once, however often one comes, and a closed session is left
// alone; either clears the clip's waiting mark.
struct ClipReplacementHandlers {
  GenerationService::ResultHandler onComplete;
  GenerationService::FailureHandler onFailure;
};

// Both handlers hold the session weakly and the clip by its id, so they may run long after this
// call, even once the window is gone.
ClipReplacementHandlers clipReplacementHandlers(EditorViewModel& session, const std::string& clipId, bool resetTrim) {
  QPointer<EditorViewModel> weak(&session);
  // A job that delivers several results replaces the clip once.
  auto replaced = std::make_shared<bool>(false);
  auto onComplete = [weak, clipId, resetTrim, replaced](MediaAssetRef result) {
    // An empty result returns before the flag is set, so it does not use up the one replacement.
    if (*replaced || !result) return;
    *replaced = true;
    if (!weak) return;
    weak->replaceClipMediaRef(clipId, result->id(), resetTrim);
    // Tested again because the pointer turns null by itself if the session was destroyed during
    // the replacement.
    if (weak) weak->clearPendingReplacement(clipId);
  };
  auto onFailure = [weak, clipId] {
    if (weak) weak->clearPendingReplacement(clipId);
  };
  return {std::move(onComplete), std::move(onFailure)};
}

}  // namespace

// Each edit action starts from this lookup and does nothing on nullopt, which means an unknown
// clip id or a clip whose medium is not in the library list.
std::optional<EditorViewModel::ClipAndAsset> EditorViewModel::aiEditClipAsset(const std::string& clipId) const {
  const std::optional<Clip> clip = clipFor(clipId);
  if (!clip) return std::nullopt;
  for (const MediaAssetRef& a : mediaAssets_)
    if (a && a->id() == clip->mediaRef) return ClipAndAsset{*clip, a};
  return std::nullopt;
}

std::optional<TrimmedSource> EditorViewModel::aiEditTrimmedSource(const Clip& clip, const MediaAsset& asset) const {
  // Only a video with a cut at either end has a trimmed source; nullopt tells callers to treat the
  // medium as a whole.
  if (asset.type() != ClipType::video || (clip.trimStartFrame <= 0 && clip.trimEndFrame <= 0)) return std::nullopt;
  // Speed turns timeline frames into source frames: 90 frames at speed 2 consume 180. A product
  // that cannot be converted is handled like an untrimmed clip.
  const auto consumed = checked::roundToInt<int64_t>(clip.speed * static_cast<double>(clip.durationFrames));
  if (!consumed) return std::nullopt;
  // The counts are in frames, so the timeline's fps travels with them; without it a receiver could
  // not turn them into seconds.
  return TrimmedSource{asset.url(), clip.trimStartFrame, clip.trimEndFrame, *consumed, activeTimeline().fps};
}

std::vector<EditAction> EditorViewModel::aiEditActions(const std::string& clipId) const {
  const auto found = aiEditClipAsset(clipId);
  // The clip's own type decides here, not the asset's: an audio clip gets no actions even when its
  // asset is a video.
  if (!found || found->clip.mediaType == ClipType::audio) return {};
  // Stays empty for an untrimmed clip. With a trim, 180 consumed frames at 30 fps give 6.0
  // seconds.
  std::optional<double> effective;
  if (auto trimmed = aiEditTrimmedSource(found->clip, *found->asset))
    effective = static_cast<double>(trimmed->sourceFramesConsumed) / timelineRate(trimmed->fps);
  return EditActions::available(*found->asset, effective);
}

bool EditorViewModel::aiEditAllowed() const {
  return account_->hasUser() && account_->hasToken() && !account_->isMisconfigured();
}

void EditorViewModel::openGenerationPanelSeed(std::optional<std::string> replacementClipId,
                                              std::optional<TrimmedSource> trimmed,
                                              std::optional<PendingAudioPlacement> placement, PendingPanelSeed seed) {
  // All four pending values are written at each opening, empty ones included, so nothing from an
  // earlier edit gets mixed with the new seed. The panel is shown last and finds them in place.
  setPendingEditReplacementClipId(std::move(replacementClipId));
  setPendingEditTrimmedSource(std::move(trimmed));
  setPendingEditAudioPlacement(std::move(placement));
  setPendingPanelSeed(std::move(seed));
  if (!showGenerationPanel_) setShowGenerationPanel(true);
}

void EditorViewModel::beginAIEdit(const std::string& clipId) {
  const auto found = aiEditClipAsset(clipId);
  if (!found || found->clip.mediaType == ClipType::audio) return;
  const std::optional<GenerationInput> seed = EditSubmitter::editSeed(*found->asset);
  // Without a seed the pending values stay untouched and no panel opens.
  if (!seed) return;
  openGenerationPanelSeed(clipId, aiEditTrimmedSource(found->clip, *found->asset), std::nullopt,
                          PendingPanelSeed{found->asset, *seed});
}

void EditorViewModel::beginAIVideoAudio(const std::string& clipId, VideoToAudioEditKind kind) {
  const auto found = aiEditClipAsset(clipId);
  if (!found) return;
  const std::optional<GenerationInput> seed = EditSubmitter::videoAudioSeed(*found->asset, kind);
  if (!seed) return;
  const std::optional<TrimmedSource> trimmed = aiEditTrimmedSource(found->clip, *found->asset);
  const double rate = timelineRate(activeTimeline().fps);
  double seconds = 0;
  // The length comes from the first source that has one: the trimmed part (180 frames at 30 fps
  // give 6 s), the asset's duration, or the clip's length on the timeline (90 frames give 3 s).
  if (trimmed)
    seconds = static_cast<double>(trimmed->sourceFramesConsumed) / timelineRate(trimmed->fps);
  else if (found->asset->duration() > 0)
    seconds = found->asset->duration();
  else
    seconds = static_cast<double>(found->clip.durationFrames) / rate;
  // At least one frame, so the placement is never empty: at 30 fps the floor is about 0.033 s.
  seconds = std::max(seconds, 1.0 / rate);
  const std::string name = kind == VideoToAudioEditKind::sfx ? "Add Sound Effects" : "Add Music";
  // No replacement id is passed: the sound is to be placed from the clip's start frame, and the
  // clip keeps its media.
  openGenerationPanelSeed(std::nullopt, trimmed, PendingAudioPlacement{found->clip.startFrame, seconds, name},
                          PendingPanelSeed{found->asset, *seed});
}

void EditorViewModel::beginAIRerun(const std::string& clipId) {
  const auto found = aiEditClipAsset(clipId);
  if (!found || !found->asset->generationInput()) return;
  const GenerationInput& stored = *found->asset->generationInput();
  // Input of any other model reopens in the panel, where it can be changed; an upscale is
  // submitted again at once.
  if (!UpscaleModelConfig::allIds().contains(stored.model)) {
    openGenerationPanelSeed(clipId, std::nullopt, std::nullopt, PendingPanelSeed{found->asset, stored});
    return;
  }
  // The mark is set before submitting, so a handler that runs early finds a mark to clear.
  markPendingReplacement(clipId);
  ClipReplacementHandlers handlers = clipReplacementHandlers(*this, clipId, false);
  auto submitted =
      EditSubmitter::rerun(found->asset, editContext(), std::move(handlers.onComplete), std::move(handlers.onFailure));
  if (!submitted) {
    // Refused before any job started: nothing will come to clear the mark.
    clearPendingReplacement(clipId);
    Log::project().warning("rerun refused clip=" + clipId + ": " + submitted.error().description());
  }
}

std::vector<UpscaleModelConfig> EditorViewModel::aiEditUpscaleModels(const std::string& clipId) const {
  const auto found = aiEditClipAsset(clipId);
  return found ? UpscaleModelConfig::models(found->asset->type()) : std::vector<UpscaleModelConfig>{};
}

void EditorViewModel::beginAIUpscale(const std::string& clipId, const std::string& modelId) {
  const auto& upscale = ModelCatalog::shared().upscale();
  const auto model =
      std::find_if(upscale.begin(), upscale.end(), [&](const UpscaleModelConfig& u) { return u.entry.id == modelId; });
  // Tested before the mark is set, so an id absent from the catalog leaves the clip as it was.
  if (model == upscale.end()) return;
  const auto found = aiEditClipAsset(clipId);
  if (!found) return;
  const std::optional<TrimmedSource> trimmed = aiEditTrimmedSource(found->clip, *found->asset);
  markPendingReplacement(clipId);
  // The trim is reset only when a trimmed source is submitted: a result made from just the used
  // part has no margins left for the old trims to cut.
  ClipReplacementHandlers handlers = clipReplacementHandlers(*this, clipId, trimmed.has_value());
  auto submitted = EditSubmitter::submitUpscale(found->asset, *model, editContext(), trimmed,
                                                std::move(handlers.onComplete), std::move(handlers.onFailure));
  // Refused before any job started (signed out): nothing else clears the mark.
  if (!submitted) clearPendingReplacement(clipId);
}

EditSubmitter::Context EditorViewModel::editContext() {
  // The sign-in state is read at this moment, so build a context for each submission instead of
  // keeping one.
  return EditSubmitter::Context{generationService(), *this, projectURL(), account_->hasUser() && account_->hasToken()};
}

void EditorViewModel::beginAICreateVideo(const std::string& clipId, bool asReference) {
  const auto found = aiEditClipAsset(clipId);
  if (!found) return;
  const std::optional<GenerationInput> seed = EditSubmitter::createVideoSeed(*found->asset, asReference);
  if (!seed) return;
  openGenerationPanelSeed(clipId, std::nullopt, std::nullopt, PendingPanelSeed{found->asset, *seed});
}

}  // namespace tremvalo
