#include "services/generation/submission/GenerationSubmissions.h"

#include <cmath>

#include "core/models/MediaAsset.h"
#include "core/platform/base/QtFileName.h"
#include "services/generation/VideoCompressor.h"

namespace tremvalo {
namespace {

std::vector<std::string> slice(const std::vector<std::string>& v, size_t from, size_t count) {
  if (from >= v.size()) return {};
  return std::vector<std::string>(v.begin() + static_cast<std::ptrdiff_t>(from),
                                  v.begin() + static_cast<std::ptrdiff_t>(std::min(v.size(), from + count)));
}

std::string limit(double v) {
  return std::to_string(static_cast<int64_t>(std::isfinite(v) ? std::trunc(std::clamp(v, -9e15, 9e15)) : 0));
}

double totalSeconds(const std::vector<MediaAssetRef>& assets) {
  double sum = 0;
  for (const MediaAssetRef& a : assets) sum += a->duration();
  return sum;
}

}  // namespace

// ---- Audio ----

GenerationRequest AudioGenerationSubmission::request(std::optional<QUrl> projectURL) const {
  GenerationRequest r;
  r.genInput = genInput;
  r.assetType = ClipType::audio;
  r.placeholderDuration = placeholderDuration;
  r.references = references;
  r.trimmedSourceOverride = trimmedSourceOverride;
  r.name = name;
  r.numImages = 1;
  r.folderId = folderId;
  r.buildParams = [p = params](const std::vector<std::string>& uploaded) -> BackendGenerationParams {
    AudioGenerationParams out = p;
    if (!out.videoURL && !uploaded.empty()) out.videoURL = uploaded.front();
    return out;
  };
  r.fileExtension = "mp3";
  r.projectURL = std::move(projectURL);
  return r;
}

std::string AudioGenerationSubmission::submit(GenerationService& service, std::optional<QUrl> projectURL,
                                              EditorViewModel& editor, GenerationService::ResultHandler onComplete,
                                              GenerationService::FailureHandler onFailure) const {
  return service.generate(request(std::move(projectURL)), editor, std::move(onComplete), std::move(onFailure));
}

// ---- Image ----

ImageGenerationSubmission ImageGenerationSubmission::make(GenerationInput genInput, const ImageModelConfig&,
                                                          std::vector<MediaAssetRef> references,
                                                          std::optional<std::string> name, int64_t numImages,
                                                          std::optional<std::string> folderId) {
  genInput.imageURLAssetIds = VideoGenerationSubmission::assetIds(references);
  ImageGenerationSubmission s;
  s.buildParams = [input = genInput, numImages](const std::vector<std::string>& uploaded) -> BackendGenerationParams {
    return ImageGenerationParams{input.prompt, input.aspectRatio, input.resolution, input.quality, uploaded, numImages};
  };
  s.genInput = std::move(genInput);
  s.references = std::move(references);
  s.name = std::move(name);
  s.numImages = numImages;
  s.folderId = std::move(folderId);
  return s;
}

GenerationRequest ImageGenerationSubmission::request(std::optional<QUrl> projectURL) const {
  GenerationRequest r;
  r.genInput = genInput;
  r.assetType = ClipType::image;
  r.placeholderDuration = 5;
  r.references = references;
  r.name = name;
  r.numImages = numImages;
  r.folderId = folderId;
  r.buildParams = buildParams;
  r.fileExtension = "jpg";
  r.projectURL = std::move(projectURL);
  return r;
}

std::string ImageGenerationSubmission::submit(GenerationService& service, std::optional<QUrl> projectURL,
                                              EditorViewModel& editor, GenerationService::ResultHandler onComplete,
                                              GenerationService::FailureHandler onFailure) const {
  return service.generate(request(std::move(projectURL)), editor, std::move(onComplete), std::move(onFailure));
}

// ---- Video ----

std::optional<std::vector<std::string>> VideoGenerationSubmission::assetIds(const std::vector<MediaAssetRef>& assets) {
  if (assets.empty()) return std::nullopt;
  std::vector<std::string> ids;
  for (const MediaAssetRef& a : assets) ids.push_back(a->id());
  return ids;
}

std::vector<MediaAssetRef> VideoGenerationSubmission::InputAssets::editReferences() const {
  std::vector<MediaAssetRef> out;
  if (sourceVideo) out.push_back(sourceVideo);
  out.insert(out.end(), imageReferences.begin(), imageReferences.end());
  return out;
}

std::optional<std::string> VideoGenerationSubmission::InputAssets::validateTypes(const std::vector<Group>& groups) {
  for (const Group& g : groups)
    for (const MediaAssetRef& a : *g.assets)
      if (a->type() != g.expected)
        return std::string(g.label) + " entry '" + a->id() + "' must be a " + std::string(toString(g.expected)) +
               " asset";
  return std::nullopt;
}

std::optional<std::string> VideoGenerationSubmission::InputAssets::validate(const VideoModelConfig& model) const {
  const std::string& n = model.entry.displayName;
  const VideoCaps& c = model.caps;
  const auto count = [](const std::vector<MediaAssetRef>& v) { return static_cast<int64_t>(v.size()); };
  if (c.requiresSourceVideo) {
    if (!sourceVideo) return "Model '" + model.entry.id + "' requires a source video.";
    if (sourceVideo->type() != ClipType::video) return std::string("sourceVideoMediaRef must reference a video asset");
    if (!frames.empty() || !videoReferences.empty() || !audioReferences.empty())
      return n + " only accepts a source video and image references";
    if (c.maxReferenceImages <= 0 && c.maxReferenceVideos <= 0 && c.maxReferenceAudios <= 0 && !imageReferences.empty())
      return n + " does not accept image references";
    if (count(imageReferences) > c.maxReferenceImages)
      return n + " accepts at most " + std::to_string(c.maxReferenceImages) + " image reference(s)";
    return validateTypes({{&imageReferences, ClipType::image, "referenceImageMediaRefs"}});
  }
  if (sourceVideo) return n + " does not accept a source video";
  if (frames.size() > 2) return n + " accepts at most 2 frame references";
  if (!frames.empty() && !c.supportsFirstFrame) return n + " does not accept frame references";
  if (frames.size() == 2 && !c.supportsLastFrame) return n + " does not accept a last frame";
  const int64_t refs = count(imageReferences) + count(videoReferences) + count(audioReferences);
  if (!frames.empty() && c.framesAndReferencesExclusive && refs > 0)
    return n + " uses frames OR references, not both. Clear one side.";
  if (count(imageReferences) > c.maxReferenceImages)
    return n + " accepts at most " + std::to_string(c.maxReferenceImages) + " image references";
  if (count(videoReferences) > c.maxReferenceVideos)
    return n + " accepts at most " + std::to_string(c.maxReferenceVideos) + " video references";
  if (count(audioReferences) > c.maxReferenceAudios)
    return n + " accepts at most " + std::to_string(c.maxReferenceAudios) + " audio references";
  if (c.maxTotalReferences && refs > *c.maxTotalReferences)
    return n + " accepts at most " + std::to_string(*c.maxTotalReferences) + " references total";
  if (c.maxCombinedVideoRefSeconds && totalSeconds(videoReferences) > *c.maxCombinedVideoRefSeconds)
    return "Combined video reference duration exceeds " + limit(*c.maxCombinedVideoRefSeconds) + "s";
  if (c.maxCombinedAudioRefSeconds && totalSeconds(audioReferences) > *c.maxCombinedAudioRefSeconds)
    return "Combined audio reference duration exceeds " + limit(*c.maxCombinedAudioRefSeconds) + "s";
  return validateTypes({{&frames, ClipType::image, "frame references"},
                        {&imageReferences, ClipType::image, "referenceImageMediaRefs"},
                        {&videoReferences, ClipType::video, "referenceVideoMediaRefs"},
                        {&audioReferences, ClipType::audio, "referenceAudioMediaRefs"}});
}

VideoGenerationSubmission VideoGenerationSubmission::make(GenerationInput genInput, const VideoModelConfig& model,
                                                          const InputAssets& inputs, double placeholderDuration,
                                                          std::optional<TrimmedSource> trimmedSourceOverride,
                                                          std::optional<std::string> name,
                                                          std::optional<std::string> folderId, bool generateAudio) {
  VideoGenerationSubmission s;
  s.placeholderDuration = placeholderDuration;
  s.trimmedSourceOverride = std::move(trimmedSourceOverride);
  s.name = std::move(name);
  s.folderId = std::move(folderId);
  if (model.caps.requiresSourceVideo) {
    s.references = inputs.editReferences();
    genInput.imageURLAssetIds = assetIds(s.references);
    s.buildParams = [input = genInput, generateAudio](const std::vector<std::string>& u) -> BackendGenerationParams {
      VideoGenerationParams p;
      p.prompt = input.prompt;
      p.duration = input.duration;
      p.aspectRatio = input.aspectRatio;
      p.resolution = input.resolution;
      if (!u.empty()) p.sourceVideoURL = u.front();
      p.referenceImageURLs = slice(u, 1, u.size());
      p.generateAudio = generateAudio;
      return p;
    };
  } else {
    const size_t f = inputs.frames.size(), i = inputs.imageReferences.size(), v = inputs.videoReferences.size(),
                 a = inputs.audioReferences.size();
    for (const auto* group : {&inputs.frames, &inputs.imageReferences, &inputs.videoReferences, &inputs.audioReferences})
      s.references.insert(s.references.end(), group->begin(), group->end());
    genInput.imageURLAssetIds = assetIds(inputs.frames);
    genInput.referenceImageAssetIds = assetIds(inputs.imageReferences);
    genInput.referenceVideoAssetIds = assetIds(inputs.videoReferences);
    genInput.referenceAudioAssetIds = assetIds(inputs.audioReferences);
    s.buildParams = [input = genInput, generateAudio, f, i, v, a](const std::vector<std::string>& u) -> BackendGenerationParams {
      VideoGenerationParams p;
      p.prompt = input.prompt;
      p.duration = input.duration;
      p.aspectRatio = input.aspectRatio;
      p.resolution = input.resolution;
      const std::vector<std::string> frames = slice(u, 0, f);
      if (!frames.empty()) p.startFrameURL = frames[0];
      if (frames.size() >= 2) p.endFrameURL = frames[1];
      p.referenceImageURLs = slice(u, f, i);
      p.referenceVideoURLs = slice(u, f + i, v);
      p.referenceAudioURLs = slice(u, f + i + v, a);
      p.generateAudio = generateAudio;
      return p;
    };
    s.snapshotRefs = [f, i, v, a](GenerationInput& input, const std::vector<std::string>& u) {
      input.imageURLs = slice(u, 0, f);
      input.referenceImageURLs = slice(u, f, i);
      input.referenceVideoURLs = slice(u, f + i, v);
      input.referenceAudioURLs = slice(u, f + i + v, a);
    };
    if (v > 0)
      s.preprocessRef = [](size_t, ClipType type, const QUrl& file) -> Expected<std::optional<QUrl>, std::string> {
        if (type != ClipType::video) return std::optional<QUrl>();
        auto compressed = VideoCompressor::compressIfNeeded(filename::localPath(file), kMaxReferenceLongSide);
        if (!compressed) return unexpected(compressed.error());
        if (!*compressed) return std::optional<QUrl>();
        return std::optional<QUrl>(filename::fileUrl(**compressed));
      };
  }
  s.genInput = std::move(genInput);
  return s;
}

GenerationRequest VideoGenerationSubmission::request(std::optional<QUrl> projectURL) const {
  GenerationRequest r;
  r.genInput = genInput;
  r.assetType = ClipType::video;
  r.placeholderDuration = placeholderDuration;
  r.references = references;
  r.trimmedSourceOverride = trimmedSourceOverride;
  r.name = name;
  r.numImages = 1;
  r.folderId = folderId;
  r.buildParams = buildParams;
  r.snapshotRefs = snapshotRefs;
  r.preprocessRef = preprocessRef;
  r.fileExtension = "mp4";
  r.projectURL = std::move(projectURL);
  return r;
}

}  // namespace tremvalo
