/*
 * Turns a media item into generation requests, either as a seed for a form or as a finished job
 * handed to the context's service. The seed functions pick a catalogue model and store the item's
 * id in the input field matching its role, without calling the service. An upscale records its
 * rounded duration and source addresses in the stored input, and a later rerun rebuilds its
 * parameters from that same record. What one path writes there is therefore what the other depends
 * on. A rerun looks the stored model id up in the video, image, audio and upscale lists in that
 * order, and the first match decides how the record is read.
 */
#include "session/generation/EditSubmitter.h"

#include <algorithm>
#include <cmath>

#include "core/models/MediaAsset.h"
#include "engine/generation/ModelCatalog.h"

namespace tremvalo::EditSubmitter {
namespace {

GenerationInput seed(const std::string& modelId, int64_t duration) {
  GenerationInput input;
  input.model = modelId;
  input.duration = duration;
  return input;
}

// Halves round away from zero, so 12.5 gives 13. NaN and infinity become 0, and the clamp keeps
// the cast within int64_t, since converting an out-of-range double is undefined.
int64_t roundedSeconds(double seconds) {
  if (!std::isfinite(seconds)) return 0;
  return static_cast<int64_t>(std::round(std::clamp(seconds, -9e15, 9e15)));
}

// The floor of 1 keeps a zero or negative rate from breaking the division in submitUpscale.
double rate(int64_t fps) { return static_cast<double>(std::max<int64_t>(fps, 1)); }

// A range that cuts nothing from either end counts as untrimmed, so the item's own duration is
// used.
bool isTrimmed(const std::optional<TrimmedSource>& t) {
  return t && (t->trimStartFrame > 0 || t->trimEndFrame > 0);
}

std::vector<std::string> orEmpty(const std::optional<std::vector<std::string>>& v) {
  return v.value_or(std::vector<std::string>{});
}

// The result points into the list, which must outlive it; null means no entry has that id.
template <class T>
const T* findModel(const std::vector<T>& list, const std::string& id) {
  for (const T& m : list)
    if (m.entry.id == id) return &m;
  return nullptr;
}

}  // namespace

// A video takes the first catalogue model that needs a source video. Other item types, or a
// missing model, give none.
std::optional<GenerationInput> editSeed(const MediaAsset& asset) {
  std::optional<GenerationInput> out;
  if (asset.type() == ClipType::video) {
    for (const VideoModelConfig& m : ModelCatalog::shared().video())
      if (m.caps.requiresSourceVideo) {
        out = seed(m.entry.id, 0);
        break;
      }
  } else if (asset.type() == ClipType::image) {
    if (auto m = ImageModelConfig::nanoBananaPro()) out = seed(m->entry.id, 0);
  }
  // Runs after the model choice so that both branches share it; an empty result stays empty.
  if (out) out->imageURLAssetIds = std::vector<std::string>{asset.id()};
  return out;
}

std::optional<GenerationInput> videoAudioSeed(const MediaAsset& asset, VideoToAudioEditKind kind) {
  if (asset.type() != ClipType::video) return std::nullopt;
  const auto m = EditActions::model(kind);
  if (!m) return std::nullopt;
  // The floor of 0 covers a negative duration. A 0.4 s video also gives 0, which rerun treats as
  // no duration to send.
  GenerationInput input = seed(m->entry.id, std::max<int64_t>(roundedSeconds(asset.duration()), 0));
  input.referenceVideoAssetIds = std::vector<std::string>{asset.id()};
  return input;
}

std::optional<GenerationInput> createVideoSeed(const MediaAsset& asset, bool asReference) {
  for (const VideoModelConfig& m : ModelCatalog::shared().video()) {
    // Models that need a source video belong to editSeed, so they are passed over here.
    if (m.caps.requiresSourceVideo) continue;
    const bool takesReferences =
        m.caps.maxReferenceImages > 0 || m.caps.maxReferenceVideos > 0 || m.caps.maxReferenceAudios > 0;
    // The test depends on the role: a reference needs a model with at least one reference limit
    // above zero, a first frame needs supportsFirstFrame. Catalogue order settles ties.
    if (asReference ? !takesReferences : !m.caps.supportsFirstFrame) continue;
    GenerationInput input = seed(m.entry.id, 0);
    if (asReference)
      input.referenceImageAssetIds = std::vector<std::string>{asset.id()};
    else
      input.imageURLAssetIds = std::vector<std::string>{asset.id()};
    return input;
  }
  return std::nullopt;
}

// Matching is case-sensitive and stops at the first prefix, so "Upscaled Edited Beach" becomes
// "Edited Beach". This keeps repeated reruns from piling up "Rerun Rerun".
std::string baseName(const std::string& name) {
  for (std::string_view prefix : {"Upscaled ", "Edited ", "Rerun "})
    if (name.starts_with(prefix)) return name.substr(prefix.size());
  return name;
}

std::optional<std::string> submitUpscale(const MediaAssetRef& asset, const UpscaleModelConfig& model,
                                         const Context& context, const std::optional<TrimmedSource>& trimmed,
                                         GenerationService::ResultHandler onComplete,
                                         GenerationService::FailureHandler onFailure) {
  // Neither handler is called on this refusal; the empty result is the caller's sole signal.
  if (!context.signedIn || !asset) return std::nullopt;
  const bool image = asset->type() == ClipType::image;
  // For example, 45 source frames at 30 fps make 1.5 s; the placeholder keeps 1.5 while d becomes
  // 2.
  const std::optional<double> trimmedSeconds =
      isTrimmed(trimmed) ? std::optional(static_cast<double>(trimmed->sourceFramesConsumed) / rate(trimmed->fps))
                         : std::nullopt;
  // At least one second, so a 0.3 s clip is sent as 1 and not 0.
  const int64_t d = std::max<int64_t>(roundedSeconds(trimmedSeconds.value_or(asset->duration())), 1);

  GenerationRequest request;
  request.genInput = seed(model.entry.id, d);
  request.assetType = asset->type();
  if (image) request.placeholderDuration = 5;
  else if (trimmedSeconds) request.placeholderDuration = *trimmedSeconds;
  else request.placeholderDuration = asset->duration() > 0 ? asset->duration() : static_cast<double>(d);
  request.references = {asset};
  request.trimmedSourceOverride = trimmed;
  request.name = "Upscaled " + baseName(asset->name());
  request.numImages = 1;
  request.folderId = asset->folderId();
  const int64_t seconds = image ? 1 : d;
  // Captures just the number, so the builder does not depend on this call's locals. The empty
  // check avoids front() on an empty vector.
  request.buildParams = [seconds](const std::vector<std::string>& urls) -> BackendGenerationParams {
    return UpscaleGenerationParams{urls.empty() ? std::string() : urls.front(), seconds};
  };
  // Stores the addresses where rerun looks for its source; an empty list is stored as none.
  request.snapshotRefs = [id = asset->id()](GenerationInput& input, const std::vector<std::string>& urls) {
    input.imageURLs = urls.empty() ? std::nullopt : std::optional(urls);
    input.imageURLAssetIds = std::vector<std::string>{id};
  };
  request.fileExtension = image ? "jpg" : "mp4";
  request.projectURL = context.projectURL;
  return context.service.generate(std::move(request), context.editor, std::move(onComplete), std::move(onFailure));
}

// The return after the switch covers a value outside the enum.
std::string RerunError::description() const {
  switch (kind) {
    case Kind::unknownModel: return "Model no longer available: " + detail;
    case Kind::invalid: return detail;
    case Kind::notGenerated: return "This asset was not AI-generated";
    case Kind::missingSource: return "Cannot rerun: source not recorded";
  }
  return detail;
}

// Each refusal returns before generate is reached, and without calling onFailure.
Expected<std::string, RerunError> rerun(const MediaAssetRef& asset, const Context& context,
                                        GenerationService::ResultHandler onComplete,
                                        GenerationService::FailureHandler onFailure) {
  using K = RerunError::Kind;
  if (!asset || !asset->generationInput()) return unexpected(RerunError{K::notGenerated, {}});
  // Works on a copy, so the item's own record is untouched; the old creation time is cleared from
  // the new one.
  GenerationInput stored = *asset->generationInput();
  stored.createdAt.reset();
  // Refers into stored, which must not be moved from while the lookups and the unknownModel error
  // still need the id.
  const std::string& modelId = stored.model;
  const std::optional<std::vector<std::string>> urls = stored.imageURLs;
  const bool hasURLs = urls && !urls->empty();
  const ModelCatalog& catalog = ModelCatalog::shared();

  GenerationRequest request;
  request.genInput = stored;
  request.numImages = 1;
  request.name = "Rerun " + baseName(asset->name());
  request.folderId = asset->folderId();
  request.projectURL = context.projectURL;
  // Reuses the recorded addresses in place of uploading again. The frame-based video branch below
  // replaces this list.
  request.preUploadedURLs = urls;

  if (const VideoModelConfig* m = findModel(catalog.video(), modelId)) {
    if (auto message = m->validate(stored.duration, stored.aspectRatio, stored.resolution))
      return unexpected(RerunError{K::invalid, *message});
    VideoGenerationParams p;
    p.prompt = stored.prompt;
    p.duration = stored.duration;
    p.aspectRatio = stored.aspectRatio;
    p.resolution = stored.resolution;
    p.generateAudio = stored.generateAudio.value_or(true);
    if (m->caps.requiresSourceVideo) {
      if (!hasURLs) return unexpected(RerunError{K::missingSource, {}});
      // The first address is the source and the rest are reference images: a, b, c gives source a
      // with references b and c. The hasURLs check above makes begin() + 1 valid.
      p.sourceVideoURL = urls->front();
      p.referenceImageURLs.assign(urls->begin() + 1, urls->end());
      request.placeholderDuration =
          asset->duration() > 0 ? asset->duration() : static_cast<double>(std::max<int64_t>(stored.duration, 1));
    } else {
      const std::vector<std::string> frames = orEmpty(urls);
      // Position gives the role: first the start frame, second the end frame.
      if (!frames.empty()) p.startFrameURL = frames[0];
      if (frames.size() > 1) p.endFrameURL = frames[1];
      p.referenceImageURLs = orEmpty(stored.referenceImageURLs);
      p.referenceVideoURLs = orEmpty(stored.referenceVideoURLs);
      p.referenceAudioURLs = orEmpty(stored.referenceAudioURLs);
      request.placeholderDuration = static_cast<double>(std::max<int64_t>(stored.duration, 1));
      std::vector<std::string> all = frames;
      for (const auto* list : {&p.referenceImageURLs, &p.referenceVideoURLs, &p.referenceAudioURLs})
        all.insert(all.end(), list->begin(), list->end());
      request.preUploadedURLs = all.empty() ? std::nullopt : std::optional(all);
      // The stored input already holds frames and references in separate lists. Without this empty
      // handler the merged list would become its imageURLs, and after one start frame plus one
      // reference image the next rerun would take the reference for an end frame.
      request.snapshotRefs = [](GenerationInput&, const std::vector<std::string>&) {};
    }
    request.assetType = ClipType::video;
    request.fileExtension = "mp4";
    request.buildParams = [p](const std::vector<std::string>&) -> BackendGenerationParams { return p; };
  } else if (const ImageModelConfig* m = findModel(catalog.image(), modelId)) {
    int64_t n = 1;
    // Bounded by the model's limit and by 4, and never below 1: 8 stored images with a limit of 6
    // give 4, and a stored 0 gives 1.
    if (stored.numImages)
      n = std::min({std::max<int64_t>(m->caps.maxImages, 1), std::max<int64_t>(*stored.numImages, 1), int64_t{4}});
    const int64_t refs = urls ? static_cast<int64_t>(urls->size()) : 0;
    if (auto message = m->validate(stored.aspectRatio, stored.resolution, stored.quality, refs, n))
      return unexpected(RerunError{K::invalid, *message});
    request.assetType = ClipType::image;
    request.placeholderDuration = 5;
    request.numImages = n;
    request.fileExtension = "jpg";
    request.buildParams = [stored, n](const std::vector<std::string>& uploaded) -> BackendGenerationParams {
      return ImageGenerationParams{stored.prompt, stored.aspectRatio, stored.resolution, stored.quality, uploaded, n};
    };
  } else if (const AudioModelConfig* m = findModel(catalog.audio(), modelId)) {
    std::optional<std::string> videoURL;
    if (m->acceptsVideo() && hasURLs) videoURL = urls->front();
    // A video is required when the model takes no text, or when the record names a reference
    // video, as videoAudioSeed does. A model taking both, with no such record, can rerun from text
    // alone.
    const bool videoRequired =
        m->acceptsVideo() && (!m->acceptsText() || !orEmpty(stored.referenceVideoAssetIds).empty());
    if (videoRequired && !videoURL) return unexpected(RerunError{K::missingSource, {}});
    const bool hasVideo = videoRequired || videoURL.has_value();
    AudioGenerationParams p;
    p.prompt = stored.prompt;
    p.voice = stored.voice;
    p.lyrics = stored.lyrics;
    p.styleInstructions = stored.styleInstructions;
    p.instrumental = stored.instrumental.value_or(false);
    // The duration is sent when the model offers durations or a video comes along; a stored 0
    // leaves it unset.
    if ((m->caps.durations || hasVideo) && stored.duration > 0) p.durationSeconds = stored.duration;
    p.videoURL = videoURL;
    if (auto message = m->validate(p)) return unexpected(RerunError{K::invalid, *message});
    request.assetType = ClipType::audio;
    if (asset->duration() > 0) request.placeholderDuration = asset->duration();
    else request.placeholderDuration = m->category() == AudioModelConfig::Category::music ? 60 : 10;
    request.fileExtension = "mp3";
    request.buildParams = [p](const std::vector<std::string>&) -> BackendGenerationParams { return p; };
  } else if (findModel(catalog.upscale(), modelId)) {
    if (!hasURLs) return unexpected(RerunError{K::missingSource, {}});
    const bool image = asset->type() == ClipType::image;
    // An image is sent as 1 second, matching submitUpscale, even though its record may hold a
    // longer duration.
    const UpscaleGenerationParams p{urls->front(), image ? 1 : stored.duration};
    request.assetType = asset->type();
    if (image) request.placeholderDuration = 5;
    else request.placeholderDuration = asset->duration() > 0 ? asset->duration() : static_cast<double>(stored.duration);
    request.fileExtension = image ? "jpg" : "mp4";
    request.buildParams = [p](const std::vector<std::string>&) -> BackendGenerationParams { return p; };
  } else {
    return unexpected(RerunError{K::unknownModel, modelId});
  }
  // A returned id counts as success here even when empty, as from the default service, which
  // reports its failure through onFailure.
  return context.service.generate(std::move(request), context.editor, std::move(onComplete), std::move(onFailure));
}

}  // namespace tremvalo::EditSubmitter
