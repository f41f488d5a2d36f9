#pragma once
// The editing session of one open project, on the main thread. Every
// panel, the timeline view, the preview, the agent tools, batches and
// exports read and change the project only through it.
//
// Observation: each observable property has one changed-signal, emitted
// only when an assignment really changes the value. mediaAssets,
// mediaAssetsById, videoEngine and pendingSettingsContinuation announce
// every assignment. Side effects of a write (mirrors, preference writes,
// counters) run on every write. Every write to timelines, equal or not,
// also bumps timelineRenderRevision; only the two notify operations
// rebuild the preview. Inside an edit step (the timeline swap) the
// writes are announced once, after the step: listeners see the edit whole.
//
// Edit order: change the active timeline (timeline()/setTimeline() or the
// mutate helpers), register the undo step (registerTimelineUndo), then
// call notifyTimelineChanged once.
//
// Work that outlives a call (the debounced rebuild, the missing-media
// scan, callbacks handed to services) holds the session through a QPointer
// and is cancelled with it, so nothing runs for a closed project.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <QByteArray>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include "core/models/Clip.h"
#include "core/models/MediaFolder.h"
#include "core/models/MediaManifest.h"
#include "core/models/MediaResolver.h"
#include "core/models/MulticamSource.h"
#include "core/models/ProjectDocument.h"
#include "core/models/ProjectFile.h"
#include "core/models/SpeakerRegistry.h"
#include "core/models/Timeline.h"
#include "core/models/Transform.h"
#include "core/models/VideoLayout.h"
#include "core/platform/async/Cancellation.h"
#include "core/platform/base/Expected.h"
#include "core/platform/json/Json.h"
#include "core/platform/undo/UndoManager.h"
#include "core/utilities/SourceTimingReader.h"
#include "engine/captions/CaptionTemplate.h"
#include "engine/captions/TextClipSpec.h"
#include "engine/editor/MulticamEngine.h"
#include "engine/editor/SessionTypes.h"
#include "engine/editor/ToolError.h"
#include "engine/project/ExternalMediaRecord.h"
#include "engine/project/ProjectStorage.h"
#include "engine/transcription/Transcript.h"
#include "session/editor/PreviewPlayheadState.h"
#include "session/editor/SyncBatchReport.h"
#include "session/generation/EditActionKind.h"
#include "session/ports/SessionServices.h"

namespace tremvalo {

namespace EditSubmitter {
struct Context;
}

struct AudioMix;
class Composition;
class Debouncer;
class MediaImportTurn;
class MissingMediaScan;
class VideoComposition;
struct MediaImportPlan;
struct UpscaleModelConfig;

class EditorViewModel : public QObject {
  Q_OBJECT

 public:
  // ---- Companion types ----
  enum class FocusedPanel { media, preview, inspector, timeline, agent };

  // A pending project-settings prompt; a fresh id presents a new sheet.
  struct SettingsMismatch {
    std::string id = uuid::make();
    int64_t clipFPS = 0;
    int64_t clipWidth = 0;
    int64_t clipHeight = 0;

    bool operator==(const SettingsMismatch&) const = default;
  };

  // What checking dropped media against the timeline's settings found.
  struct ProjectSettingsAction {
    enum class Kind { noChange, mismatch };
    Kind kind = Kind::noChange;
    int64_t fps = 0;
    int64_t width = 0;
    int64_t height = 0;

    static ProjectSettingsAction noChange() { return {}; }
    static ProjectSettingsAction mismatch(int64_t fps, int64_t width, int64_t height) {
      return {Kind::mismatch, fps, width, height};
    }
    bool operator==(const ProjectSettingsAction&) const = default;
  };

  enum class SelectForwardScope { track, allTracks };

  // The track count and the index of the first audio track (the count
  // when there is none): visual tracks lie above it, audio from it on.
  struct TrackZones {
    int64_t count = 0;
    int64_t firstAudioIndex = 0;

    bool operator==(const TrackZones&) const = default;
  };

  struct LayoutPlacement {
    Transform transform;
    Crop crop;

    bool operator==(const LayoutPlacement&) const = default;
  };

  struct SourceSize {
    int64_t width = 0;
    int64_t height = 0;

    bool operator==(const SourceSize&) const = default;
  };

  using PendingContinuation = std::function<void()>;
  // Pointers stay valid while the resolver (which owns a copy) lives.
  using TimelineResolver = Timeline::Resolve;
  using UndoHandler = std::function<void(EditorViewModel&)>;

  static constexpr double kDefaultZoomScale = 4.0;
  static constexpr std::chrono::milliseconds kRebuildDebounce{120};

  // ---- Lifecycle and identity (EditorViewModel.cpp) ----
  // Services left empty get the do-nothing defaults of Neighbours.h.
  explicit EditorViewModel(SessionServices services = {}, QObject* parent = nullptr);
  ~EditorViewModel() override;

  // projectId from the registry entry of projectURL (none without either).
  void refreshProjectId();
  // A summary of the project for crash-report context.
  Json telemetrySnapshot() const;
  void enhancePendingDenoises();
  void syncSpeakerColors();
  // After the caches were cleared: forgets the bake state and every stored
  // visual, then restarts the pending voice bakes.
  void resetAnalysisSessionState();
  // The timeline frames of the beats and downbeats of the clip's media,
  // within the clip's span, without repeats, in no set order; empty for a
  // nested timeline or while beat marking is off.
  std::vector<int64_t> beatSnapFrames(const Clip& clip) const;
  // Cancels the running scan and starts a new one; returns at once.
  void refreshMissingMediaCache();

  TourController& tour() const { return *tour_; }
  MediaVisualCache& mediaVisualCache() const { return *mediaVisualCache_; }
  SearchIndexCoordinator& searchIndex() const { return *searchIndex_; }
  GenerationService& generationService() const { return *generationService_; }
  AgentService& agentService() const { return *agentService_; }
  BatchController& batch() const { return *batch_; }
  ReelsController& reelsController() const { return *reelsController_; }
  PreviewPlayheadState& playheadState() const { return *playheadState_; }

  // ---- Document content ----
  const std::vector<Timeline>& timelines() const { return timelines_; }
  void setTimelines(std::vector<Timeline> v);
  // In-place change of the whole list or one element: always announced,
  // and bumps timelineRenderRevision once (within an edit step, announced
  // with the step's other writes when it ends).
  void mutateTimelines(const std::function<void(std::vector<Timeline>&)>& f);
  void mutateTimeline(size_t index, const std::function<void(Timeline&)>& f);
  const std::string& activeTimelineId() const { return activeTimelineId_; }
  void setActiveTimelineId(std::string v);
  const std::vector<std::string>& openTimelineIds() const { return openTimelineIds_; }
  void setOpenTimelineIds(std::vector<std::string> v);
  // Not observable.
  std::map<std::string, TimelineViewState>& liveViewStates() { return liveViewStates_; }
  const std::map<std::string, TimelineViewState>& liveViewStates() const { return liveViewStates_; }
  const std::optional<std::string>& timelineTabRenameRequest() const { return timelineTabRenameRequest_; }
  void setTimelineTabRenameRequest(std::optional<std::string> v);
  const MediaManifest& mediaManifest() const { return mediaManifest_; }
  void setMediaManifest(MediaManifest v);
  const GenerationLog& generationLog() const { return generationLog_; }
  void setGenerationLog(GenerationLog v);
  const std::vector<MulticamSource>& multicamGroups() const { return multicamGroups_; }
  void setMulticamGroups(std::vector<MulticamSource> v);
  const std::vector<ProjectDocument>& documents() const { return documents_; }
  void setDocuments(std::vector<ProjectDocument> v);
  const std::vector<SpeakerRegistryEntry>& speakerRegistry() const { return speakerRegistry_; }
  void setSpeakerRegistry(std::vector<SpeakerRegistryEntry> v);
  using SpeakerAssignments = std::map<std::string, std::map<std::string, int64_t>>;
  const SpeakerAssignments& speakerAssignments() const { return speakerAssignments_; }
  void setSpeakerAssignments(SpeakerAssignments v);
  const std::optional<std::string>& speakerIdentifyPhase() const { return speakerIdentifyPhase_; }
  void setSpeakerIdentifyPhase(std::optional<std::string> v);
  const std::optional<std::string>& speakerIdentifyError() const { return speakerIdentifyError_; }
  void setSpeakerIdentifyError(std::optional<std::string> v);
  // What the last run could not be sure of (voices too close to tell
  // apart, stored fingerprints not compared); none when it was sure.
  const std::optional<std::string>& speakerIdentifyNote() const { return speakerIdentifyNote_; }
  void setSpeakerIdentifyNote(std::optional<std::string> v);
  bool loudnessNormalizationEnabled() const { return loudnessNormalizationEnabled_; }
  void setLoudnessNormalizationEnabled(bool v);
  double outputLoudnessTargetLUFS() const { return outputLoudnessTargetLUFS_; }
  void setOutputLoudnessTargetLUFS(double v);
  const std::optional<LoudnessMeasurement>& loudnessMeasurement() const { return loudnessMeasurement_; }
  void setLoudnessMeasurement(std::optional<LoudnessMeasurement> v);
  // Not observable.
  std::optional<std::string> loudnessKey;
  std::optional<std::string> previewMasterKey;
  std::optional<QUrl> previewMasterURL;
  const std::set<std::string>& denoiseInFlight() const { return denoiseInFlight_; }
  void setDenoiseInFlight(std::set<std::string> v);
  const std::set<std::string>& denoiseFailed() const { return denoiseFailed_; }
  void setDenoiseFailed(std::set<std::string> v);
  const std::set<std::string>& denoiseBaked() const { return denoiseBaked_; }
  void setDenoiseBaked(std::set<std::string> v);
  int64_t speechAnalyzingCount() const { return speechAnalyzingCount_; }
  void setSpeechAnalyzingCount(int64_t v);

  // ---- Media and project identity ----
  const std::vector<MediaAssetRef>& mediaAssets() const { return mediaAssets_; }
  // Announces every assignment and rebuilds mediaAssetsById (the first
  // asset wins for a repeated id).
  void setMediaAssets(std::vector<MediaAssetRef> v);
  const std::unordered_map<std::string, MediaAssetRef>& mediaAssetsById() const { return mediaAssetsById_; }
  void setMediaAssetsById(std::unordered_map<std::string, MediaAssetRef> v);
  const std::set<std::string>& offlineMediaRefs() const { return offlineMediaRefs_; }
  void setOfflineMediaRefs(std::set<std::string> v);
  const std::set<std::string>& unprocessableMediaRefs() const { return unprocessableMediaRefs_; }
  void setUnprocessableMediaRefs(std::set<std::string> v);
  const std::set<std::string>& missingMediaRefs() const { return missingMediaRefs_; }
  void setMissingMediaRefs(std::set<std::string> v);
  // External media the package names that the user has not vouched for
  // (EditorViewModelOutsideMedia.cpp); each is in missingMediaRefs too.
  const std::set<std::string>& outsideMediaRefs() const { return outsideMediaRefs_; }
  // Media whose file did not answer a check within its bound (a disk or
  // mount that stopped answering); each is in missingMediaRefs too, and a
  // later check that it answers takes it out.
  const std::set<std::string>& unansweredMediaRefs() const { return unansweredMediaRefs_; }
  void setUnansweredMediaRefs(std::set<std::string> v);
  const std::shared_ptr<MediaResolver>& mediaResolver() const { return mediaResolver_; }
  void setMediaResolver(std::shared_ptr<MediaResolver> v);
  int64_t mediaImportSequence = 0;  // not observable
  const std::optional<QUrl>& projectURL() const { return projectURL_; }
  void setProjectURL(std::optional<QUrl> v);
  const std::optional<std::string>& projectId() const { return projectId_; }
  void setProjectId(std::optional<std::string> v);

  // ---- Transport and view ----
  int64_t currentFrame() const { return currentFrame_; }
  void setCurrentFrame(int64_t v);
  bool isPlaying() const { return isPlaying_; }
  void setIsPlaying(bool v);
  bool isScrubbing() const { return isScrubbing_; }
  void setIsScrubbing(bool v);
  int64_t sourcePlayheadFrame() const { return sourcePlayheadFrame_; }
  void setSourcePlayheadFrame(int64_t v);
  double zoomScale() const { return zoomScale_; }
  void setZoomScale(double v);
  double timelineVisibleWidth() const { return timelineVisibleWidth_; }
  void setTimelineVisibleWidth(double v);
  double timelineScrollOffsetX = 0;  // written by the timeline view; not observable
  const std::optional<double>& timelineScrollRestoreX() const { return timelineScrollRestoreX_; }
  void setTimelineScrollRestoreX(std::optional<double> v);
  int64_t timelineRenderRevision() const { return timelineRenderRevision_; }
  double canvasZoom() const { return canvasZoom_; }
  void setCanvasZoom(double v);
  QSizeF canvasOffset() const { return canvasOffset_; }
  void setCanvasOffset(QSizeF v);
  ToolMode toolMode() const { return toolMode_; }
  void setToolMode(ToolMode v);
  const std::shared_ptr<VideoEngine>& videoEngine() const { return videoEngine_; }
  void setVideoEngine(std::shared_ptr<VideoEngine> v);
  const std::vector<PreviewTab>& previewTabs() const { return previewTabs_; }
  void setPreviewTabs(std::vector<PreviewTab> v);
  const std::string& activePreviewTabId() const { return activePreviewTabId_; }
  void setActivePreviewTabId(std::string v);
  const std::vector<std::string>& previewTabHistory() const { return previewTabHistory_; }
  void setPreviewTabHistory(std::vector<std::string> v);
  int64_t previewTabHistoryIndex() const { return previewTabHistoryIndex_; }
  void setPreviewTabHistoryIndex(int64_t v);
  bool cropEditingActive() const { return cropEditingActive_; }
  void setCropEditingActive(bool v);
  CropAspectLock cropAspectLock() const { return cropAspectLock_; }
  void setCropAspectLock(CropAspectLock v);
  bool blurEditingActive() const { return blurEditingActive_; }
  void setBlurEditingActive(bool v);
  const std::optional<std::string>& selectedBlurRegionId() const { return selectedBlurRegionId_; }
  void setSelectedBlurRegionId(std::optional<std::string> v);

  // ---- Selection and clipboard ----
  const std::set<std::string>& selectedClipIds() const { return selectedClipIds_; }
  void setSelectedClipIds(std::set<std::string> v);
  bool isMarqueeSelecting() const { return isMarqueeSelecting_; }
  void setIsMarqueeSelecting(bool v);
  const std::optional<GapSelection>& selectedGap() const { return selectedGap_; }
  void setSelectedGap(std::optional<GapSelection> v);
  const std::optional<TimelineRangeSelection>& selectedTimelineRange() const {
    return selectedTimelineRange_;
  }
  void setSelectedTimelineRange(std::optional<TimelineRangeSelection> v);
  const std::set<std::string>& selectedMediaAssetIds() const { return selectedMediaAssetIds_; }
  void setSelectedMediaAssetIds(std::set<std::string> v);
  const std::set<std::string>& selectedFolderIds() const { return selectedFolderIds_; }
  void setSelectedFolderIds(std::set<std::string> v);
  const std::set<std::string>& selectedTimelineIds() const { return selectedTimelineIds_; }
  void setSelectedTimelineIds(std::set<std::string> v);
  const std::optional<std::string>& pendingSwapClipId() const { return pendingSwapClipId_; }
  void setPendingSwapClipId(std::optional<std::string> v);
  const std::vector<ClipClipboardEntry>& clipClipboard() const { return clipClipboard_; }
  void setClipClipboard(std::vector<ClipClipboardEntry> v);

  // ---- Panels ----
  const std::optional<FocusedPanel>& focusedPanel() const { return focusedPanel_; }
  void setFocusedPanel(std::optional<FocusedPanel> v);
  const std::optional<FocusedPanel>& maximizedPanel() const { return maximizedPanel_; }
  void setMaximizedPanel(std::optional<FocusedPanel> v);
  // The next eight are kept in the user defaults under their own names.
  bool agentPanelVisible() const { return agentPanelVisible_; }
  void setAgentPanelVisible(bool v);
  bool mediaPanelVisible() const { return mediaPanelVisible_; }
  void setMediaPanelVisible(bool v);
  bool inspectorPanelVisible() const { return inspectorPanelVisible_; }
  void setInspectorPanelVisible(bool v);
  bool keyframesPanelVisible() const { return keyframesPanelVisible_; }
  void setKeyframesPanelVisible(bool v);
  bool markDeadAir() const { return markDeadAir_; }
  void setMarkDeadAir(bool v);
  bool markBeats() const { return markBeats_; }
  void setMarkBeats(bool v);
  bool markSpeakers() const { return markSpeakers_; }
  void setMarkSpeakers(bool v);
  LayoutPreset layoutPreset() const { return layoutPreset_; }
  void setLayoutPreset(LayoutPreset v);
  bool showExportDialog() const { return showExportDialog_; }
  void setShowExportDialog(bool v);
  bool showExportAllDialog() const { return showExportAllDialog_; }
  void setShowExportAllDialog(bool v);
  bool showGenerationPanel() const { return showGenerationPanel_; }
  void setShowGenerationPanel(bool v);
  const std::vector<std::string>& mediaPanelOrderedItemIds() const { return mediaPanelOrderedItemIds_; }
  void setMediaPanelOrderedItemIds(std::vector<std::string> v);
  int64_t mediaPanelColumnCount() const { return mediaPanelColumnCount_; }
  void setMediaPanelColumnCount(int64_t v);
  const std::optional<std::string>& mediaPanelScrollTarget() const { return mediaPanelScrollTarget_; }
  void setMediaPanelScrollTarget(std::optional<std::string> v);
  const std::optional<std::string>& mediaPanelRevealAssetId() const { return mediaPanelRevealAssetId_; }
  void setMediaPanelRevealAssetId(std::optional<std::string> v);
  const std::optional<std::string>& mediaPanelOpenFolderId() const { return mediaPanelOpenFolderId_; }
  void setMediaPanelOpenFolderId(std::optional<std::string> v);
  const std::optional<std::string>& mediaPanelCurrentFolderId() const { return mediaPanelCurrentFolderId_; }
  void setMediaPanelCurrentFolderId(std::optional<std::string> v);
  int64_t mediaPanelPasteRequestTick() const { return mediaPanelPasteRequestTick_; }
  void setMediaPanelPasteRequestTick(int64_t v);
  int64_t mediaPanelShowMediaTabTick() const { return mediaPanelShowMediaTabTick_; }
  void setMediaPanelShowMediaTabTick(int64_t v);
  int64_t mediaPanelShowQueueTabTick() const { return mediaPanelShowQueueTabTick_; }
  void setMediaPanelShowQueueTabTick(int64_t v);
  const std::optional<MediaPanelToast>& mediaPanelToast() const { return mediaPanelToast_; }
  void setMediaPanelToast(std::optional<MediaPanelToast> v);
  // A warning toast with the system beep, as edit refusals show.
  void refuseWithToast(const std::string& message);

  // ---- AI-edit hand-off ----
  const std::optional<PendingPanelSeed>& pendingPanelSeed() const { return pendingPanelSeed_; }
  void setPendingPanelSeed(std::optional<PendingPanelSeed> v);
  const std::optional<std::string>& pendingEditReplacementClipId() const {
    return pendingEditReplacementClipId_;
  }
  void setPendingEditReplacementClipId(std::optional<std::string> v);
  const std::optional<TrimmedSource>& pendingEditTrimmedSource() const { return pendingEditTrimmedSource_; }
  void setPendingEditTrimmedSource(std::optional<TrimmedSource> v);
  const std::optional<PendingAudioPlacement>& pendingEditAudioPlacement() const {
    return pendingEditAudioPlacement_;
  }
  void setPendingEditAudioPlacement(std::optional<PendingAudioPlacement> v);
  const std::set<std::string>& pendingReplacements() const { return pendingReplacements_; }
  void setPendingReplacements(std::set<std::string> v);

  // ---- Project settings prompt ----
  const std::optional<SettingsMismatch>& pendingSettingsMismatch() const { return pendingSettingsMismatch_; }
  void setPendingSettingsMismatch(std::optional<SettingsMismatch> v);
  // Empty means absent; every assignment is announced.
  const PendingContinuation& pendingSettingsContinuation() const { return pendingSettingsContinuation_; }
  void setPendingSettingsContinuation(PendingContinuation v);

  // ---- Document link ----
  UndoManager* undoManager() const { return undoManager_; }
  void setUndoManager(UndoManager* v);
  // Set by the document; non-undoable changes call it. Not observable.
  std::function<void()> onProjectCheckpointRequired;
  bool isDocumentEdited() const { return isDocumentEdited_; }
  void setIsDocumentEdited(bool v);

  // ---- Edit machinery ----
  const std::map<std::string, Clip>& dragBefore() const { return dragBefore_; }
  void setDragBefore(std::map<std::string, Clip> v);
  const std::optional<Timeline>& preDragTimeline() const { return preDragTimeline_; }
  void setPreDragTimeline(std::optional<Timeline> v);

  // ---- Change notification and transport (EditorViewModelNotify.cpp) ----
  // The post-edit hook; silent while undo registration is off, so nested
  // edits rebuild once, through the outermost.
  void notifyTimelineChanged(bool refreshVisuals);
  // One deferred rebuild `debounce` after the last call.
  void notifyTimelineChangedDebounced(std::chrono::milliseconds debounce = kRebuildDebounce);
  bool hasPendingRebuild() const;
  void seekToFrame(int64_t frame, PreviewSeekMode mode);
  void togglePlayback();
  void pause();
  void resumePlayback();

  // ---- Active timeline, clip lookup and placement (EditorViewModelTimeline.cpp) ----
  // A copy of the active timeline.
  Timeline timeline() const;
  // The same without copying; valid until the next write to timelines.
  const Timeline& activeTimeline() const;
  // Replaces the timeline with v's id (activating it), or else the active
  // one, whose tab v then takes over.
  void setTimeline(const Timeline& v);
  // In-place change of the active timeline.
  void mutateActiveTimeline(const std::function<void(Timeline&)>& f);
  size_t activeTimelineIndex() const;
  std::optional<Timeline> timeline(const std::string& id) const;
  std::optional<ClipLocation> findClip(const std::string& id) const;
  std::optional<Clip> clipFor(const std::string& id) const;
  // The ids of the clips made (a linked audio clip second); empty when the
  // track index is outside the timeline or the frames do not fit.
  std::vector<std::string> placeClip(const MediaAsset& asset, int64_t trackIndex, int64_t startFrame,
                                     int64_t durationFrames, bool addLinkedAudio = true,
                                     std::optional<int64_t> linkedAudioTrackIndex = std::nullopt,
                                     std::optional<SourceSegment> sourceSegment = std::nullopt,
                                     std::optional<int64_t> trimStartFrame = std::nullopt,
                                     std::optional<int64_t> trimEndFrame = std::nullopt);
  void sortClips(int64_t trackIndex);
  void removeClipInternal(const std::string& id);
  std::optional<SourceSize> sourceDimensions(const Clip& clip) const;
  std::optional<double> mediaCanvasAspect(const Clip& clip) const;
  Transform fitTransform(const MediaAsset& asset, int64_t canvasWidth, int64_t canvasHeight) const;
  static Transform fitTransform(int64_t sourceWidth, int64_t sourceHeight, int64_t canvasWidth,
                                int64_t canvasHeight);

  // ---- Undo hook, view state and project file (EditorViewModelUndo.cpp,
  // EditorViewModelProjectFile.cpp) ----
  // Registers one step; when it runs, the timeline it was recorded on is
  // activated first (when it still exists), then the handler runs. False
  // when nothing was filed (no undo manager, or registration off): the
  // caller then names no step either.
  bool registerTimelineUndo(UndoHandler handler);
  void registerRemoveUndo(const std::string& timelineId, const std::string& actionName);
  void reinsertTimeline(const Timeline& timeline, const TimelineViewState& viewState, int64_t index,
                        std::optional<int64_t> openAt, bool reactivate);
  ProjectFile projectFileSnapshot();
  void applyProjectFile(const ProjectFile& file);
  void stashActiveViewState();
  void restoreActiveViewState();
  TimelineViewState viewState(const std::string& timelineId) const;
  // A lookup over a copy of the timelines; callable from any thread.
  TimelineResolver timelineResolver() const;
  std::set<std::string> removeClipsReferencingAssets(const std::set<std::string>& assetIds);

  // ---- Timelines and tabs (EditorViewModelTimelines.cpp) ----
  std::string createTimeline(std::optional<std::string> name = std::nullopt, bool activate = true);
  std::optional<std::string> duplicateTimeline(const std::string& id, bool activate = true);
  void renameTimeline(const std::string& id, const std::string& name);
  void deleteTimeline(const std::string& id);
  void activateTimeline(const std::string& id);
  void closeTimelineTab(const std::string& id);
  void closeOtherTimelineTabs(const std::string& keeping);
  // The first made name that no timeline has, counting up from `start`.
  std::string uniqueName(const std::function<std::string(int64_t)>& maker, int64_t start) const;
  // True for the active timeline and every timeline nested in it.
  bool isVisibleFromActive(const std::string& timelineId) const;
  const MulticamSource* multicamGroup(const std::string& id) const;
  std::optional<std::vector<MulticamSource>> savedMulticamGroups() const;

  // ---- Tracks (EditorViewModelTracks.cpp) ----
  TrackZones zones() const;
  int64_t insertTrack(int64_t at, ClipType type);
  void removeTracks(const std::set<std::string>& ids);
  void reorderTrackLive(const std::string& id, int64_t to);
  void commitTrackReorder(const Timeline& before);
  void toggleTrackFlag(int64_t trackIndex, bool Track::*flag, const std::string& onName,
                       const std::string& offName);
  void toggleTrackSyncLock(int64_t trackIndex);
  void setTrackHeight(int64_t trackIndex, double height);
  void pruneEmptyTracks();
  std::string timelineTrackDisplayLabel(int64_t index) const;
  // An audio track free over [startFrame, startFrame + duration), made at
  // the bottom when there is none: an "Add Track" step with its
  // notification, unless an enclosing edit records both.
  int64_t resolveOrCreateAudioTrack(int64_t startFrame, int64_t duration);

  // ---- Project settings (EditorViewModelSettings.cpp) ----
  ProjectSettingsAction checkProjectSettings(const std::vector<MediaAssetRef>& assets, bool adoptFPS);
  void applyTimelineSettings(int64_t fps, int64_t width, int64_t height);

  // ---- Preview tabs (EditorViewModelPreviewTabs.cpp) ----
  void openPreviewTab(const MediaAsset& asset, int64_t atSourceFrame);
  void selectMediaAsset(const MediaAsset& asset, int64_t atSourceFrame);
  void selectPreviewTab(const std::string& id);
  void closePreviewTab(const std::string& id);
  void closeAllPreviewTabs();
  void stepPreviewHistory(int64_t step);
  int64_t activePreviewDurationFrames() const;
  void seekSourceToFrame(int64_t frame, PreviewSeekMode mode);

  // ---- Selection helpers (EditorViewModelSelection.cpp) ----
  std::optional<std::string> forwardSelectionAnchorId() const;
  void selectForward(const std::string& clipId, SelectForwardScope scope);
  std::set<std::string> expandToLinkGroup(const std::set<std::string>& clipIds) const;
  // Where the selected clips of the active timeline stand, in track then
  // clip order. Kept between calls: checked against the timeline with one
  // comparison per selected clip, and found again by one walk only when the
  // selection changed, a selected clip moved, or a selected id that was not
  // on the timeline may have come onto it.
  const std::vector<ClipLocation>& selectedClipLocations() const;
  void markTimelineRangeStart(std::optional<int64_t> atFrame = std::nullopt);
  void markTimelineRangeEnd(std::optional<int64_t> atFrame = std::nullopt);
  void setTimelineRange(int64_t startFrame, int64_t endFrame);
  void keepValidTimelineRangeOrClear();
  double minZoomScale() const;
  LayoutPlacement layoutPlacement(const Clip& clip, const LayoutRect& rect, LayoutFit fit, double anchorX,
                                  double anchorY) const;

  // ---- Clip edit transactions ----
#include "session/editor/EditorViewModelTransactions.inc"
#include "session/editor/EditorViewModelStructural.inc"

  // ---- Ripple trim plans (EditorViewModelRipple.cpp) ----
  // What a ripple trim of a clip's edge would do: the clips it resizes (the
  // dragged clip first, then its linked partners), per moving track the
  // frame from which its clips shift and, when a sync-locked track lacks
  // room for a shortening, the obstacle where the trim stops. Changes
  // nothing: the timeline asks on every redraw of a drag, so moving clips
  // are not listed one by one. None for a delta of 0, an unknown clip, or
  // nothing to do.
  struct RippleTrimPlan {
    struct Resize {
      std::string clipId;
      int64_t trimStart = 0;
      int64_t trimEnd = 0;
      int64_t duration = 0;
      bool operator==(const Resize&) const = default;
    };
    // The clips of the track starting at or after fromFrame, other than
    // the resized ones, move by durationDelta.
    struct Run {
      int64_t trackIndex = 0;
      int64_t fromFrame = 0;
      bool operator==(const Run&) const = default;
    };
    int64_t durationDelta = 0;
    std::vector<Resize> resizes;
    std::vector<Run> runs;  // tracks from the top
    std::optional<int64_t> blockedAtFrame;

    // The runs as clip moves on the timeline they were planned on: tracks
    // from the top, clips in stored order.
    std::vector<ClipShift> shifts(const Timeline& timeline) const;
    bool operator==(const RippleTrimPlan&) const = default;
  };
  std::optional<RippleTrimPlan> planRippleTrim(const std::string& clipId, TrimEdge edge, int64_t deltaFrames,
                                               bool propagateToLinked) const;

#include "session/editor/EditorViewModelRipple.inc"
#include "session/editor/EditorViewModelMulticam.inc"

  // ---- Text clips (EditorViewModelClipEditText.cpp) ----
  // A clip showing `content` (kept as given, absent included) on a new top
  // track, from the playhead for three seconds, boxed to the measured text:
  // one step "Add Text" that also takes the track away. The clip becomes
  // the selection; returns its id.
  std::string addTextClip(const std::optional<std::string>& content, const TextStyle& style);

#include "session/editor/EditorViewModelMediaLibrary.inc"
#include "session/editor/EditorViewModelAudioEditing.inc"

 signals:
  void timelinesChanged();
  void activeTimelineIdChanged();
  void openTimelineIdsChanged();
  void timelineTabRenameRequestChanged();
  void mediaManifestChanged();
  void generationLogChanged();
  void multicamGroupsChanged();
  void documentsChanged();
  void speakerRegistryChanged();
  void speakerAssignmentsChanged();
  void speakerIdentifyPhaseChanged();
  void speakerIdentifyErrorChanged();
  void speakerIdentifyNoteChanged();
  void loudnessNormalizationEnabledChanged();
  void outputLoudnessTargetLUFSChanged();
  void loudnessMeasurementChanged();
  void denoiseInFlightChanged();
  void denoiseFailedChanged();
  void denoiseBakedChanged();
  void speechAnalyzingCountChanged();
  void mediaAssetsChanged();
  void mediaAssetsByIdChanged();
  void offlineMediaRefsChanged();
  void unprocessableMediaRefsChanged();
  void missingMediaRefsChanged();
  void outsideMediaRefsChanged();
  void unansweredMediaRefsChanged();
  void mediaResolverChanged();
  void projectURLChanged();
  void projectIdChanged();
  void currentFrameChanged();
  void isPlayingChanged();
  void isScrubbingChanged();
  void sourcePlayheadFrameChanged();
  void zoomScaleChanged();
  void timelineVisibleWidthChanged();
  void timelineScrollRestoreXChanged();
  void timelineRenderRevisionChanged();
  void canvasZoomChanged();
  void canvasOffsetChanged();
  void toolModeChanged();
  void videoEngineChanged();
  void previewTabsChanged();
  void activePreviewTabIdChanged();
  void previewTabHistoryChanged();
  void previewTabHistoryIndexChanged();
  void cropEditingActiveChanged();
  void cropAspectLockChanged();
  void blurEditingActiveChanged();
  void selectedBlurRegionIdChanged();
  void selectedClipIdsChanged();
  void isMarqueeSelectingChanged();
  void selectedGapChanged();
  void selectedTimelineRangeChanged();
  void selectedMediaAssetIdsChanged();
  void selectedFolderIdsChanged();
  void selectedTimelineIdsChanged();
  void pendingSwapClipIdChanged();
  void clipClipboardChanged();
  void focusedPanelChanged();
  void maximizedPanelChanged();
  void agentPanelVisibleChanged();
  void mediaPanelVisibleChanged();
  void inspectorPanelVisibleChanged();
  void keyframesPanelVisibleChanged();
  void markDeadAirChanged();
  void markBeatsChanged();
  void markSpeakersChanged();
  void layoutPresetChanged();
  void showExportDialogChanged();
  void showExportAllDialogChanged();
  void showGenerationPanelChanged();
  void mediaPanelOrderedItemIdsChanged();
  void mediaPanelColumnCountChanged();
  void mediaPanelScrollTargetChanged();
  void mediaPanelRevealAssetIdChanged();
  void mediaPanelOpenFolderIdChanged();
  void mediaPanelCurrentFolderIdChanged();
  void mediaPanelPasteRequestTickChanged();
  void mediaPanelShowMediaTabTickChanged();
  void mediaPanelShowQueueTabTickChanged();
  void mediaPanelToastChanged();
  void pendingPanelSeedChanged();
  void pendingEditReplacementClipIdChanged();
  void pendingEditTrimmedSourceChanged();
  void pendingEditAudioPlacementChanged();
  void pendingReplacementsChanged();
  void pendingSettingsMismatchChanged();
  void pendingSettingsContinuationChanged();
  void undoManagerChanged();
  void isDocumentEditedChanged();
  void dragBeforeChanged();
  void preDragTimelineChanged();
  void pendingDebouncedCommitsChanged();

 private slots:
  void onApplicationStateChanged(Qt::ApplicationState state);

 private:
  void bumpTimelineRenderRevision();
  void announceTimelineWrite();
  // Holds the timeline's announcements while an edit step writes.
  class HeldTimelineAnnouncements;
  int timelineAnnouncementHolds_ = 0;
  bool timelinesChangeHeld_ = false;
  bool timelineRevisionHeld_ = false;
  void setPersistedBool(bool& field, bool v, void (EditorViewModel::*changed)(), const char* key);
  void loadPreferences();
  void wireServices();
  void watchApplicationActivation();
  void runPendingRebuild();
  void finishMissingMediaScan(std::set<std::string> missing);
  ExternalMediaRecord& externalMedia() const;
  void setOutsideMediaRefs(std::set<std::string> v);
  // Takes the items (id, path) out of the withheld ones and opens them as
  // imports, in one pass however many.
  void releaseOutsideMedia(const std::vector<std::pair<std::string, std::string>>& released);
  // Those the record grants this package, once the project's id is known.
  void releaseRecordedOutsideMedia();
  // What the record grants this package: none without an id, or when the
  // media list on disk is none of the project's.
  ExternalMediaRecord::Grants recordedGrants() const;
  friend class MissingMediaScan;
  // Undo: files a handler into the open step, counting the handlers each
  // step holds; false when nothing was filed.
  bool fileUndo(std::function<void()> handler);
  void watchUndoSteps(UndoManager* manager);

  // Timelines and tabs
  std::string duplicateName(const std::string& sourceName) const;
  void revertInFlightDrag();
  void clearTimelineScopedState();
  // Tracks
  void setTrackFlag(const std::string& trackId, bool Track::*flag, bool value, const std::string& actionName);
  // Project settings
  void refitClipsForCanvas(int64_t oldWidth, int64_t oldHeight, int64_t width, int64_t height);
  void restoreConfiguredFlags(const std::vector<std::pair<std::string, bool>>& flags);
  // Preview tabs
  void pushPreviewHistory(const std::string& id);
  void syncSelectionToActiveTab();
  PreviewTab activePreviewTab() const;
  void activateTabInEngine();

  // Owned services, created in this order.
  std::unique_ptr<TourController> tour_;
  std::unique_ptr<MediaVisualCache> mediaVisualCache_;
  std::unique_ptr<SearchIndexCoordinator> searchIndex_;
  std::unique_ptr<GenerationService> generationService_;
  std::unique_ptr<AgentService> agentService_;
  std::unique_ptr<BatchController> batch_;
  std::unique_ptr<ReelsController> reelsController_;
  std::unique_ptr<PreviewPlayheadState> playheadState_;
  std::shared_ptr<SystemBeep> beep_;
  UserDefaults* defaults_ = nullptr;
  ProjectRegistry* registry_ = nullptr;  // the shared registry when null
  ExternalMediaRecord* externalMedia_ = nullptr;  // the shared record when null
  bool awaitsRegistry_ = false;
  QMetaObject::Connection didBecomeActiveObserver_;
  Debouncer* pendingRebuildTask_ = nullptr;  // child: a closed session never rebuilds
  std::optional<CancellationSource> missingMediaRefreshTask_;

  // Document content
  std::vector<Timeline> timelines_;
  std::string activeTimelineId_;
  std::vector<std::string> openTimelineIds_;
  std::map<std::string, TimelineViewState> liveViewStates_;
  std::optional<std::string> timelineTabRenameRequest_;
  MediaManifest mediaManifest_;
  GenerationLog generationLog_;
  std::vector<MulticamSource> multicamGroups_;
  std::vector<ProjectDocument> documents_;
  std::vector<SpeakerRegistryEntry> speakerRegistry_;
  SpeakerAssignments speakerAssignments_;
  std::optional<std::string> speakerIdentifyPhase_;
  std::optional<std::string> speakerIdentifyError_;
  std::optional<std::string> speakerIdentifyNote_;
  bool loudnessNormalizationEnabled_ = false;
  double outputLoudnessTargetLUFS_ = ProjectFile::kDefaultOutputLoudnessLUFS;
  std::optional<LoudnessMeasurement> loudnessMeasurement_;
  std::set<std::string> denoiseInFlight_;
  std::set<std::string> denoiseFailed_;
  std::set<std::string> denoiseBaked_;
  int64_t speechAnalyzingCount_ = 0;

  // Media and project identity
  std::vector<MediaAssetRef> mediaAssets_;
  std::unordered_map<std::string, MediaAssetRef> mediaAssetsById_;
  std::set<std::string> offlineMediaRefs_;
  std::set<std::string> unprocessableMediaRefs_;
  std::set<std::string> missingMediaRefs_;
  std::set<std::string> outsideMediaRefs_;
  std::set<std::string> unansweredMediaRefs_;
  std::shared_ptr<MediaResolver> mediaResolver_;
  std::optional<QUrl> projectURL_;
  std::optional<std::string> projectId_;
  std::string storedMediaList_;  // the digest of the package's media.json as last read or written

  // Transport and view
  int64_t currentFrame_ = 0;
  bool isPlaying_ = false;
  bool isScrubbing_ = false;
  int64_t sourcePlayheadFrame_ = 0;
  double zoomScale_ = kDefaultZoomScale;
  double timelineVisibleWidth_ = 0;
  std::optional<double> timelineScrollRestoreX_;
  int64_t timelineRenderRevision_ = 0;
  double canvasZoom_ = 1.0;
  QSizeF canvasOffset_{0, 0};
  ToolMode toolMode_ = ToolMode::pointer;
  std::shared_ptr<VideoEngine> videoEngine_;
  std::vector<PreviewTab> previewTabs_{PreviewTab::timeline()};
  std::string activePreviewTabId_{PreviewTab::kTimelineId};
  std::vector<std::string> previewTabHistory_{std::string(PreviewTab::kTimelineId)};
  int64_t previewTabHistoryIndex_ = 0;
  bool cropEditingActive_ = false;
  CropAspectLock cropAspectLock_ = CropAspectLock::free;
  bool blurEditingActive_ = false;
  std::optional<std::string> selectedBlurRegionId_;

  // Selection and clipboard
  std::set<std::string> selectedClipIds_;
  struct SelectionIndex {
    std::set<std::string> selection;  // what it was made for
    std::string timelineId;
    int64_t revision = -1;
    std::vector<ClipLocation> locations;
    std::vector<const std::string*> ids;  // into `selection`, one per location
    bool built = false;
  };
  mutable SelectionIndex selectionIndex_;
  bool isMarqueeSelecting_ = false;
  std::optional<GapSelection> selectedGap_;
  std::optional<TimelineRangeSelection> selectedTimelineRange_;
  std::set<std::string> selectedMediaAssetIds_;
  std::set<std::string> selectedFolderIds_;
  std::set<std::string> selectedTimelineIds_;
  std::optional<std::string> pendingSwapClipId_;
  std::vector<ClipClipboardEntry> clipClipboard_;

  // Panels
  std::optional<FocusedPanel> focusedPanel_;
  std::optional<FocusedPanel> maximizedPanel_;
  bool agentPanelVisible_ = true;
  bool mediaPanelVisible_ = true;
  bool inspectorPanelVisible_ = true;
  bool keyframesPanelVisible_ = false;
  bool markDeadAir_ = true;
  bool markBeats_ = true;
  bool markSpeakers_ = true;
  LayoutPreset layoutPreset_ = LayoutPreset::default_;
  bool showExportDialog_ = false;
  bool showExportAllDialog_ = false;
  bool showGenerationPanel_ = false;
  std::vector<std::string> mediaPanelOrderedItemIds_;
  int64_t mediaPanelColumnCount_ = 1;
  std::optional<std::string> mediaPanelScrollTarget_;
  std::optional<std::string> mediaPanelRevealAssetId_;
  std::optional<std::string> mediaPanelOpenFolderId_;
  std::optional<std::string> mediaPanelCurrentFolderId_;
  int64_t mediaPanelPasteRequestTick_ = 0;
  int64_t mediaPanelShowMediaTabTick_ = 0;
  int64_t mediaPanelShowQueueTabTick_ = 0;
  std::optional<MediaPanelToast> mediaPanelToast_;

  // AI-edit hand-off
  std::optional<PendingPanelSeed> pendingPanelSeed_;
  std::optional<std::string> pendingEditReplacementClipId_;
  std::optional<TrimmedSource> pendingEditTrimmedSource_;
  std::optional<PendingAudioPlacement> pendingEditAudioPlacement_;
  std::set<std::string> pendingReplacements_;

  // Project settings prompt
  std::optional<SettingsMismatch> pendingSettingsMismatch_;
  PendingContinuation pendingSettingsContinuation_;

  // Document link
  QPointer<UndoManager> undoManager_;
  bool isDocumentEdited_ = false;
  // How many handlers the session filed into one undo step. While a step
  // of several runs (an undo or redo of a group) the step keeps its name:
  // no handler of it renames it after itself.
  struct UndoStepShare {
    int handlers = 0;
  };
  std::shared_ptr<UndoStepShare> openStepShare_;  // the step being filed; none between steps
  bool replayingSharedStep_ = false;
  QMetaObject::Connection undoGroupClosed_;
  // A change noticed inside an explicit undo group, run once as it closes
  // (whether it refreshes the visuals).
  std::optional<bool> notifyAfterGroup_;
  QMetaObject::Connection undoStepDone_;

  // Edit machinery
  std::map<std::string, Clip> dragBefore_;
  std::optional<Timeline> preDragTimeline_;
};

std::string_view toString(EditorViewModel::FocusedPanel p);
std::optional<EditorViewModel::FocusedPanel> focusedPanelFromString(std::string_view s);

}  // namespace tremvalo
