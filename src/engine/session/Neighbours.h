#pragma once
// The services the editing session owns or calls, seen from the session:
// only what the session itself uses of each. Every default does nothing,
// so a session is complete without them; the real services derive from
// these and plug in through SessionServices.
//
// What the program's sessions get today (installShell sets the document
// environment), and the work that replaces each do-nothing default:
//   VideoEngine             no-op until the preview engine (issue 14)
//   MediaVisualCache        no-op until the timeline canvas's waveform and
//                           thumbnail caches (issue 15); the speech-mask
//                           count with speech analysis (issue 28)
//   SearchIndexCoordinator  no-op until visual search (issue 37)
//   AgentService            real: agent::AgentService (agent/AgentService.h),
//                           installed by installShell; the default keeps
//                           no chats and answers none to the save, so the
//                           package's chat folder stays as it is
//   TourController          no-op until the tour (issue 25)
//   GenerationService       real: generation/GenerationJobs.h (the job
//                           step fails: no job backend exists)
//   BatchController         real: batch/BatchJobController.h, by installShell
//   ReelsController         real: reels/ReelsPipelineController.h, by
//                           installShell; the default starts nothing and
//                           estimates 0 credits
//   SystemBeep              real: ApplicationBeep (app/ApplicationBeep.h)
// None of these decides what a save writes: the package's stored parts
// belong to the document's own neighbours (document/ProjectNeighbours.h).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QUrl>

class QColor;
class QImage;

// Only the reels controller's estimate returns one; whoever calls or
// overrides it includes <qcoro/qcorotask.h>.
namespace QCoro {
template <typename T>
class Task;
}

#include "engine/editor/SessionTypes.h"
#include "engine/generation/GenerationParams.h"
#include "core/platform/base/Expected.h"
#include "core/platform/base/SharedText.h"
#include "engine/reels/ReelRecords.h"

namespace tremvalo {

class Composition;
class EditorViewModel;
class ProjectRegistry;
struct AudioMix;
class UserDefaults;
class VideoComposition;

// What the preview's player is playing (platform/media/Player.h): a media
// item's own composition, or the timeline's with the video composition
// that draws it.
struct PlayerItem;

// The preview engine. The preview view creates it when first shown and
// stores it in the session; the session only forwards to it.
class VideoEngine {
 public:
  virtual ~VideoEngine() = default;
  // Rebuilds what the active preview tab plays; returns at once.
  virtual void rebuild() {}
  // Updates the current item in place, falling back to a rebuild.
  virtual void refreshVisuals() {}
  // These three set the session's isPlaying themselves.
  virtual void pause() {}
  virtual void resumePlayback() {}
  virtual void togglePlayback() {}
  virtual void seek(int64_t frame, PreviewSeekMode mode) {}
  virtual void activateTab(const PreviewTab& tab) {}
  // Plays one media item directly, replacing the player's item.
  virtual void previewAsset(const MediaAssetRef& asset) {}
  // None before anything was loaded.
  virtual std::shared_ptr<const PlayerItem> currentItem() const { return nullptr; }
  // Drops the cached build of one timeline.
  virtual void removeCompositionCacheEntry(const std::string& timelineId) {}
};

// The beats found in one media item, in source seconds, ascending.
struct BeatAnalysis {
  double bpm = 0;
  std::vector<double> beats;
  std::vector<double> downbeats;

  bool operator==(const BeatAnalysis&) const = default;
};

// One picture of a video's thumbnail strip, at a source time in seconds.
struct VideoThumbnail {
  double time = 0;
  std::shared_ptr<const QImage> image;
};

// Waveforms, speech masks, beats and thumbnails of the session's media,
// keyed by media id (MediaAsset::id, a clip's mediaRef). Generate calls
// start background work at most once per item and kind and return at
// once; results arrive later on the main thread. Readers answer null while
// nothing is stored. Main thread only.
class MediaVisualCache {
 public:
  virtual ~MediaVisualCache() = default;
  // The speech-mask store reports how many items it is analysing.
  virtual void setSpeechAnalyzingCountHandler(std::function<void(int64_t)> handler) {}
  // Asks the timeline view (when there is one) to redraw.
  virtual void redrawTimelineView() {}

  // What an item of its type gets: a video its waveform, then its strip;
  // audio its waveform; an image its thumbnail; other types nothing. The
  // import finaliser and the restored-media scan both come through here.
  void generateVisuals(const MediaAssetRef& asset);
  virtual void generateWaveform(const MediaAssetRef& asset) {}
  virtual void generateVideoThumbnails(const MediaAssetRef& asset) {}
  virtual void generateImageThumbnail(const MediaAssetRef& asset) {}
  // Forgets what is stored for the item (running jobs are left alone).
  virtual void invalidate(const std::string& mediaRef) {}
  // Forgets everything stored, then redraws.
  virtual void resetSessionState() {}

  virtual const std::vector<float>* samples(const std::string& mediaRef) const { return nullptr; }
  // The speech-mask store's dead-air mask of the item (one flag per 0.032 s,
  // true where nobody speaks) from its speech mask and these samples,
  // cached; null while it has no speech mask.
  virtual const std::vector<bool>* deadAirMask(const std::string& mediaRef, const std::vector<float>* samples) {
    return nullptr;
  }
  virtual const std::vector<VideoThumbnail>* thumbnails(const std::string& mediaRef) const { return nullptr; }
  virtual const QImage* imageThumbnail(const std::string& mediaRef) const { return nullptr; }
  virtual const std::vector<int64_t>* speakerMask(const std::string& mediaRef) const { return nullptr; }
  // Replaces the item's speaker mask (a registry id or -1 per 0.032 s).
  virtual void setSpeakerMask(const std::string& mediaRef, std::vector<int64_t> mask) {}
  // Chunks given to that registry speaker show nobody (-1) in every mask.
  virtual void clearSpeakerInMasks(int64_t speakerId) {}
  // This session's waveform tints: registry id -> colour; empty while
  // speaker marking is off.
  virtual void setSpeakerTints(std::map<int64_t, QColor> tints);
  virtual const std::map<int64_t, QColor>* speakerTints() const { return nullptr; }
  // The stored beat analysis; no detection is started.
  virtual const BeatAnalysis* beatAnalysis(const std::string& mediaRef) const { return nullptr; }
};

class SearchIndexCoordinator {
 public:
  virtual ~SearchIndexCoordinator() = default;
  virtual void setAssetsProvider(std::function<std::vector<MediaAssetRef>()> provider) {}
  // Queues one item for visual indexing; returns at once.
  virtual void schedule(const MediaAssetRef& asset) {}
};

// Whether the signed-in account may use AI edits: a user with a token and
// a usable backend configuration. Signed out by default.
class AccountState {
 public:
  virtual ~AccountState() = default;
  virtual bool hasUser() const { return false; }
  virtual bool hasToken() const { return false; }
  virtual bool isMisconfigured() const { return false; }
};

// One agent conversation as the project's save sees it.
struct ChatSessionSource {
  std::string id;  // the conversation's UUID text
  bool hasMessages = false;
  // The conversation in the chat store's file form, shared with the
  // service's copy of it; none when it failed to encode.
  std::optional<SharedText> encoded;
};

// The in-app agent of the session: its chats, the prompt being written and
// the run. What other parts of the editor ask of it.
class AgentService {
 public:
  virtual ~AgentService() = default;
  // Held weakly; the service builds its own tool executor from it.
  virtual void setEditor(EditorViewModel* editor) {}
  virtual int64_t sessionCount() const { return 0; }
  // Whether a chat draft takes mentions; the timeline's "Add to Chat"
  // items stay disabled without one.
  virtual bool canAttachMentions() const { return false; }
  // Each clip as a mention of the chat draft, its token appended.
  virtual void attachMentions(const std::vector<std::string>& clipIds) {}

  // ---- The project's chats (the document's open and save) ----
  // Reads the package's chat folder (none: a project never saved).
  virtual void loadSessions(const std::optional<QUrl>& package) {}
  // Called whenever the chats changed and should be saved.
  virtual void setOnSessionsChanged(std::function<void()> handler) {}
  // The chats in list order; none when no conversation service runs, and
  // the package's chat folder is then nobody's to rewrite.
  virtual std::optional<std::vector<ChatSessionSource>> chatSessionSources() { return std::nullopt; }

  // ---- The prompt and the run ----
  // Starts a new chat (the prompt text stays).
  virtual void newChat() {}
  virtual std::string draftText() const { return {}; }
  virtual void setDraftText(std::string text) {}
  // Sends the text with the mentions attached to the prompt.
  virtual void send(std::string text) {}
  virtual void cancel() {}
  // A notice in the current chat, shown and never sent to the model.
  virtual void postSystemNotice(std::string text) {}
  // "@" references added to the prompt: a library item; the marked
  // timeline range (nothing without a range).
  virtual void attachMention(const MediaAssetRef& asset) {}
  virtual void attachSelectedTimelineRangeMention() {}
};

class TourController {
 public:
  virtual ~TourController() = default;
};

// What a generation asks of the session's generation service: the
// request record stored with its placeholders, the result's kind and file
// extension, the references and how to prepare them, and the builder of
// the job's parameters from the uploaded reference addresses.
struct GenerationRequest {
  GenerationInput genInput;
  ClipType assetType = ClipType::video;
  double placeholderDuration = 0;  // seconds, until the result is read
  std::vector<MediaAssetRef> references;
  // The used range of the first reference, sent in its place when trimmed.
  std::optional<TrimmedSource> trimmedSourceOverride;
  // Addresses already on the server; when not empty nothing is uploaded.
  std::optional<std::vector<std::string>> preUploadedURLs;
  std::optional<std::string> name;
  int64_t numImages = 1;  // outputs, kept within 1...4
  std::optional<std::string> folderId;
  GenerationParamsBuilder buildParams;
  // Records the uploaded addresses in the stored request; without it they
  // become its imageURLs.
  std::function<void(GenerationInput&, const std::vector<std::string>&)> snapshotRefs;
  // Prepares one reference before upload, on a worker thread: a file to
  // send instead of the reference's own, none to keep it, or an error's
  // description. Given the reference's index, kind and file.
  std::function<Expected<std::optional<QUrl>, std::string>(size_t index, ClipType type, const QUrl& file)>
      preprocessRef;
  std::string fileExtension;  // without the dot
  std::optional<QUrl> projectURL;
};

// The session's generation service: turns a request into placeholder
// items of the media library and runs its job; downloads a failed result
// again; resumes the jobs of a reopened project.
class GenerationService {
 public:
  virtual ~GenerationService() = default;
  using ResultHandler = std::function<void(MediaAssetRef)>;
  using FailureHandler = std::function<void()>;
  // Returns the first placeholder's id. Without a service nothing is made
  // and the request fails at once.
  virtual std::string generate(GenerationRequest request, EditorViewModel& editor, ResultHandler onComplete,
                               FailureHandler onFailure) {
    if (onFailure) onFailure();
    return {};
  }
  virtual void retryDownload(const MediaAssetRef& asset, EditorViewModel& editor) {}
  virtual void resumePendingGenerations(EditorViewModel& editor) {}
};

class BatchController {
 public:
  virtual ~BatchController() = default;
};

// The session's reel pipeline as the reels tab sees it: an observable
// stage, the reels of the last run, the last error and the session a run
// builds into (held weakly); start, cancel and the credit estimate.
// Main thread only.
class ReelsController : public QObject {
  Q_OBJECT

 public:
  // Where a run is. `done` counts the idea being worked on from 0.
  struct Stage {
    enum class Kind { idle, transcribing, planning, analyzing, building };
    Kind kind = Kind::idle;
    int64_t done = 0;
    int64_t total = 0;
    bool operator==(const Stage&) const = default;
    bool isIdle() const { return kind == Kind::idle; }
    // "", "Транскрибування…", "Аналіз кадрів 1 з 3…", ...
    std::string label() const;
  };

  const Stage& stage() const { return stage_; }
  const std::vector<ReelResult>& results() const { return results_; }
  const std::optional<std::string>& errorMessage() const { return errorMessage_; }
  EditorViewModel* editor() const;
  void setEditor(EditorViewModel* editor);

  // Returns at once.
  virtual void start(const ReelsRequest& request) {}
  // Idle at once; results and message stay.
  virtual void cancel() {}
  // Credits the transcription of the asset would cost; 0 when cached.
  virtual QCoro::Task<int64_t> estimatedCost(std::string assetId, std::optional<std::string> locale);

 signals:
  void stageChanged();
  void resultsChanged();
  void errorMessageChanged();
  void editorChanged();

 protected:
  void setStage(Stage v);
  void setResults(std::vector<ReelResult> v);
  void setErrorMessage(std::optional<std::string> v);

 private:
  Stage stage_;
  std::vector<ReelResult> results_;
  std::optional<std::string> errorMessage_;
  QPointer<QObject> editor_;
};

// How a synchronise run aligned each clip, and what it could not align.
enum class SyncMethod { timecode, audio };
struct SyncBatchReport {
  struct Aligned {
    std::string clipId;
    int64_t offsetFrames = 0;  // new start minus old start, the group shift included
    double confidence = 0;     // 1 for timecode
    SyncMethod method = SyncMethod::audio;
    bool operator==(const Aligned&) const = default;
  };
  struct Failure {
    std::string clipId;
    std::string reason;  // an English sentence
    bool operator==(const Failure&) const = default;
  };
  std::vector<Aligned> aligned;   // in processing order
  std::vector<Failure> failures;  // in the order the reasons arose
  int64_t groupShiftFrames = 0;  // how far right the group moved to start at 0 or later
  bool operator==(const SyncBatchReport&) const = default;
};

// The system alert sound that goes with a refusal.
class SystemBeep {
 public:
  virtual ~SystemBeep() = default;
  virtual void beep() {}
};

// What a session is made with. Any service left empty gets the default
// above, created in the session's own order.
struct SessionServices {
  std::unique_ptr<TourController> tour;
  std::unique_ptr<MediaVisualCache> mediaVisualCache;
  std::unique_ptr<SearchIndexCoordinator> searchIndex;
  std::unique_ptr<GenerationService> generationService;
  std::unique_ptr<AgentService> agentService;
  std::unique_ptr<BatchController> batch;
  std::unique_ptr<ReelsController> reelsController;
  std::shared_ptr<SystemBeep> beep;
  std::shared_ptr<AccountState> account;
  // Not owned; the process-wide ones when null.
  UserDefaults* defaults = nullptr;
  ProjectRegistry* registry = nullptr;
};

}  // namespace tremvalo
