#include "views/generation/GenerationRules.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include <QChar>
#include <QString>

#include "core/platform/base/Log.h"
#include "core/platform/defaults/UserDefaults.h"
#include "engine/account/AccountService.h"
#include "engine/generation/ModelCatalog.h"
#include "engine/generation/ModelPreferences.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo {

namespace generation {

std::string rawValue(GenerationType t) {
  switch (t) {
    case GenerationType::image: return "Image";
    case GenerationType::video: return "Video";
    case GenerationType::audio: return "Audio";
  }
  return {};
}

std::optional<GenerationType> generationTypeFromRaw(const std::string& raw) {
  for (GenerationType t : kAllGenerationTypes)
    if (rawValue(t) == raw) return t;
  return std::nullopt;
}

std::string rawValue(FramesRefsMode m) { return m == FramesRefsMode::firstLast ? "First/Last" : "Reference"; }

std::optional<FramesRefsMode> framesRefsModeFromRaw(const std::string& raw) {
  for (FramesRefsMode m : kAllFramesRefsModes)
    if (rawValue(m) == raw) return m;
  return std::nullopt;
}

}  // namespace generation

GenerationViewState::GenerationViewState() {
  dropErrorTask.setSingleShot(true);
  dropErrorTask.setInterval(3000);
  QObject::connect(&dropErrorTask, &QTimer::timeout, &context, [this] {
    dropError.reset();
    if (changed) changed();
  });
}

namespace GenerationRules {

using generation::FramesRefsMode;
using generation::GenerationType;
using generation::RefTag;

namespace {

const ModelCatalog& catalog() { return ModelCatalog::shared(); }

template <class Config>
std::vector<EnabledModel<Config>> enabledOf(const std::vector<Config>& list) {
  const auto& off = ModelPreferences::shared().disabledIds();
  std::vector<EnabledModel<Config>> out;
  for (size_t i = 0; i < list.size(); ++i)
    if (!off.count(list[i].entry.id)) out.push_back({static_cast<int64_t>(i), &list[i]});
  return out;
}

template <class Config>
const Config& at(const std::vector<Config>& list, int64_t index) {
  if (index >= 0 && index < static_cast<int64_t>(list.size())) return list[static_cast<size_t>(index)];
  return list.front();
}

bool isSpaceOrTab(QChar c) { return c == QChar('\t') || c.category() == QChar::Separator_Space; }

bool isLineBreak(QChar c) {
  const char16_t u = c.unicode();
  return u == 0x0A || u == 0x0B || u == 0x0C || u == 0x0D || u == 0x85 || u == 0x2028 || u == 0x2029;
}

bool isBlankChar(QChar c) { return isSpaceOrTab(c) || isLineBreak(c) || c.isSpace(); }

std::string trimmedAll(const std::string& text) { return QString::fromStdString(text).trimmed().toStdString(); }

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
  return out;
}

template <class T>
bool contains(const std::vector<T>& list, const T& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

bool hasId(const std::vector<MediaAssetRef>& list, const std::string& id) {
  return std::any_of(list.begin(), list.end(), [&](const MediaAssetRef& a) { return a && a->id() == id; });
}

bool acceptsAnyReference(const VideoCaps& c) {
  return c.maxReferenceImages > 0 || c.maxReferenceVideos > 0 || c.maxReferenceAudios > 0;
}

bool isCut(const TrimmedSource& t) { return t.trimStartFrame > 0 || t.trimEndFrame > 0; }

double framesSeconds(const TrimmedSource& t) {
  return static_cast<double>(t.sourceFramesConsumed) / static_cast<double>(std::max<int64_t>(t.fps, 1));
}

void notify(GenerationViewState& s) {
  if (s.changed) s.changed();
}

}  // namespace

AccountFacts accountFacts(const AccountService* account) {
  AccountFacts f;
  if (!account) return f;
  f.signedIn = account->isSignedIn();
  f.budgetCredits = account->budgetCredits();
  f.spentCredits = account->spentCredits();
  f.misconfigured = account->isMisconfigured();
  f.signingIn = account->isSigningIn();
  return f;
}

// ---- Model state ----

bool catalogReady() { return !catalog().video().empty() && !catalog().image().empty() && !catalog().audio().empty(); }

const VideoModelConfig& videoModel(const GenerationViewState& s) { return at(catalog().video(), s.selectedVideoModelIndex); }
const ImageModelConfig& imageModel(const GenerationViewState& s) { return at(catalog().image(), s.selectedImageModelIndex); }
const AudioModelConfig& audioModel(const GenerationViewState& s) { return at(catalog().audio(), s.selectedAudioModelIndex); }

std::vector<EnabledModel<VideoModelConfig>> enabledVideoModels() { return enabledOf(catalog().video()); }
std::vector<EnabledModel<ImageModelConfig>> enabledImageModels() { return enabledOf(catalog().image()); }
std::vector<EnabledModel<AudioModelConfig>> enabledAudioModels() { return enabledOf(catalog().audio()); }

std::map<AudioModelConfig::Category, std::vector<EnabledModel<AudioModelConfig>>> enabledAudioModelsByCategory() {
  std::map<AudioModelConfig::Category, std::vector<EnabledModel<AudioModelConfig>>> out;
  for (const auto& m : enabledAudioModels()) out[m.model->category()].push_back(m);
  return out;
}

void normalizeModelSelection(GenerationViewState& s) {
  auto fix = [](int64_t& index, const auto& enabled) {
    for (const auto& m : enabled)
      if (m.index == index) return;
    index = enabled.empty() ? 0 : enabled.front().index;
  };
  switch (s.selectedType) {
    case GenerationType::image: fix(s.selectedImageModelIndex, enabledImageModels()); break;
    case GenerationType::video: fix(s.selectedVideoModelIndex, enabledVideoModels()); break;
    case GenerationType::audio: fix(s.selectedAudioModelIndex, enabledAudioModels()); break;
  }
}

bool isPromptEmpty(const std::string& prompt) {
  const QString text = QString::fromStdString(prompt);
  return std::all_of(text.begin(), text.end(), isSpaceOrTab);
}

bool hasAnySettings(const GenerationViewState& s) {
  switch (s.selectedType) {
    case GenerationType::image: {
      const ImageCaps& c = imageModel(s).caps;
      return !c.aspectRatios.empty() || c.resolutions || c.qualities || c.maxImages > 1;
    }
    case GenerationType::video: {
      const VideoModelConfig& m = videoModel(s);
      return !m.caps.durations.empty() || !m.caps.aspectRatios.empty() || m.caps.resolutions ||
             m.entry.audioDiscountRate;
    }
    case GenerationType::audio: {
      const AudioCaps& c = audioModel(s).caps;
      return c.supportsInstrumental || c.durations;
    }
  }
  return false;
}

static const CatalogEntry& currentEntry(const GenerationViewState& s) {
  switch (s.selectedType) {
    case GenerationType::image: return imageModel(s).entry;
    case GenerationType::video: return videoModel(s).entry;
    case GenerationType::audio: break;
  }
  return audioModel(s).entry;
}

std::string currentModelName(const GenerationViewState& s) { return currentEntry(s).displayName; }
std::string currentModelId(const GenerationViewState& s) { return currentEntry(s).id; }

std::optional<std::string> effectiveResolution(const GenerationViewState& s) {
  switch (s.selectedType) {
    case GenerationType::image:
      if (imageModel(s).caps.resolutions) return s.selectedResolution;
      return std::nullopt;
    case GenerationType::video:
      if (videoModel(s).caps.resolutions) return s.selectedResolution;
      return std::nullopt;
    case GenerationType::audio: return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> currentQualities(const GenerationViewState& s) {
  if (s.selectedType != GenerationType::image) return std::nullopt;
  return imageModel(s).caps.qualities;
}

std::string audioPromptHint(const GenerationViewState& s) {
  const int64_t min = audioModel(s).caps.minPromptLength;
  return min >= 2 ? " (min " + std::to_string(min) + " chars)" : std::string();
}

bool supportsAudioToggle(const GenerationViewState& s) {
  return s.selectedType == GenerationType::video && videoModel(s).entry.audioDiscountRate.has_value();
}

std::string promptPlaceholder(const GenerationViewState& s) {
  switch (s.selectedType) {
    case GenerationType::image: return "Describe the image";
    case GenerationType::video: return "Describe the video";
    case GenerationType::audio: break;
  }
  switch (audioModel(s).category()) {
    case AudioModelConfig::Category::music: return "Describe the music style or mood" + audioPromptHint(s);
    case AudioModelConfig::Category::sfx: return "Describe the sound" + audioPromptHint(s);
    case AudioModelConfig::Category::tts: break;
  }
  return "Text to speak" + audioPromptHint(s);
}

int64_t roundedSeconds(double seconds) {
  if (!std::isfinite(seconds)) return 0;
  const double r = std::round(seconds);
  if (r >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (r <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

int64_t effectiveVideoSeconds(const GenerationViewState& s) {
  if (!videoModel(s).caps.requiresSourceVideo) return s.selectedDuration;
  const std::optional<TrimmedSource>* trimmed = s.editor ? &s.editor->pendingEditTrimmedSource() : nullptr;
  if (trimmed && *trimmed && s.sourceVideo && s.sourceVideo->url() == (*trimmed)->sourceURL && isCut(**trimmed))
    return std::max<int64_t>(roundedSeconds(framesSeconds(**trimmed)), 1);
  if (!s.sourceVideo) return 0;
  return std::max<int64_t>(roundedSeconds(s.sourceVideo->duration()), 0);
}

std::optional<TrimmedSource> audioVideoTrimmedSource(const GenerationViewState& s, const MediaAsset& asset) {
  if (!s.editor) return std::nullopt;
  const auto& t = s.editor->pendingEditTrimmedSource();
  if (t && t->sourceURL == asset.url()) return t;
  return std::nullopt;
}

double effectiveAudioVideoSpanSeconds(const GenerationViewState& s) {
  if (!s.audioVideoSource) return 0;
  if (const auto t = audioVideoTrimmedSource(s, *s.audioVideoSource); t && isCut(*t)) return framesSeconds(*t);
  return s.audioVideoSource->duration();
}

// ---- Reactions and closing ----

void onAppear(GenerationViewState& s) {
  const bool hadSeed = s.editor && s.editor->pendingPanelSeed().has_value();
  consumePendingPanelSeed(s);
  if (!hadSeed) normalizeModelSelection(s);
}

void onDisabledIdsChanged(GenerationViewState& s) {
  if (!s.isPopulatingPanel) normalizeModelSelection(s);
}

void selectType(GenerationViewState& s, GenerationType t) {
  if (s.selectedType == t) return;
  s.selectedType = t;
  if (s.isPopulatingPanel) return;
  normalizeModelSelection(s);
  resetSettings(s);
  clearReferences(s);
  if (t == GenerationType::audio) resetAudioState(s);
  s.editFolderId.reset();
  if (s.editor) {
    s.editor->setPendingEditTrimmedSource(std::nullopt);
    s.editor->setPendingEditAudioPlacement(std::nullopt);
  }
}

void selectVideoModel(GenerationViewState& s, int64_t index) {
  if (s.selectedVideoModelIndex == index) return;
  s.selectedVideoModelIndex = index;
  if (s.isPopulatingPanel || s.selectedType != GenerationType::video) return;
  resetSettings(s);
  if (!videoModel(s).caps.requiresSourceVideo) s.sourceVideo.reset();
  s.framesRefsMode = FramesRefsMode::firstLast;
  resetRefPools(s);
}

void selectImageModel(GenerationViewState& s, int64_t index) {
  if (s.selectedImageModelIndex == index) return;
  s.selectedImageModelIndex = index;
  if (s.isPopulatingPanel || s.selectedType != GenerationType::image) return;
  resetSettings(s);
}

void selectAudioModel(GenerationViewState& s, int64_t index) {
  if (s.selectedAudioModelIndex == index) return;
  s.selectedAudioModelIndex = index;
  if (s.isPopulatingPanel || s.selectedType != GenerationType::audio) return;
  resetAudioState(s);
}

void closePanel(GenerationViewState& s) {
  if (s.editor) {
    s.editor->setPendingEditReplacementClipId(std::nullopt);
    s.editor->setPendingEditTrimmedSource(std::nullopt);
    s.editor->setPendingEditAudioPlacement(std::nullopt);
    s.editor->setPendingPanelSeed(std::nullopt);
  }
  s.editFolderId.reset();
  if (s.editor) s.editor->setShowGenerationPanel(false);
}

// ---- Settings ----

std::string resolutionLabel(const GenerationViewState& s, const std::string& id) {
  return s.selectedType == GenerationType::image ? ImageModelConfig::resolutionDisplayLabel(id) : id;
}

std::string aspectRatioLabel(const GenerationViewState& s, const std::string& id) {
  return s.selectedType == GenerationType::image ? ImageModelConfig::aspectRatioDisplayLabel(id) : id;
}

std::string capitalizedWords(const std::string& text) {
  QString t = QString::fromStdString(text).toLower();
  bool start = true;
  for (QChar& c : t) {
    if (start && c.isLetter()) c = c.toUpper();
    start = c.isSpace();
  }
  return t.toStdString();
}

std::string settingsSummary(const GenerationViewState& s) {
  std::vector<std::string> parts;
  if (s.selectedType == GenerationType::audio) {
    const AudioCaps& c = audioModel(s).caps;
    if (c.durations) parts.push_back(std::to_string(s.selectedAudioDuration) + "s");
    if (c.supportsInstrumental && s.instrumental) parts.push_back("Instrumental");
    return parts.empty() ? "Settings" : join(parts, " · ");
  }
  const bool image = s.selectedType == GenerationType::image;
  const bool hasResolutions = image ? imageModel(s).caps.resolutions.has_value() : videoModel(s).caps.resolutions.has_value();
  const bool hasRatios = image ? !imageModel(s).caps.aspectRatios.empty() : !videoModel(s).caps.aspectRatios.empty();
  if (hasResolutions) parts.push_back(resolutionLabel(s, s.selectedResolution));
  if (currentQualities(s)) parts.push_back(s.selectedQuality);
  if (!image) parts.push_back(std::to_string(s.selectedDuration) + "s");
  if (!s.selectedAspectRatio.empty() && hasRatios) parts.push_back(aspectRatioLabel(s, s.selectedAspectRatio));
  if (image && imageModel(s).caps.maxImages >= 2 && s.selectedNumImages >= 2)
    parts.push_back("×" + std::to_string(s.selectedNumImages));
  return join(parts, " · ");
}

std::string generateAudioTooltip(const GenerationViewState& s) {
  const std::optional<double> d = videoModel(s).audioDiscount(effectiveResolution(s));
  const double saving = d ? (1 - *d) * 100 : 0;
  // A factor that gives no sensible percentage reads like no factor.
  if (!d || !std::isfinite(saving) || std::abs(saving) > 1e15) return "Turn off to skip audio generation.";
  return "Turn off to save " + std::to_string(roundedSeconds(saving)) + "% on generation cost.";
}

double settingsPopoverWidth(const GenerationViewState& s) { return s.selectedType == GenerationType::image ? 270 : 220; }

std::vector<int64_t> countOptions(const GenerationViewState& s) {
  std::vector<int64_t> out;
  for (int64_t n = 1; n <= std::min<int64_t>(imageModel(s).caps.maxImages, 4); ++n) out.push_back(n);
  return out;
}

ChooserShape chooserShape(size_t optionCount, std::optional<double> gridMinWidth, double contentWidth) {
  constexpr double kSpacing = 4;
  if (gridMinWidth) {
    const int columns = static_cast<int>(std::floor((contentWidth + kSpacing) / (*gridMinWidth + kSpacing)));
    return {ChooserShape::Kind::chipGrid, std::max(columns, 1)};
  }
  if (optionCount <= 5) return {ChooserShape::Kind::segmented, 0};
  return {ChooserShape::Kind::chipGrid, optionCount == 6 ? 3 : 5};
}

// ---- References ----

std::vector<MediaAssetRef> allRefs(const GenerationViewState& s) {
  std::vector<MediaAssetRef> out = s.refImages;
  out.insert(out.end(), s.refVideos.begin(), s.refVideos.end());
  out.insert(out.end(), s.refAudios.begin(), s.refAudios.end());
  return out;
}

bool showsFramesRefsPicker(const GenerationViewState& s) {
  return s.selectedType == GenerationType::video && videoModel(s).caps.framesAndReferencesExclusive;
}

bool showsFrameStrip(const GenerationViewState& s) {
  if (s.selectedType != GenerationType::video) return false;
  const VideoCaps& c = videoModel(s).caps;
  return c.supportsFirstFrame && !c.requiresSourceVideo &&
         (!c.framesAndReferencesExclusive || s.framesRefsMode == FramesRefsMode::firstLast);
}

bool showsRefSections(const GenerationViewState& s) {
  if (s.selectedType != GenerationType::video) return false;
  const VideoCaps& c = videoModel(s).caps;
  return acceptsAnyReference(c) && !c.requiresSourceVideo &&
         (!c.framesAndReferencesExclusive || s.framesRefsMode == FramesRefsMode::reference);
}

int64_t maxRefsOfKind(const VideoCaps& caps, ClipType kind) {
  switch (kind) {
    case ClipType::video: return caps.maxReferenceVideos;
    case ClipType::audio: return caps.maxReferenceAudios;
    case ClipType::image: return caps.maxReferenceImages;
    default: return 0;
  }
}

static std::vector<MediaAssetRef>* poolOf(GenerationViewState& s, ClipType kind) {
  switch (kind) {
    case ClipType::video: return &s.refVideos;
    case ClipType::audio: return &s.refAudios;
    case ClipType::image: return &s.refImages;
    default: return nullptr;
  }
}

static const std::vector<MediaAssetRef>* poolOf(const GenerationViewState& s, ClipType kind) {
  return poolOf(const_cast<GenerationViewState&>(s), kind);
}

static constexpr ClipType kPoolKinds[] = {ClipType::video, ClipType::audio, ClipType::image};

bool isRefCapReached(const GenerationViewState& s) {
  const VideoCaps& c = videoModel(s).caps;
  if (c.maxTotalReferences && static_cast<int64_t>(allRefs(s).size()) >= *c.maxTotalReferences) return true;
  for (ClipType k : kPoolKinds)
    if (static_cast<int64_t>(poolOf(s, k)->size()) < maxRefsOfKind(c, k)) return false;
  return true;
}

std::string refCounterLabel(const GenerationViewState& s) {
  const VideoCaps& c = videoModel(s).caps;
  const std::string count = std::to_string(allRefs(s).size());
  if (!c.maxTotalReferences) {
    int64_t most = 0;
    for (ClipType k : kPoolKinds) most = std::max(most, maxRefsOfKind(c, k));
    return count + "/" + std::to_string(most);
  }
  std::vector<std::string> parts;
  const char* names[] = {"vid", "aud", "img"};
  for (size_t i = 0; i < 3; ++i)
    if (maxRefsOfKind(c, kPoolKinds[i]) > 0)
      parts.push_back(std::to_string(poolOf(s, kPoolKinds[i])->size()) + " " + names[i]);
  std::string out = count + "/" + std::to_string(*c.maxTotalReferences);
  if (!parts.empty()) out += " · " + join(parts, " · ");
  return out;
}

static std::string nounOf(const GenerationViewState& s, ClipType kind) {
  switch (kind) {
    case ClipType::video: return "Video";
    case ClipType::audio: return "Audio";
    default: return videoModel(s).caps.referenceTagNoun;
  }
}

std::vector<RefCardItem> allRefCardItems(const GenerationViewState& s) {
  std::vector<RefCardItem> out;
  for (ClipType k : kPoolKinds) {
    const auto& pool = *poolOf(s, k);
    for (size_t i = 0; i < pool.size(); ++i) out.push_back({pool[i], "@" + nounOf(s, k) + std::to_string(i + 1), k});
  }
  return out;
}

VideoGenerationSubmission::InputAssets videoInputAssets(const GenerationViewState& s, const VideoModelConfig& model) {
  VideoGenerationSubmission::InputAssets in;
  if (model.caps.requiresSourceVideo) {
    in.sourceVideo = s.sourceVideo;
    if (!s.imageReferences.empty() && acceptsAnyReference(model.caps)) in.imageReferences = {s.imageReferences.front()};
    return in;
  }
  if (showsFrameStrip(s)) {
    if (s.firstFrame) in.frames.push_back(s.firstFrame);
    if (s.lastFrame) in.frames.push_back(s.lastFrame);
  }
  if (showsRefSections(s)) {
    in.imageReferences = s.refImages;
    in.videoReferences = s.refVideos;
    in.audioReferences = s.refAudios;
  }
  return in;
}

void addRefAsset(GenerationViewState& s, const MediaAssetRef& asset) {
  if (!asset) return;
  int64_t inflight = 0;
  if (s.editor)
    for (const MediaAssetRef& a : s.editor->mediaAssets())
      if (a && a->isGenerating()) ++inflight;
  Log::generation().notice("addRefAsset id=" + asset->id().substr(0, 8) + " type=" + std::string(toString(asset->type())) +
                           " existing=" + std::to_string(s.refImages.size()) + "+" + std::to_string(s.refVideos.size()) +
                           "+" + std::to_string(s.refAudios.size()) + " inflightGen=" + std::to_string(inflight));
  if (hasId(allRefs(s), asset->id())) return flashDropError(s, asset->name() + " is already a reference");
  const VideoModelConfig& model = videoModel(s);
  std::vector<MediaAssetRef>* pool = poolOf(s, asset->type());
  if (!pool) {
    std::vector<std::string> kinds;
    for (ClipType k : kPoolKinds)
      if (maxRefsOfKind(model.caps, k) > 0) kinds.emplace_back(toString(k));
    return flashDropError(s, model.entry.displayName + " only accepts " + join(kinds, " and ") + " references.");
  }
  VideoGenerationSubmission::InputAssets trial = videoInputAssets(s, model);
  switch (asset->type()) {
    case ClipType::video: trial.videoReferences.push_back(asset); break;
    case ClipType::audio: trial.audioReferences.push_back(asset); break;
    default: trial.imageReferences.push_back(asset); break;
  }
  if (const auto refusal = trial.validate(model)) return flashDropError(s, *refusal);
  pool->push_back(asset);
}

void removeRef(GenerationViewState& s, ClipType kind, const std::string& assetId) {
  std::vector<MediaAssetRef>* pool = poolOf(s, kind);
  if (!pool) return;
  std::erase_if(*pool, [&](const MediaAssetRef& a) { return a && a->id() == assetId; });
}

void resetRefPools(GenerationViewState& s) {
  s.refImages.clear();
  s.refVideos.clear();
  s.refAudios.clear();
}

void clearReferences(GenerationViewState& s) {
  s.firstFrame.reset();
  s.lastFrame.reset();
  s.sourceVideo.reset();
  s.audioVideoSource.reset();
  s.imageReferences.clear();
  resetRefPools(s);
}

void flashDropError(GenerationViewState& s, const std::string& message) {
  s.dropErrorTask.stop();
  s.dropError = message;
  s.dropErrorTask.start();
}

void pressFramesRefsMode(GenerationViewState& s, FramesRefsMode mode) {
  s.framesRefsMode = mode;
  if (mode == FramesRefsMode::reference) {
    s.firstFrame.reset();
    s.lastFrame.reset();
  } else {
    resetRefPools(s);
  }
}

void dropOnImageStrip(GenerationViewState& s, const std::vector<MediaAssetRef>& assets) {
  for (const MediaAssetRef& a : assets) {
    if (!a) continue;
    if (a->type() != ClipType::image) {
      flashDropError(s, "Drop image here.");
      continue;
    }
    if (hasId(s.imageReferences, a->id())) {
      flashDropError(s, a->name() + " is already a reference");
      continue;
    }
    s.imageReferences.push_back(a);
  }
}

void dropOnSlot(GenerationViewState& s, ClipType accepts, const std::vector<MediaAssetRef>& dropped,
                const std::function<void(const MediaAssetRef&)>& onDrop) {
  for (const MediaAssetRef& a : dropped) {
    if (!a) continue;
    if (a->type() == accepts)
      onDrop(a);
    else
      flashDropError(s, "Drop " + std::string(toString(accepts)) + " here.");
  }
}

// ---- Mentions ----

std::vector<RefTag> availableRefTags(const GenerationViewState& s) {
  std::vector<RefTag> out;
  if (!showsRefSections(s)) return out;
  for (ClipType k : kPoolKinds) {
    const auto& pool = *poolOf(s, k);
    for (size_t i = 0; i < pool.size(); ++i) out.push_back({nounOf(s, k) + std::to_string(i + 1), std::string(toString(k))});
  }
  return out;
}

std::vector<RefTag> matchedRefTags(const GenerationViewState& s) {
  const QString query = QString::fromStdString(s.refMentionQuery.value_or("")).toLower();
  std::vector<RefTag> out;
  for (RefTag& t : availableRefTags(s))
    if (query.isEmpty() || QString::fromStdString(t.label).toLower().contains(query)) out.push_back(std::move(t));
  return out;
}

void updateRefMentionQuery(GenerationViewState& s, const std::string& text) {
  std::optional<std::string> next;
  const QString t = QString::fromStdString(text);
  const qsizetype at = t.lastIndexOf(QChar('@'));
  if (!availableRefTags(s).empty() && at >= 0) {
    const QString after = t.mid(at + 1);
    const bool clean = std::none_of(after.begin(), after.end(), isBlankChar);
    const bool starts = at == 0 || isBlankChar(t.at(at - 1));
    if (clean && starts) next = after.toStdString();
  }
  if (next == s.refMentionQuery) return;
  s.refMentionQuery = std::move(next);
  s.highlightedMentionIndex = 0;
}

bool handleMentionKey(GenerationViewState& s, MentionKey key) {
  if (!s.refMentionQuery || availableRefTags(s).empty()) return false;
  const std::vector<RefTag> list = matchedRefTags(s);
  const int64_t count = static_cast<int64_t>(list.size());
  switch (key) {
    case MentionKey::up:
      if (count > 0) s.highlightedMentionIndex = std::max<int64_t>(s.highlightedMentionIndex - 1, 0);
      return true;
    case MentionKey::down:
      if (count > 0) s.highlightedMentionIndex = std::min<int64_t>(s.highlightedMentionIndex + 1, count - 1);
      return true;
    case MentionKey::returnKey:
      if (s.highlightedMentionIndex < 0 || s.highlightedMentionIndex >= count) return false;
      pickRefTag(s, list[static_cast<size_t>(s.highlightedMentionIndex)]);
      return true;
    case MentionKey::escape: s.refMentionQuery.reset(); return true;
    case MentionKey::other: return false;
  }
  return false;
}

void pickRefTag(GenerationViewState& s, const RefTag& tag) {
  const std::string token = "@" + tag.label + " ";
  const size_t at = s.prompt.rfind('@');
  if (at == std::string::npos)
    s.prompt += token;
  else
    s.prompt = s.prompt.substr(0, at) + token;
  s.refMentionQuery.reset();
  s.highlightedMentionIndex = 0;
}

// ---- Seeding and resets ----

void consumePendingPanelSeed(GenerationViewState& s) {
  if (!s.editor || !s.editor->pendingPanelSeed()) return;
  const PendingPanelSeed seed = *s.editor->pendingPanelSeed();
  populatePanel(s, seed.asset, seed.stored);
  s.editor->setPendingPanelSeed(std::nullopt);
}

void populatePanel(GenerationViewState& s, const MediaAssetRef& asset, const GenerationInput& stored) {
  const auto found = catalog().byId().find(stored.model);
  if (found == catalog().byId().end()) return;
  const CatalogEntry::Kind kind = found->second.kind();
  auto position = [&](const auto& list) -> std::optional<int64_t> {
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i].entry.id == stored.model) return static_cast<int64_t>(i);
    return std::nullopt;
  };
  std::optional<int64_t> index;
  GenerationType type = GenerationType::image;
  switch (kind) {
    case CatalogEntry::Kind::video: index = position(catalog().video()), type = GenerationType::video; break;
    case CatalogEntry::Kind::image: index = position(catalog().image()), type = GenerationType::image; break;
    case CatalogEntry::Kind::audio: index = position(catalog().audio()), type = GenerationType::audio; break;
    case CatalogEntry::Kind::upscale: return;
  }
  if (!index) return;

  s.isPopulatingPanel = true;
  s.selectedType = type;
  (type == GenerationType::video   ? s.selectedVideoModelIndex
   : type == GenerationType::image ? s.selectedImageModelIndex
                                   : s.selectedAudioModelIndex) = *index;
  s.prompt = stored.prompt;
  if (!stored.aspectRatio.empty()) s.selectedAspectRatio = stored.aspectRatio;
  if (stored.resolution) s.selectedResolution = *stored.resolution;
  if (stored.quality) s.selectedQuality = *stored.quality;
  if (stored.duration > 0) s.selectedDuration = s.selectedAudioDuration = stored.duration;
  if (stored.numImages) s.selectedNumImages = std::max<int64_t>(*stored.numImages, 1);
  if (stored.voice && !stored.voice->empty()) s.selectedVoice = *stored.voice;
  s.lyrics = stored.lyrics.value_or("");
  s.styleInstructions = stored.styleInstructions.value_or("");
  s.instrumental = stored.instrumental.value_or(false);
  clearReferences(s);

  std::unordered_map<std::string, MediaAssetRef> byId;
  if (s.editor)
    for (const MediaAssetRef& a : s.editor->mediaAssets())
      if (a) byId.emplace(a->id(), a);
  auto resolve = [&](const std::optional<std::vector<std::string>>& ids) {
    std::vector<MediaAssetRef> out;
    for (const std::string& id : ids.value_or(std::vector<std::string>{}))
      if (auto it = byId.find(id); it != byId.end()) out.push_back(it->second);
    return out;
  };
  const std::vector<MediaAssetRef> images = resolve(stored.imageURLAssetIds);
  switch (type) {
    case GenerationType::image: s.imageReferences = images; break;
    case GenerationType::video: {
      const VideoCaps& c = videoModel(s).caps;
      if (c.requiresSourceVideo) {
        if (!images.empty()) s.sourceVideo = images[0];
        if (acceptsAnyReference(c) && images.size() >= 2) s.imageReferences = {images[1]};
      } else {
        if (c.supportsFirstFrame) {
          if (!images.empty()) s.firstFrame = images[0];
          if (c.supportsLastFrame && images.size() >= 2) s.lastFrame = images[1];
        }
        s.refImages = resolve(stored.referenceImageAssetIds);
        s.refVideos = resolve(stored.referenceVideoAssetIds);
        s.refAudios = resolve(stored.referenceAudioAssetIds);
        const bool anyRef = !s.refImages.empty() || !s.refVideos.empty() || !s.refAudios.empty();
        s.framesRefsMode = c.framesAndReferencesExclusive && anyRef ? FramesRefsMode::reference : FramesRefsMode::firstLast;
      }
      break;
    }
    case GenerationType::audio: {
      const auto videos = resolve(stored.referenceVideoAssetIds);
      if (!videos.empty()) s.audioVideoSource = videos[0];
      break;
    }
  }
  s.editFolderId = asset ? asset->folderId() : std::nullopt;
  resetSettings(s);
  s.generateAudio = stored.generateAudio.value_or(true);
  // The reactions to the writes above run in this turn and must still see
  // the panel filling itself.
  QMetaObject::invokeMethod(
      &s.context,
      [&s] {
        s.isPopulatingPanel = false;
        notify(s);
      },
      Qt::QueuedConnection);
}

void resetSettings(GenerationViewState& s) {
  const GenerationType t = s.selectedType;
  static const std::vector<std::string> kNone;
  const std::vector<std::string>& ratios = t == GenerationType::image   ? imageModel(s).caps.aspectRatios
                                           : t == GenerationType::video ? videoModel(s).caps.aspectRatios
                                                                        : kNone;
  if (!contains(ratios, s.selectedAspectRatio)) s.selectedAspectRatio = ratios.empty() ? "16:9" : ratios.front();
  if (t != GenerationType::audio) {
    const auto& resolutions = t == GenerationType::image ? imageModel(s).caps.resolutions : videoModel(s).caps.resolutions;
    if (resolutions && !contains(*resolutions, s.selectedResolution))
      s.selectedResolution = resolutions->empty() ? "1080p" : resolutions->front();
  }
  if (const auto q = currentQualities(s); q && !contains(*q, s.selectedQuality))
    s.selectedQuality = q->empty() ? "high" : q->back();
  if (t == GenerationType::video) {
    const auto& durations = videoModel(s).caps.durations;
    if (!contains(durations, s.selectedDuration)) s.selectedDuration = durations.empty() ? 5 : durations.front();
    s.generateAudio = true;
  }
  if (t == GenerationType::image)
    s.selectedNumImages = std::min({std::max<int64_t>(imageModel(s).caps.maxImages, 1),
                                    std::max<int64_t>(s.selectedNumImages, 1), int64_t{4}});
}

void resetAudioState(GenerationViewState& s) {
  const AudioCaps& c = audioModel(s).caps;
  s.selectedVoice = c.defaultVoice.value_or("");
  if (!c.supportsLyrics) s.lyrics.clear();
  if (!c.supportsStyleInstructions) s.styleInstructions.clear();
  if (!c.supportsInstrumental) s.instrumental = false;
  if (c.durations && !contains(*c.durations, s.selectedAudioDuration))
    s.selectedAudioDuration = c.durations->empty() ? 30 : c.durations->front();
}

// ---- Prompt sizing ----

double maxPromptExtra(const GenerationViewState& s) {
  if (!(s.measuredPanelHeight > 0) || !(s.maxPanelHeight > 0)) return 0;
  const double rest = std::max(s.measuredPanelHeight - s.measuredPromptHeight, 0.0);
  return std::max(s.maxPanelHeight - kPanelSlack - rest - kBasePromptHeight, 0.0);
}

double promptHeight(const GenerationViewState& s) {
  const double extra = std::max(s.liveExtra.value_or(s.promptExtra), 0.0);
  return std::min(extra, maxPromptExtra(s)) + kBasePromptHeight;
}

void dragHandle(GenerationViewState& s, double translationY) {
  const double start = s.dragStartExtra ? *s.dragStartExtra : s.liveExtra.value_or(s.promptExtra);
  s.dragStartExtra = start;
  s.liveExtra = std::min(maxPromptExtra(s), std::max(start - translationY, 0.0));
}

void endHandleDrag(GenerationViewState& s) {
  if (s.liveExtra) {
    s.promptExtra = *s.liveExtra;
    UserDefaults::standard().setDouble(QString::fromLatin1(kPromptExtraKey), s.promptExtra);
  }
  s.liveExtra.reset();
  s.dragStartExtra.reset();
}

double storedPromptExtra() {
  const double v = UserDefaults::standard().doubleForKey(QString::fromLatin1(kPromptExtraKey));
  return std::isfinite(v) ? v : 0;
}

}  // namespace GenerationRules
}  // namespace tremvalo
