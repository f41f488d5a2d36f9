#pragma once
// The generation panel's whole view state in one record, and the kinds it
// speaks of. The panel's rules (GenerationRules.h) read and write this
// record directly; the widgets only draw it and route events into those
// rules. Everything lives on the main thread as long as the panel is
// shown; only the prompt's extra height is a stored per-user value.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QTimer>

#include "core/models/MediaAsset.h"

namespace tremvalo {

class AccountService;
class EditorViewModel;

namespace generation {

enum class GenerationType { image, video, audio };
inline constexpr GenerationType kAllGenerationTypes[] = {GenerationType::image, GenerationType::video,
                                                         GenerationType::audio};
// "Image", "Video", "Audio".
std::string rawValue(GenerationType t);
std::optional<GenerationType> generationTypeFromRaw(const std::string& raw);

// Which side a model whose frames and references exclude each other offers.
enum class FramesRefsMode { firstLast, reference };
inline constexpr FramesRefsMode kAllFramesRefsModes[] = {FramesRefsMode::firstLast, FramesRefsMode::reference};
// "First/Last", "Reference".
std::string rawValue(FramesRefsMode m);
std::optional<FramesRefsMode> framesRefsModeFromRaw(const std::string& raw);

// The @-mention tag of one attached reference; its identity is the label.
struct RefTag {
  std::string label;      // "Video1", written after "@" in the prompt
  std::string kindLabel;  // "video", "audio" or "image"
  const std::string& id() const { return label; }
  bool operator==(const RefTag&) const = default;
};

}  // namespace generation

// The panel's view state, in the order the panel declares it. Reference
// slots hold the library's own assets (compared by id). Not copyable: the
// drop message's timer and the deferred end of seeding belong to it.
struct GenerationViewState {
  GenerationViewState();
  GenerationViewState(const GenerationViewState&) = delete;
  GenerationViewState& operator=(const GenerationViewState&) = delete;

  double maxPanelHeight = 0;
  EditorViewModel* editor = nullptr;
  AccountService* account = nullptr;
  std::string prompt;
  generation::GenerationType selectedType = generation::GenerationType::image;
  int64_t selectedVideoModelIndex = 0;
  int64_t selectedImageModelIndex = 0;
  int64_t selectedAudioModelIndex = 0;
  // Initial settings are what a reset of an empty model list gives.
  int64_t selectedDuration = 5;
  std::string selectedAspectRatio = "16:9";
  std::string selectedResolution = "1080p";
  std::string selectedQuality = "high";
  int64_t selectedNumImages = 1;
  std::string selectedVoice;
  std::string lyrics;
  std::string styleInstructions;
  bool instrumental = false;
  int64_t selectedAudioDuration = 30;
  bool generateAudio = true;
  bool showSettingsPopover = false;
  bool isPromptFocused = false;
  MediaAssetRef firstFrame;
  MediaAssetRef lastFrame;
  bool firstFrameTargeted = false;
  bool lastFrameTargeted = false;
  std::vector<MediaAssetRef> imageReferences;
  bool imageRefTargeted = false;
  std::vector<MediaAssetRef> refImages;
  std::vector<MediaAssetRef> refVideos;
  std::vector<MediaAssetRef> refAudios;
  bool refsTargeted = false;
  generation::FramesRefsMode framesRefsMode = generation::FramesRefsMode::firstLast;
  MediaAssetRef sourceVideo;
  bool sourceVideoTargeted = false;
  bool motionReferenceTargeted = false;
  MediaAssetRef audioVideoSource;
  bool audioVideoTargeted = false;
  bool isPopulatingPanel = false;
  std::optional<std::string> editFolderId;
  std::optional<std::string> refMentionQuery;
  int64_t highlightedMentionIndex = 0;
  std::optional<std::string> dropError;
  QTimer dropErrorTask;  // single shot, 3 s; restarted by every flash
  double promptExtra = 0;  // mirrors the stored preference
  std::optional<double> liveExtra;
  std::optional<double> dragStartExtra;
  double measuredPanelHeight = 0;
  double measuredPromptHeight = 0;

  // Told when a rule changed the state outside a widget's own event (the
  // drop message clearing itself, the end of seeding).
  std::function<void()> changed;
  // Context of the deferred calls; they die with the state.
  QObject context;
};

}  // namespace tremvalo
