#pragma once
// The preview engine of one open project: it turns the active timeline,
// or one media item, into the item of a single Player, keeps it current
// as the project changes, seeks and plays it, writes the playing position
// back into the editor, and measures frames for the colour panels.
//
// Threading contract
//   - Main thread only. After an edit the picture at the playhead comes
//     first: a build of the clips under it alone, on the shared pool,
//     shown as soon as it is made. The whole plan follows on a thread of
//     its own at a lower priority than the interface, made from the plan
//     before the edit (CompositionBuilder::rebuild); edits that come while
//     it is made wait for it and are built together from it. Builds are
//     awaited by a main-thread task holding a cancellation token; a
//     cancelled or superseded build never installs or caches its result.
//     Lottie movies and histogram frames are made on the pool too.
//   - The engine holds its editor weakly (QPointer): every operation does
//     nothing once the editor is gone, except pause(), which still pauses
//     the player.
//   - The Player decodes and mixes on its own threads; teardown() stops
//     the playhead feedback, shutdownPlayer() silences the player and joins
//     its threads (the preview view calls both when it goes away).
//
// Frames and times: every preview frame counts at the active timeline's
// fps, which is also the timescale of every time made here. A rate below 1
// or beyond 32 bits cannot be a timescale: seeks, the time feedback and
// histograms then do nothing, and the engine says so once in the log.
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "core/models/Timeline.h"
#include "core/platform/async/Cancellation.h"
#include "core/platform/media/Player.h"
#include "engine/compositing/CompositionBuilder.h"
#include "engine/compositing/CompositionResult.h"
#include "session/editor/EditorViewModel.h"
#include "session/editor/FrameHistogramSource.h"
#include "session/ports/VideoEngine.h"

namespace tremvalo {

class MediaAsset;

class PreviewVideoEngine : public QObject, public VideoEngine, public FrameHistogramSource {
  Q_OBJECT

 public:
  // What a timeline build stood on; equal inputs give the same build.
  struct RebuildInputs {
    std::vector<Timeline> involved;  // the active timeline, then every one it reaches
    std::map<std::string, std::string> mediaURLs;  // media id → expected file URL text
    std::map<std::string, SizeF> assetSizes;
    std::set<std::string> missingMediaRefs;
    // Voice bakes that have finished: the build looks their files up, so a
    // bake that lands changes what a build of the same timeline gives.
    std::set<std::string> bakedVoices;
    bool operator==(const RebuildInputs&) const = default;
  };

  static constexpr int32_t kToleranceTimescale = 600;

  explicit PreviewVideoEngine(EditorViewModel* editor, QObject* parent = nullptr);
  ~PreviewVideoEngine() override;

  Player& player() { return *player_; }

  // ---- VideoEngine ----
  void rebuild() override;
  void refreshVisuals() override;
  void pause() override;
  void resumePlayback() override;
  void togglePlayback() override;
  void seek(int64_t frame, PreviewSeekMode mode) override;
  // The frame is made by the player's readers of its own, which the item
  // of the edit takes over (Player::prepare); nothing happens while
  // playing, on a media tab or before the first build.
  void prepareFrame(Timeline proposal) override;
  void activateTab(const PreviewTab& tab) override;
  void removeCompositionCacheEntry(const std::string& timelineId) override;
  void previewAsset(const MediaAssetRef& asset) override;
  std::shared_ptr<const PlayerItem> currentItem() const override { return player_->currentItem(); }

  void play();
  // The viewer's picture is `width` x `height` pixels: frames are composed
  // at that size (see Player::setViewSize). A still frame made for a
  // smaller viewer is made again once a resize settles.
  void setViewSize(int width, int height);
  // Stops the build, the cache, pending seeks and the playhead feedback;
  // the player keeps its item.
  void teardown();
  // Silences the player at once and joins its threads.
  void shutdownPlayer();
  void previewAsset(const MediaAsset& asset);
  // Swaps the loudness-mastered sound into the item when it is ready,
  // current and playback is stopped.
  void applyMasteredAudioIfReady();

  // Tracks of the active timeline showing a picture at the frame (1 on a
  // media tab).
  int activeVideoLayerCount(int64_t frame) const;
  // The interactive seek tolerance for that many layers, at timescale 600.
  static MediaTime interactiveTolerance(int layers);

  // ---- Histograms ----
  QCoro::Task<std::optional<HistogramYRGB>> histogramYRGB(std::optional<int64_t> frame, int count) override;
  QCoro::Task<std::optional<std::vector<float>>> hueHistogram(std::optional<int64_t> frame, int count) override;

  // ---- State, for the views and the tests ----
  bool isRebuildPending() const { return rebuildSerial_ != 0; }
  bool hasCacheEntry(const std::string& timelineId) const { return compositionCache_.count(timelineId) > 0; }
  size_t compositionCacheSize() const { return compositionCache_.size(); }
  // The build last installed (shared with the cache, never copied); its
  // offline and unprocessable media references went to the editor.
  const std::shared_ptr<const CompositionResult>& lastResult() const { return lastResult_; }
  // Whether a picture refresh is waiting for its plan.
  bool isVisualsRefreshPending() const { return visualsPending_; }
  const std::optional<std::string>& masteredAudioKey() const { return masteredAudioKey_; }
  // How many builds were started (not installed from the cache).
  int64_t buildsStarted() const { return buildsStarted_; }
  // How many whole builds were made from the one before, and how many
  // single-frame pictures were shown ahead of the whole build.
  int64_t incrementalBuilds() const { return incrementalBuilds_; }
  int64_t instantsShown() const { return instantsShown_; }
  // How many frames were handed to the player to make ahead of an edit.
  int64_t framesPrepared() const { return framesPrepared_; }
  // The seeks handed to the player: count, and the last target and tolerance.
  int64_t playerSeekCount() const { return playerSeekCount_; }
  const MediaTime& lastPlayerSeekTime() const { return lastPlayerSeekTime_; }
  const MediaTime& lastPlayerSeekTolerance() const { return lastPlayerSeekTolerance_; }

 signals:
  // Every change of the player's item, with its reason ("rebuild",
  // "previewAsset", "previewLottie", "imagePreview", "mastered-audio").
  void playerItemReplaced(const QString& reason);
  // A timeline build was installed (from the cache or freshly made).
  void buildInstalled();
  // A picture refresh's plan went into the player's item.
  void visualsInstalled();

 private:
  struct CacheEntry {
    RebuildInputs inputs;
    std::shared_ptr<const CompositionResult> result;
  };

  // A build asked for and not yet started.
  struct PendingBuild {
    Timeline timeline;
    RebuildInputs inputs;
    CompositionBuilder::ResolveTimeline lookup;
    int64_t serial = 0;
  };
  QCoro::Task<> runBuild(PendingBuild pending, std::shared_ptr<const CompositionResult> base,
                         CancellationToken token);
  // Starts the pending build unless one is being made.
  void startPendingBuild();
  QCoro::Task<> runInstant(Timeline timeline, RebuildInputs inputs, CompositionBuilder::ResolveTimeline lookup,
                           int64_t frame, int64_t serial, std::shared_ptr<const CompositionResult> known);
  static CompositionBuilder::BuildArguments buildArguments(const Timeline& timeline,
                                                           const RebuildInputs& inputs,
                                                           const CompositionBuilder::ResolveTimeline& lookup);
  QCoro::Task<> runPrepare(Timeline proposal, int64_t frame, int64_t serial);
  QCoro::Task<> runLottiePreview(std::string path, std::string assetId, SizeF size, int64_t frame);
  QCoro::Task<> runMasterSwap(std::shared_ptr<const CompositionResult> result, std::string masterPath,
                              std::string key);
  QCoro::Task<> runVisuals(int64_t serial);
  // The player's mix made beside a build, for the gain it was made at.
  struct PreparedMix {
    AudioMix mix;
    float gain = 1;
  };
  // Puts a finished whole build (none when it failed) in the player.
  void install(std::shared_ptr<const CompositionResult> result, PendingBuild pending,
               std::set<std::string> offline, std::set<std::string> unprocessable,
               std::optional<PreparedMix> mix);
  void apply(std::shared_ptr<const CompositionResult> result, const CompositionBuilder::ResolveTimeline& lookup,
             std::set<std::string> offlineMediaRefs = {}, std::set<std::string> unprocessableMediaRefs = {},
             std::optional<PreparedMix> prepared = std::nullopt);
  void replacePlayerItem(std::shared_ptr<const PlayerItem> item, const char* reason);
  void cancelRebuild();
  void cancelInteractiveSeek();
  void enqueueInteractiveSeek(const MediaTime& time, const MediaTime& tolerance);
  void sendInteractiveSeek();
  void playerSeek(const MediaTime& time, const MediaTime& tolerance);
  int64_t playbackStartFrame();
  // Whether the player stands still within `frame`, that frame being the
  // last one it showed.
  bool standsOnFrame(int64_t frame) const;
  void setupTimeObserver();
  void remakeStillForView();
  void onPlayerTime(const MediaTime& time);
  // The build's mix with the output gain applied (a copy of it at unity).
  AudioMix gainedAudioMix(const CompositionResult& result);
  static AudioMix gainedAudioMix(const CompositionResult& result, const Timeline& timeline,
                                 const CompositionBuilder::ResolveTimeline& lookup, float gain);
  float outputGain() const;
  void handOffToMastering(const CompositionResult& result);
  // The active timeline's fps as a timescale, or none (logged once).
  std::optional<int32_t> timescale() const;
  // The item time histograms measure at; none for a frame without a rate.
  std::optional<MediaTime> histogramTime(std::optional<int64_t> frame);
  bool mediaTabActive() const;
  std::optional<PreviewTab> activeMediaTab() const;
  std::optional<std::string> currentMasterKey() const;
  double hostNow() const;

  QPointer<EditorViewModel> editor_;
  std::unique_ptr<Player> player_;
  std::optional<int> timeObserver_;

  int64_t rebuildSerial_ = 0;  // the newest build asked for and not installed, 0 when none
  int64_t nextSerial_ = 1;
  std::optional<CancellationSource> rebuildCancel_;
  std::optional<PendingBuild> pendingBuild_;
  bool buildInFlight_ = false;
  // The last whole build made (installed or not) and what it stood on: the
  // next build starts from it.
  std::shared_ptr<const CompositionResult> lastBuilt_;
  RebuildInputs lastBuiltInputs_;
  // Whether the player shows a single-frame build, and whether its frame
  // is still on its way; the whole plan that lands meanwhile goes in once
  // that frame is shown (installing it would throw the frame away, and the
  // whole plan's seek would decode the same frame again from a key frame).
  bool showingInstant_ = false;
  bool instantFramePending_ = false;
  std::function<void()> afterInstantFrame_;
  CompositionBuilder::ResolveTimeline resolveTimelineSnapshot_;
  std::map<std::string, CacheEntry> compositionCache_;
  std::shared_ptr<const CompositionResult> lastResult_;
  // Picture refreshes: the newest asked for; a full build started after
  // them supersedes them.
  int64_t visualsSerial_ = 0;
  bool visualsPending_ = false;
  // A refresh asked for while a build is on its way, made on that build
  // when it lands: the build's timeline predates the edit.
  bool visualsAfterBuild_ = false;
  std::optional<std::string> masteredAudioKey_;
  // The newest swap to the master: only it gives up masteredAudioKey_.
  int64_t masterSwapSerial_ = 0;

  std::optional<std::pair<MediaTime, MediaTime>> pendingInteractiveSeek_;
  QTimer* interactiveThrottle_ = nullptr;
  QTimer* viewSettle_ = nullptr;
  int viewWidth_ = 0;
  int viewHeight_ = 0;
  double lastInteractiveDispatchTime_ = 0;
  QElapsedTimer hostClock_;

  int64_t prepareSerial_ = 0;
  int64_t buildsStarted_ = 0;
  int64_t incrementalBuilds_ = 0;
  int64_t instantsShown_ = 0;
  int64_t framesPrepared_ = 0;
  int64_t playerSeekCount_ = 0;
  MediaTime lastPlayerSeekTime_ = MediaTime::invalid();
  MediaTime lastPlayerSeekTolerance_ = MediaTime::invalid();
  mutable bool loggedBadRate_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tremvalo
