// The request side of the generation panel: readiness, the credit
// estimate and its texts, the last checks, the request record and the
// submission through the session's generation service.
#include <algorithm>
#include <cmath>
#include <memory>

#include <QLocale>
#include <QPointer>
#include <QString>

#include "engine/generation/CostEstimator.h"
#include "session/editor/EditorViewModel.h"
#include "views/generation/GenerationRules.h"

namespace tremvalo::GenerationRules {

using generation::FramesRefsMode;
using generation::GenerationType;

namespace {

bool nonEmpty(const std::vector<MediaAssetRef>& v) { return !v.empty(); }

std::string trimmed(const std::string& text) { return QString::fromStdString(text).trimmed().toStdString(); }

std::string userNumber(int64_t n) { return QLocale().toString(static_cast<qlonglong>(n)).toStdString(); }

std::optional<std::string> folderOf(const MediaAssetRef& a) { return a ? a->folderId() : std::nullopt; }

// Only the first finished output of a request replaces the clip.
GenerationService::ResultHandler replacementCompletion(EditorViewModel& editor, const std::string& clipId,
                                                      bool resetTrim) {
  auto flag = std::make_shared<FirstOnlyFlag>();
  QPointer<EditorViewModel> session(&editor);
  return [flag, session, clipId, resetTrim](MediaAssetRef result) {
    if (flag->fired) return;
    flag->fired = true;
    if (!session) return;
    if (result) session->replaceClipMediaRef(clipId, result->id(), resetTrim);
    session->clearPendingReplacement(clipId);
  };
}

}  // namespace

int64_t requestedAudioLength(const GenerationViewState& s) {
  if (s.selectedType != GenerationType::audio) return 0;
  const AudioModelConfig& m = audioModel(s);
  if (m.acceptsVideo()) return std::max<int64_t>(roundedSeconds(effectiveAudioVideoSpanSeconds(s)), 1);
  if (m.caps.durations) return s.selectedAudioDuration;
  return 0;
}

int64_t imageCount(const GenerationViewState& s) {
  if (s.selectedType != GenerationType::image) return 1;
  const int64_t most = imageModel(s).caps.maxImages;
  if (most < 2) return 1;
  return std::min({std::max<int64_t>(most, 1), std::max<int64_t>(s.selectedNumImages, 1), int64_t{4}});
}

bool canSubmit(const GenerationViewState& s, const AccountFacts& account) {
  if (account.budgetCredits) {
    const int64_t remaining = *account.budgetCredits - account.spentCredits;
    const std::optional<int64_t> e = estimatedCost(s);
    if (e ? std::max<int64_t>(remaining, 0) < *e : remaining < 1) return false;
  }
  switch (s.selectedType) {
    case GenerationType::video: {
      const VideoModelConfig& m = videoModel(s);
      if (m.caps.requiresSourceVideo) {
        if (!s.sourceVideo) return false;
        if (m.caps.requiresReferenceImage && s.imageReferences.empty()) return false;
        const bool anyKind =
            m.caps.maxReferenceImages > 0 || m.caps.maxReferenceVideos > 0 || m.caps.maxReferenceAudios > 0;
        return anyKind || !isPromptEmpty(s.prompt);
      }
      if (m.caps.framesAndReferencesExclusive && s.framesRefsMode == FramesRefsMode::reference &&
          !nonEmpty(s.refImages) && !nonEmpty(s.refVideos) && !nonEmpty(s.refAudios))
        return false;
      return !isPromptEmpty(s.prompt);
    }
    case GenerationType::image: return !isPromptEmpty(s.prompt);
    case GenerationType::audio: {
      const AudioModelConfig& m = audioModel(s);
      if (m.acceptsVideo()) return s.audioVideoSource != nullptr;
      return graphemeCount(trimmed(s.prompt)) >= m.caps.minPromptLength;
    }
  }
  return false;
}

std::optional<int64_t> estimatedCost(const GenerationViewState& s) {
  switch (s.selectedType) {
    case GenerationType::video: {
      const VideoModelConfig& m = videoModel(s);
      const int64_t seconds = effectiveVideoSeconds(s);
      const std::optional<std::string> resolution = effectiveResolution(s);
      const bool withAudio = supportsAudioToggle(s) ? s.generateAudio : true;
      const auto& rates = m.entry.creditsPerSecond;
      if (!rates || rates->empty() || seconds <= 0) return std::nullopt;
      auto rate = resolution ? rates->find(*resolution) : rates->end();
      if (rate == rates->end()) rate = rates->find("");
      if (rate == rates->end()) return std::nullopt;
      double perSecond = rate->second;
      if (!withAudio)
        if (const auto d = m.audioDiscount(resolution)) perSecond *= *d;
      // An amount too large for 64 bits is no estimate.
      return CostEstimator::credits(perSecond * static_cast<double>(seconds));
    }
    case GenerationType::image: {
      const ImageModelConfig& m = imageModel(s);
      return CostEstimator::imageCost(m, effectiveResolution(s),
                                      m.caps.qualities ? std::optional(s.selectedQuality) : std::nullopt,
                                      s.selectedNumImages);
    }
    case GenerationType::audio: {
      const AudioModelConfig& m = audioModel(s);
      std::optional<int64_t> duration;
      if (m.acceptsVideo()) {
        if (!s.audioVideoSource) return std::nullopt;
        duration = std::max<int64_t>(roundedSeconds(effectiveAudioVideoSpanSeconds(s)), 1);
      } else if (m.caps.durations) {
        duration = s.selectedAudioDuration;
      }
      return CostEstimator::audioCost(m, trimmed(s.prompt), duration);
    }
  }
  return std::nullopt;
}

bool costIsShort(std::optional<int64_t> e, const AccountFacts& account) {
  if (!e || !account.budgetCredits) return false;
  const int64_t r = *account.budgetCredits - account.spentCredits;
  return r < 0 ? *e > 0 : r < *e;
}

std::string costHelpText(std::optional<int64_t> e, const AccountFacts& account) {
  if (!e) return "Estimated cost. Actual billing may differ slightly.";
  if (!account.budgetCredits) return std::to_string(*e) + " credits estimated. Actual billing may differ.";
  const int64_t r = std::max<int64_t>(*account.budgetCredits - account.spentCredits, 0);
  if (r < *e) return std::to_string(*e) + " credits needed. Only " + userNumber(r) + " remaining.";
  return std::to_string(*e) + " credits. " + userNumber(r - *e) + " credits remaining after this generation.";
}

AudioGenerationParams audioParams(const GenerationViewState& s, int64_t audioDuration,
                                  std::optional<std::string> videoURL) {
  const AudioModelConfig& m = audioModel(s);
  AudioGenerationParams p;
  p.prompt = s.prompt;
  if (m.caps.voices && !s.selectedVoice.empty()) p.voice = s.selectedVoice;
  if (m.caps.supportsLyrics && !s.lyrics.empty()) p.lyrics = s.lyrics;
  if (m.caps.supportsStyleInstructions && !s.styleInstructions.empty()) p.styleInstructions = s.styleInstructions;
  p.instrumental = m.caps.supportsInstrumental && s.instrumental;
  if (m.caps.durations || m.acceptsVideo()) p.durationSeconds = audioDuration;
  p.videoURL = std::move(videoURL);
  return p;
}

std::optional<std::string> preflightValidation(const GenerationViewState& s, int64_t audioDuration) {
  switch (s.selectedType) {
    case GenerationType::image: {
      const ImageModelConfig& m = imageModel(s);
      return m.validate(s.selectedAspectRatio, effectiveResolution(s),
                        m.caps.qualities ? std::optional(s.selectedQuality) : std::nullopt,
                        static_cast<int64_t>(s.imageReferences.size()), imageCount(s));
    }
    case GenerationType::video: {
      const VideoModelConfig& m = videoModel(s);
      const auto inputs = videoInputAssets(s, m);
      const auto settings = m.caps.requiresSourceVideo
                                ? m.validate(0, "", std::nullopt)
                                : m.validate(s.selectedDuration, s.selectedAspectRatio, effectiveResolution(s));
      if (settings) return settings;
      return inputs.validate(m);
    }
    case GenerationType::audio: {
      const AudioModelConfig& m = audioModel(s);
      if (m.acceptsVideo()) {
        if (!s.audioVideoSource) return std::string("Drop a video to score.");
        return m.validate(effectiveAudioVideoSpanSeconds(s));
      }
      return m.validate(audioParams(s, audioDuration, std::nullopt));
    }
  }
  return std::nullopt;
}

GenerationInput requestRecord(const GenerationViewState& s, int64_t audioDuration) {
  GenerationInput in;
  in.prompt = s.prompt;
  in.model = currentModelId(s);
  in.duration = s.selectedType == GenerationType::video   ? effectiveVideoSeconds(s)
                : s.selectedType == GenerationType::audio ? audioDuration
                                                          : 0;
  in.aspectRatio = s.selectedAspectRatio;
  in.resolution = effectiveResolution(s);
  if (s.selectedType == GenerationType::image && imageModel(s).caps.qualities) in.quality = s.selectedQuality;
  if (const int64_t n = imageCount(s); n >= 2) in.numImages = n;
  if (s.selectedType == GenerationType::audio) {
    const AudioCaps& c = audioModel(s).caps;
    if (c.voices && !s.selectedVoice.empty()) in.voice = s.selectedVoice;
    if (c.supportsLyrics && !s.lyrics.empty()) in.lyrics = s.lyrics;
    if (c.supportsStyleInstructions && !s.styleInstructions.empty()) in.styleInstructions = s.styleInstructions;
    if (c.supportsInstrumental) in.instrumental = s.instrumental;
    if (audioModel(s).acceptsVideo() && s.audioVideoSource)
      in.referenceVideoAssetIds = std::vector<std::string>{s.audioVideoSource->id()};
  }
  if (supportsAudioToggle(s)) in.generateAudio = s.generateAudio;
  if (s.selectedType == GenerationType::image) in.imageURLAssetIds = VideoGenerationSubmission::assetIds(s.imageReferences);
  return in;
}

double audioPlaceholderDuration(const AudioModelConfig& model, const AudioGenerationParams& params) {
  if (params.durationSeconds) return static_cast<double>(*params.durationSeconds);
  return model.caps.category == "music" ? 60 : 10;
}

std::optional<std::string> videoResultFolder(const GenerationViewState& s, const VideoModelConfig& model,
                                             const VideoGenerationSubmission::InputAssets& inputs) {
  if (s.editFolderId) return s.editFolderId;
  if (model.caps.requiresSourceVideo) {
    if (auto f = folderOf(inputs.sourceVideo)) return f;
    if (!inputs.imageReferences.empty()) return folderOf(inputs.imageReferences.back());
    return std::nullopt;
  }
  MediaAssetRef last;
  for (const auto* list : {&inputs.frames, &inputs.imageReferences, &inputs.videoReferences, &inputs.audioReferences})
    if (!list->empty()) last = list->back();
  return folderOf(last);
}

std::optional<std::string> submitGeneration(GenerationViewState& s) {
  if (!s.editor) return std::nullopt;
  EditorViewModel& editor = *s.editor;
  const int64_t audioDuration = requestedAudioLength(s);
  if (const auto refusal = preflightValidation(s, audioDuration)) {
    flashDropError(s, *refusal);
    return std::nullopt;
  }
  GenerationInput record = requestRecord(s, audioDuration);

  const std::optional<std::string> clipId = editor.pendingEditReplacementClipId();
  editor.setPendingEditReplacementClipId(std::nullopt);
  std::optional<PendingAudioPlacement> placement;
  if (s.selectedType == GenerationType::audio) placement = editor.pendingEditAudioPlacement();
  editor.setPendingEditAudioPlacement(std::nullopt);

  GenerationService::FailureHandler onFailure;
  if (clipId) {
    editor.markPendingReplacement(*clipId);
    onFailure = [session = QPointer<EditorViewModel>(&editor), id = *clipId] {
      if (session) session->clearPendingReplacement(id);
    };
  }
  const std::optional<std::string> currentFolder = editor.mediaPanelCurrentFolderId();
  std::string placeholderId;

  switch (s.selectedType) {
    case GenerationType::video: {
      const VideoModelConfig& model = videoModel(s);
      const auto inputs = videoInputAssets(s, model);
      std::optional<TrimmedSource> trimmedSource;
      if (model.caps.requiresSourceVideo) {
        const auto& t = editor.pendingEditTrimmedSource();
        if (t && s.sourceVideo && t->sourceURL == s.sourceVideo->url()) trimmedSource = t;
      }
      editor.setPendingEditTrimmedSource(std::nullopt);
      const bool cut = trimmedSource && (trimmedSource->trimStartFrame > 0 || trimmedSource->trimEndFrame > 0);
      double placeholder = static_cast<double>(s.selectedDuration);
      if (model.caps.requiresSourceVideo)
        placeholder = cut ? static_cast<double>(trimmedSource->sourceFramesConsumed) /
                                static_cast<double>(std::max<int64_t>(trimmedSource->fps, 1))
                      : s.sourceVideo ? s.sourceVideo->duration()
                                      : 5.0;
      std::optional<std::string> folder = videoResultFolder(s, model, inputs);
      if (!folder) folder = currentFolder;
      const bool withAudio = supportsAudioToggle(s) ? s.generateAudio : true;
      VideoGenerationSubmission sub = VideoGenerationSubmission::make(record, model, inputs, placeholder, trimmedSource,
                                                                      std::nullopt, folder, withAudio);
      GenerationRequest request = sub.request(editor.projectURL());
      placeholderId = editor.generationService().generate(
          std::move(request), editor, clipId ? replacementCompletion(editor, *clipId, cut) : nullptr, onFailure);
      if (!clipId && !placeholderId.empty()) editor.selectMediaPanelItem(placeholderId);
      break;
    }
    case GenerationType::image: {
      const ImageModelConfig& model = imageModel(s);
      std::optional<std::string> folder = s.editFolderId;
      if (!folder && !s.imageReferences.empty()) folder = folderOf(s.imageReferences.back());
      if (!folder) folder = currentFolder;
      ImageGenerationSubmission sub =
          ImageGenerationSubmission::make(record, model, s.imageReferences, std::nullopt, imageCount(s), folder);
      placeholderId = sub.submit(editor.generationService(), editor.projectURL(), editor,
                                 clipId ? replacementCompletion(editor, *clipId, false) : nullptr, onFailure);
      if (!clipId && !placeholderId.empty()) editor.selectMediaPanelItem(placeholderId);
      break;
    }
    case GenerationType::audio: {
      const AudioModelConfig& model = audioModel(s);
      AudioGenerationSubmission sub;
      sub.genInput = record;
      sub.model = model;
      sub.params = audioParams(s, audioDuration, std::nullopt);
      sub.placeholderDuration = audioPlaceholderDuration(model, sub.params);
      GenerationService::ResultHandler replace = clipId ? replacementCompletion(editor, *clipId, false) : nullptr;
      const bool scoring = model.acceptsVideo() && s.audioVideoSource;
      if (scoring) {
        sub.folderId = s.editFolderId ? s.editFolderId : folderOf(s.audioVideoSource);
        if (!sub.folderId) sub.folderId = currentFolder;
        sub.trimmedSourceOverride = audioVideoTrimmedSource(s, *s.audioVideoSource);
        sub.references = {s.audioVideoSource};
        GenerationService::ResultHandler complete = replace;
        if (placement)
          complete = [session = QPointer<EditorViewModel>(&editor), replace](MediaAssetRef result) {
            if (session && result) session->finalizeGeneratingClip(result->id(), *result);
            if (replace) replace(result);
          };
        placeholderId = sub.submit(editor.generationService(), editor.projectURL(), editor, complete, onFailure);
        if (placement && !placeholderId.empty())
          editor.placeGeneratingAudioClip(placeholderId, placement->startFrame, placement->spanSeconds,
                                          placement->actionName);
      } else {
        sub.folderId = s.editFolderId ? s.editFolderId : currentFolder;
        placeholderId = sub.submit(editor.generationService(), editor.projectURL(), editor, replace, onFailure);
      }
      break;
    }
  }

  editor.setPendingEditTrimmedSource(std::nullopt);
  s.lyrics.clear();
  s.styleInstructions.clear();
  s.prompt.clear();
  s.editFolderId.reset();
  clearReferences(s);
  return placeholderId;
}

}  // namespace tremvalo::GenerationRules
