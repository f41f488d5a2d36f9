#pragma once
// What the generation panel decides, as plain functions over its view
// state (GenerationState.h), the shared model catalogue and the switched-
// off models: the current models and what they offer, the settings
// summary and the shape of each chooser, the reference pools with their
// tags, caps and checks, the @-mentions, the request's readiness, price,
// last checks and record, the submission, seeding from an AI edit with
// the resets that keep settings within a model, and the prompt sizing.
//
// Setters named select*/close*/on* also run the panel's reactions to the
// change (nothing while the panel fills itself from a seed). Main thread;
// nothing here creates a widget.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/models/ClipType.h"
#include "engine/generation/ModelConfigs.h"
#include "services/generation/submission/GenerationSubmissions.h"
#include "views/generation/GenerationState.h"

namespace tremvalo {

class AccountService;

namespace GenerationRules {

// ---- Account facts the panel reads ----
struct AccountFacts {
  bool signedIn = false;  // a token and a user
  std::optional<int64_t> budgetCredits;
  int64_t spentCredits = 0;
  bool misconfigured = false;
  bool signingIn = false;
};
AccountFacts accountFacts(const AccountService* account);

// ---- Model state ----
template <class Config>
struct EnabledModel {
  int64_t index = 0;  // position in the catalogue's full list of its kind
  const Config* model = nullptr;
};

bool catalogReady();
const VideoModelConfig& videoModel(const GenerationViewState& s);
const ImageModelConfig& imageModel(const GenerationViewState& s);
const AudioModelConfig& audioModel(const GenerationViewState& s);
std::vector<EnabledModel<VideoModelConfig>> enabledVideoModels();
std::vector<EnabledModel<ImageModelConfig>> enabledImageModels();
std::vector<EnabledModel<AudioModelConfig>> enabledAudioModels();
std::map<AudioModelConfig::Category, std::vector<EnabledModel<AudioModelConfig>>> enabledAudioModelsByCategory();
void normalizeModelSelection(GenerationViewState& s);

// Blank once spaces and tabs are trimmed; line breaks count as content.
bool isPromptEmpty(const std::string& prompt);
bool hasAnySettings(const GenerationViewState& s);
std::string currentModelName(const GenerationViewState& s);
std::string currentModelId(const GenerationViewState& s);
std::optional<std::string> effectiveResolution(const GenerationViewState& s);
std::optional<std::vector<std::string>> currentQualities(const GenerationViewState& s);
std::string audioPromptHint(const GenerationViewState& s);
bool supportsAudioToggle(const GenerationViewState& s);
std::string promptPlaceholder(const GenerationViewState& s);
int64_t effectiveVideoSeconds(const GenerationViewState& s);
double effectiveAudioVideoSpanSeconds(const GenerationViewState& s);
std::optional<TrimmedSource> audioVideoTrimmedSource(const GenerationViewState& s, const MediaAsset& asset);
// Nearest whole number, halves away from zero; not finite gives 0, and
// values beyond the 64-bit range stop at its ends.
int64_t roundedSeconds(double seconds);

// ---- Panel reactions and closing ----
void onAppear(GenerationViewState& s);
void onDisabledIdsChanged(GenerationViewState& s);
void selectType(GenerationViewState& s, generation::GenerationType t);
void selectVideoModel(GenerationViewState& s, int64_t index);
void selectImageModel(GenerationViewState& s, int64_t index);
void selectAudioModel(GenerationViewState& s, int64_t index);
// The close button: drops the four hand-over values and hides the panel.
void closePanel(GenerationViewState& s);

// ---- Settings ----
std::string settingsSummary(const GenerationViewState& s);
std::string resolutionLabel(const GenerationViewState& s, const std::string& id);
std::string aspectRatioLabel(const GenerationViewState& s, const std::string& id);
// "high" -> "High", "ultra fast" -> "Ultra Fast".
std::string capitalizedWords(const std::string& text);
std::string generateAudioTooltip(const GenerationViewState& s);
double settingsPopoverWidth(const GenerationViewState& s);
std::vector<int64_t> countOptions(const GenerationViewState& s);

// How a chooser of n options draws at a content width.
struct ChooserShape {
  enum class Kind { segmented, chipGrid };
  Kind kind = Kind::segmented;
  int columns = 0;  // chip grids only
  bool operator==(const ChooserShape&) const = default;
};
ChooserShape chooserShape(size_t optionCount, std::optional<double> gridMinWidth, double contentWidth);

// ---- References ----
std::vector<MediaAssetRef> allRefs(const GenerationViewState& s);
bool showsFramesRefsPicker(const GenerationViewState& s);
bool showsFrameStrip(const GenerationViewState& s);
bool showsRefSections(const GenerationViewState& s);
int64_t maxRefsOfKind(const VideoCaps& caps, ClipType kind);
bool isRefCapReached(const GenerationViewState& s);
std::string refCounterLabel(const GenerationViewState& s);
struct RefCardItem {
  MediaAssetRef asset;
  std::string tag;  // "@Video1"
  ClipType type = ClipType::video;
};
std::vector<RefCardItem> allRefCardItems(const GenerationViewState& s);
VideoGenerationSubmission::InputAssets videoInputAssets(const GenerationViewState& s, const VideoModelConfig& model);
void addRefAsset(GenerationViewState& s, const MediaAssetRef& asset);
void removeRef(GenerationViewState& s, ClipType kind, const std::string& assetId);
void resetRefPools(GenerationViewState& s);
void clearReferences(GenerationViewState& s);
// Shows the message for 3 s; a newer one replaces it and restarts the wait.
void flashDropError(GenerationViewState& s, const std::string& message);
void pressFramesRefsMode(GenerationViewState& s, generation::FramesRefsMode mode);
// The image strip's drop zone: images only, each once.
void dropOnImageStrip(GenerationViewState& s, const std::vector<MediaAssetRef>& assets);
// A slot of one kind (frames, source videos, the edit's reference image):
// each dropped asset of that kind goes to onDrop in drag order, each other
// one flashes "Drop <kind> here.".
void dropOnSlot(GenerationViewState& s, ClipType accepts, const std::vector<MediaAssetRef>& dropped,
                const std::function<void(const MediaAssetRef&)>& onDrop);

// ---- Mentions ----
std::vector<generation::RefTag> availableRefTags(const GenerationViewState& s);
std::vector<generation::RefTag> matchedRefTags(const GenerationViewState& s);
void updateRefMentionQuery(GenerationViewState& s, const std::string& text);
enum class MentionKey { up, down, returnKey, escape, other };
// True when the key was taken; an ignored key goes on to the editor.
bool handleMentionKey(GenerationViewState& s, MentionKey key);
void pickRefTag(GenerationViewState& s, const generation::RefTag& tag);

// ---- Request ----
int64_t requestedAudioLength(const GenerationViewState& s);
int64_t imageCount(const GenerationViewState& s);
bool canSubmit(const GenerationViewState& s, const AccountFacts& account);
std::optional<int64_t> estimatedCost(const GenerationViewState& s);
std::string costHelpText(std::optional<int64_t> estimate, const AccountFacts& account);
bool costIsShort(std::optional<int64_t> estimate, const AccountFacts& account);
std::optional<std::string> preflightValidation(const GenerationViewState& s, int64_t audioDuration);
AudioGenerationParams audioParams(const GenerationViewState& s, int64_t audioDuration,
                                  std::optional<std::string> videoURL);
GenerationInput requestRecord(const GenerationViewState& s, int64_t audioDuration);
double audioPlaceholderDuration(const AudioModelConfig& model, const AudioGenerationParams& params);
// The folder a video request's result goes to, before the session's
// current folder as the last fallback.
std::optional<std::string> videoResultFolder(const GenerationViewState& s, const VideoModelConfig& model,
                                             const VideoGenerationSubmission::InputAssets& inputs);
// Checks, sends through the session's generation service and empties the
// prompt and references. The first placeholder's id, or none when a check
// refused (its message flashed, nothing changed).
std::optional<std::string> submitGeneration(GenerationViewState& s);

// ---- Seeding and resets ----
void consumePendingPanelSeed(GenerationViewState& s);
void populatePanel(GenerationViewState& s, const MediaAssetRef& asset, const GenerationInput& stored);
void resetSettings(GenerationViewState& s);
void resetAudioState(GenerationViewState& s);

// ---- Prompt sizing ----
inline constexpr double kBasePromptHeight = 40;
inline constexpr double kPanelSlack = 12;
// The preference key of the prompt's extra height.
inline constexpr const char* kPromptExtraKey = "generationPromptExtra";
double maxPromptExtra(const GenerationViewState& s);
double promptHeight(const GenerationViewState& s);
void dragHandle(GenerationViewState& s, double translationY);
// Keeps what the drag showed, in the state and the user defaults.
void endHandleDrag(GenerationViewState& s);
double storedPromptExtra();

}  // namespace GenerationRules
}  // namespace tremvalo
