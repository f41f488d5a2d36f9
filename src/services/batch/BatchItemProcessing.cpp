// One batch item: its own timeline, the video or the composed pieces laid
// out from frame 0, then the recipe's steps in order. Between suspensions
// the user may edit, switch or delete anything, so every stage looks its
// asset and its timeline up again by id.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "core/models/MediaAsset.h"
#include "core/platform/async/Async.h"
#include "core/platform/base/Checked.h"
#include "core/platform/base/QtFileName.h"
#include "core/platform/media/Asset.h"
#include "services/batch/BatchJobController.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo {
namespace {

constexpr const char* kClosed = "Проєкт закрито";
constexpr const char* kVideoGone = "Відео зникло з бібліотеки";
constexpr const char* kMediaGone = "Медіа не знайдено";
constexpr const char* kTimelineGone = "Таймлайн зник";
constexpr const char* kNoSegments = "Жоден сегмент не зібрався";
constexpr const char* kNoDuration = "Не вдалося зчитати тривалість";
// Volume for audio already on the timeline when a voiceover is added. kMixVolume is the other way
// round: it applies to the newly added clip in mix mode when the step names no volume.
constexpr double kDuckVolume = 0.18;
constexpr double kMixVolume = 0.25;
constexpr double kDefaultLUFS = -14;
// Targets outside this range are clamped to it, not refused.
constexpr double kMinLUFS = -20;
constexpr double kMaxLUFS = -9;
constexpr double kDefaultMinGap = 1.2;

[[noreturn]] void fail(const char* message) { throw BatchError{message}; }

// The check to repeat after each co_await: either object may have been destroyed meanwhile, which
// empties its QPointer. Use the reference it returns and not one taken before the suspension.
EditorViewModel& sessionOf(const QPointer<BatchJobController>& self, const QPointer<EditorViewModel>& editor) {
  if (!self || !editor) fail(kClosed);
  return *editor;
}

MediaAssetRef findAsset(const EditorViewModel& editor, const std::string& id) {
  const auto& byId = editor.mediaAssetsById();
  auto it = byId.find(id);
  return it == byId.end() ? nullptr : it->second;
}

int64_t activeFps(const EditorViewModel& editor) { return std::max<int64_t>(1, editor.activeTimeline().fps); }

// Frames for seconds at fps, half away from zero, at least 1; none for a
// span that is not finite or does not fit.
std::optional<int64_t> framesFor(double seconds, int64_t fps) {
  // At 30 fps, 2.5 s gives 75 frames; 0.01 s rounds to 0 and is raised to 1, so a clip never has
  // zero length.
  auto frames = checked::roundToInt<int64_t>(seconds * static_cast<double>(fps));
  if (!frames) return std::nullopt;
  return std::max<int64_t>(1, *frames);
}

// Runs the edit with the timeline active, then gives the user's active
// timeline back (when it still exists), also when the edit throws.
class TimelineScope {
 public:
  TimelineScope(EditorViewModel& editor, const std::string& timelineId) : editor_(editor), id_(timelineId) {
    // Throwing here leaves the active timeline as it was. The destructor does not run for an
    // unfinished object, and none is needed because nothing was switched yet.
    if (!editor.timeline(timelineId)) fail(kTimelineGone);
    previous_ = editor.activeTimelineId();
    editor.activateTimeline(timelineId);
  }
  ~TimelineScope() { restore(editor_, previous_, id_); }
  TimelineScope(const TimelineScope&) = delete;
  TimelineScope& operator=(const TimelineScope&) = delete;

  // Shared with cleanPauses, which restores the timeline without holding a scope. Does nothing
  // when the item's timeline was already the active one or when the previous one has been deleted.
  static void restore(EditorViewModel& editor, const std::string& previous, const std::string& id) {
    if (previous != id && editor.timeline(previous)) editor.activateTimeline(previous);
  }

 private:
  EditorViewModel& editor_;
  std::string id_;
  std::string previous_;
};

int64_t appendTrack(EditorViewModel& editor, ClipType type) {
  return editor.insertTrack(static_cast<int64_t>(editor.activeTimeline().tracks.size()), type);
}

void setVolume(EditorViewModel& editor, double volume, const std::function<bool(const Track&, const Clip&)>& which) {
  editor.mutateActiveTimeline([&](Timeline& t) {
    for (Track& track : t.tracks)
      for (Clip& clip : track.clips)
        if (which(track, clip)) clip.volume = volume;
  });
}

// Where frame f of the timeline lands once the merged ranges are cut out.
int64_t afterCut(int64_t f, const std::vector<FrameRange>& cut) {
  // The ranges must be sorted and must not overlap, as merged() returns them. With cuts 10-20 and
  // 30-40, frame 35 loses 10 + 5 and lands on 20. Frame 15, inside a cut, lands on 10, where the
  // cut closes.
  int64_t removed = 0;
  for (const FrameRange& r : cut) {
    if (r.start >= f) break;
    removed += std::min(f, r.end) - r.start;
  }
  return f - removed;
}

std::vector<FrameRange> merged(std::vector<FrameRange> ranges) {
  std::sort(ranges.begin(), ranges.end(), [](const FrameRange& a, const FrameRange& b) { return a.start < b.start; });
  std::vector<FrameRange> out;
  for (const FrameRange& r : ranges) {
    // Touching ranges join too: 0-5, 5-8 and 7-9 become 0-9. The max keeps the longer end when a
    // range lies inside the one before it.
    if (!out.empty() && r.start <= out.back().end)
      out.back().end = std::max(out.back().end, r.end);
    else
      out.push_back(r);
  }
  return out;
}

// Used-up minutes read from the failure's words, whichever service
// answered: a local or open server relaying the backend's refusal says so
// only in its text.
bool isQuotaFailure(const BatchTranscriptFailure& f) {
  // The answer decides what cleanPauses throws: BatchPauseError for used-up minutes, BatchError
  // for other failures.
  if (f.httpStatus == 402) return true;
  const QString text = QString::fromStdString(f.message).toLower();
  return text.contains(QStringLiteral("402")) || text.contains(QStringLiteral("вичерпано")) ||
         text.contains(QStringLiteral("ліміт"));
}

}  // namespace

// The length of an asset in timeline frames, at least 1. The asset's own duration is used when it
// is positive; otherwise the file is probed off this thread. The arguments are taken by value so
// that they survive the suspension.
QCoro::Task<int64_t> BatchJobController::frames(QPointer<BatchJobController> self, MediaAssetRef asset) {
  QPointer<EditorViewModel> editor = self ? self->editor_ : nullptr;
  const int64_t fps = activeFps(sessionOf(self, editor));
  double seconds = asset->duration();
  // Written as a negation so that NaN also leads to the probe.
  if (!(seconds > 0)) {
    const std::string path = filename::localPath(asset->url());
    auto probing = async::runDetached([path] { return Asset::probe(path); });
    auto probed = co_await probing;
    sessionOf(self, editor);
    if (!probed || !probed->duration.isValid()) fail(kNoDuration);
    seconds = probed->duration.seconds();
  }
  // Applies to both sources: an infinite duration or one of 0.05 s or less fails the item.
  if (!std::isfinite(seconds) || !(seconds > 0.05)) fail(kNoDuration);
  auto count = framesFor(seconds, fps);
  if (!count) fail(kNoDuration);
  co_return *count;
}

QCoro::Task<> BatchJobController::process(QPointer<BatchJobController> self, std::string itemId,
                                          CancellationToken token) {
  if (!self || !self->job_) fail(kClosed);
  QPointer<EditorViewModel> editor = self->editor_;
  EditorViewModel* session = &sessionOf(self, editor);
  const BatchItem* live = self->item(itemId);
  if (!live) fail(kClosed);
  // Item and steps are copied because the job may change while a step is suspended; only the
  // copies are read from here on.
  const BatchItem item = *live;
  const std::vector<BatchStep> steps = self->job_->recipe.steps;

  if (!findAsset(*session, item.videoAssetId)) fail(kVideoGone);
  self->setStage(itemId, "таймлайн");

  std::string timelineId;
  // An item that already has a living timeline gets it back emptied, so running it again does not
  // pile up timelines. The scope ends with this block, before anything suspends.
  if (item.timelineId && session->timeline(*item.timelineId)) {
    timelineId = *item.timelineId;
    TimelineScope scope(*session, timelineId);
    session->mutateActiveTimeline([](Timeline& t) { t.tracks.clear(); });
  } else {
    timelineId = session->createTimeline(item.videoName, false);
    // Recording the id on the live item, not on the copy, is what lets a later run find this
    // timeline.
    if (BatchItem* i = self->item(itemId)) {
      i->timelineId = timelineId;
      self->changed();
    }
  }
  self->setStage(itemId, "відео");

  // Length of the material laid out so far, and so the start of the next segment. After this stage
  // it is the full video length that attachAudio trims to.
  int64_t videoFrames = 0;
  if (item.segments && !item.segments->empty()) {
    const int64_t fps = activeFps(*session);
    TimelineScope scope(*session, timelineId);
    const int64_t track = appendTrack(*session, ClipType::video);
    for (const BatchSegment& segment : *item.segments) {
      // A damaged file's segment (backwards, empty or not finite) is left out.
      if (!std::isfinite(segment.start) || !std::isfinite(segment.end) || !(segment.end > segment.start)) continue;
      const MediaAssetRef asset = findAsset(*session, segment.assetId);
      if (!asset) continue;
      // Segments are packed end to end, whatever their place in the source. At 30 fps, 0-2.5 s and
      // 4-5 s become 75 frames at 0 and 30 frames at 75, and videoFrames ends at 105.
      const auto length = framesFor(segment.end - segment.start, fps);
      if (!length) continue;
      // A segment whose end would overflow is skipped and the total stays as it was.
      const auto end = checked::add(videoFrames, *length);
      if (!end) continue;
      session->placeClip(*asset, track, videoFrames, *length, true, std::nullopt,
                         SourceSegment{segment.start, segment.end});
      videoFrames = *end;
    }
    // Each placed segment adds at least one frame, so zero means that all of them were skipped.
    if (videoFrames == 0) fail(kNoSegments);
  } else {
    auto reading = frames(self, findAsset(*session, item.videoAssetId));
    videoFrames = co_await reading;
    session = &sessionOf(self, editor);
    // Looked up again because the asset may have been removed during the wait. The scope opens
    // only after this point, so the user's active timeline is not switched while the duration is
    // read.
    const MediaAssetRef asset = findAsset(*session, item.videoAssetId);
    if (!asset) fail(kMediaGone);
    TimelineScope scope(*session, timelineId);
    const int64_t track = appendTrack(*session, ClipType::video);
    session->placeClip(*asset, track, 0, videoFrames, true);
  }

  for (const BatchStep& step : steps) {
    // Cancellation is noticed between steps. A step that has started runs to its end, and edits
    // already made stay on the timeline.
    if (token.isCancelled()) throw CancellationError{};
    session = &sessionOf(self, editor);
    switch (step.kind) {
      case BatchStepKind::attachAudio: {
        auto attaching = attachAudio(self, item, step, timelineId, videoFrames);
        co_await attaching;
        break;
      }
      case BatchStepKind::loudness:
        loudness(*session, step);
        break;
      // Both kinds need a transcript and share one path. With cut false, cleanPauses returns once
      // the transcript has arrived and leaves the clips alone.
      case BatchStepKind::transcribe:
      case BatchStepKind::cleanPauses: {
        const bool cut = step.kind == BatchStepKind::cleanPauses;
        self->setStage(itemId, cut ? "чистка пауз" : "транскрипція");
        auto cleaning = cleanPauses(self, step, timelineId, cut);
        co_await cleaning;
        break;
      }
      case BatchStepKind::semanticClean:
      case BatchStepKind::overlays:
        throw BatchError{"Крок «" + std::string(toString(step.kind)) + "» поки недоступний у конвеєрі"};
    }
  }
  session = &sessionOf(self, editor);
  // Reached only when all steps succeeded; a step that throws skips the checkpoint.
  if (session->onProjectCheckpointRequired) session->onProjectCheckpointRequired();
}

QCoro::Task<> BatchJobController::attachAudio(QPointer<BatchJobController> self, BatchItem item, BatchStep step,
                                              std::string timelineId, int64_t videoFrames) {
  QPointer<EditorViewModel> editor = self ? self->editor_ : nullptr;
  EditorViewModel* session = &sessionOf(self, editor);
  // The item's own audio wins over the one named in the recipe step. With neither, or when the
  // asset is gone, the step is skipped and the item goes on.
  const std::optional<std::string> audioId = item.audioAssetId ? item.audioAssetId : step.audioAssetId;
  if (!audioId) co_return;
  MediaAssetRef audio = findAsset(*session, *audioId);
  if (!audio) co_return;
  self->setStage(item.id, "аудіо");
  auto reading = frames(self, audio);
  const int64_t audioFrames = co_await reading;
  session = &sessionOf(self, editor);

  TimelineScope scope(*session, timelineId);
  const AudioAttachMode mode = step.mode.value_or(AudioAttachMode::replace);
  // Old audio is ducked or removed before the new track exists, because both edits pick audio by
  // track type and would hit the new clip as well.
  if (mode == AudioAttachMode::voiceover) {
    setVolume(*session, kDuckVolume, [](const Track& t, const Clip&) { return t.type == ClipType::audio; });
  } else if (mode == AudioAttachMode::replace) {
    session->mutateActiveTimeline([](Timeline& t) {
      erase_if(t.tracks, [](const Track& track) { return track.type == ClipType::audio; });
    });
  }
  const int64_t track = appendTrack(*session, ClipType::audio);
  // Audio is trimmed to the video but not stretched: 450 audio frames over 300 video frames place
  // 300, while 200 place 200.
  const std::vector<std::string> placed =
      session->placeClip(*audio, track, 0, std::min(videoFrames, audioFrames), false);
  // Mix works by clip id after placement, so only the added clips change volume and the audio
  // already there keeps its own.
  if (mode == AudioAttachMode::mix) {
    const std::set<std::string> ids(placed.begin(), placed.end());
    setVolume(*session, step.volume.value_or(kMixVolume),
              [&ids](const Track&, const Clip& c) { return ids.count(c.id) > 0; });
  }
}

void BatchJobController::loudness(EditorViewModel& editor, const BatchStep& step) {
  editor.setLoudnessNormalizationEnabled(true);
  double target = step.lufs.value_or(kDefaultLUFS);
  // Must come before the clamp, which would pass NaN through. A target of -30 becomes -20, and a
  // missing one is -14.
  if (!std::isfinite(target)) target = kDefaultLUFS;
  editor.setOutputLoudnessTargetLUFS(std::clamp(target, kMinLUFS, kMaxLUFS));
  editor.applyOutputLoudness();
}

QCoro::Task<> BatchJobController::cleanPauses(QPointer<BatchJobController> self, BatchStep step,
                                              std::string timelineId, bool cutsToo) {
  QPointer<EditorViewModel> editor = self ? self->editor_ : nullptr;
  EditorViewModel* session = &sessionOf(self, editor);
  if (!session->timeline(timelineId)) fail(kTimelineGone);
  const std::string previous = session->activeTimelineId();
  // The transcriber is given only the editor, so the item's timeline has to be the active one when
  // it starts. It stays active during the wait.
  session->activateTimeline(timelineId);
  if (!self->transcriber_) {
    // Restored by hand because the Restore guard below does not exist yet.
    TimelineScope::restore(*session, previous, timelineId);
    fail("Транскрипція недоступна");
  }
  auto transcribing = self->transcriber_(editor);
  auto transcript = co_await transcribing;
  session = &sessionOf(self, editor);
  // Whatever happens below, the user's timeline comes back.
  struct Restore {
    EditorViewModel& editor;
    // These references point at locals of this coroutine declared before the guard, so they are
    // still alive when its destructor runs on a return or a throw.
    const std::string& previous;
    const std::string& id;
    ~Restore() { TimelineScope::restore(editor, previous, id); }
  } restore{*session, previous, timelineId};
  if (!transcript) {
    if (isQuotaFailure(transcript.error())) throw BatchPauseError{kQuotaReason};
    throw BatchError{transcript.error().message};
  }
  if (!cutsToo) co_return;
  // The transcript describes the item timeline; the user may have switched
  // away while it was made.
  if (session->activeTimelineId() != timelineId) {
    if (!session->timeline(timelineId)) fail(kTimelineGone);
    session->activateTimeline(timelineId);
  }

  const int64_t fps = activeFps(*session);
  // Silence kept on each side of a cut. At 30 fps this is 32 / 4 = 8 frames, at 24 fps 26 / 4 = 6.
  const int64_t pad = (fps + 2) / 4;  // fps / 4, halves away from zero
  // Shortest range worth cutting after padding, a third of a second rounded down: 10 frames at 30
  // fps, 0 below 3 fps.
  const int64_t shortest = fps / 3;
  const double minGap = step.minGapSeconds.value_or(kDefaultMinGap);
  std::map<int64_t, std::vector<FrameRange>> byTrack;
  const auto& words = *transcript;
  // Written as k + 1 < size so that an empty transcript does not wrap around.
  for (size_t k = 0; k + 1 < words.size(); ++k) {
    const BatchTranscriptWord& a = words[k];
    const BatchTranscriptWord& b = words[k + 1];
    // Only silence inside one clip counts as a pause; the space between two clips is left alone.
    if (a.clipId != b.clipId) continue;
    const int64_t gap = b.startFrame - a.endFrame;
    // A gap equal to the minimum is cut. At 30 fps, words ending at 100 and starting at 160 leave
    // 60 frames, or 2 s, which passes the default 1.2 s and gives the range 108-152.
    if (static_cast<double>(gap) / static_cast<double>(fps) < minGap) continue;
    const FrameRange range{a.endFrame + pad, b.startFrame - pad};
    // The second test matters when shortest is 0, where an empty range would pass the first.
    if (range.end - range.start < shortest || range.end <= range.start) continue;
    byTrack[a.trackIndex].push_back(range);
  }

  // Each cut also closes the sync-locked tracks: a later track's ranges
  // follow its material through the earlier cuts that moved it.
  using Layout = std::vector<std::vector<std::pair<int64_t, int64_t>>>;
  const auto layoutOf = [](const Timeline& t) {
    Layout out;
    for (const Track& track : t.tracks) {
      out.emplace_back();
      for (const Clip& c : track.clips) out.back().emplace_back(c.startFrame, c.durationFrames);
    }
    return out;
  };
  // For each track index, the cuts that changed that track, in the order they were made. Each cut
  // is in the frame numbers of the timeline as it stood just before it, so they must be replayed
  // one after another and not merged into one list.
  std::map<int64_t, std::vector<std::vector<FrameRange>>> cutsMoving;
  for (auto& [trackIndex, ranges] : byTrack) {
    // The index comes from the transcript, and the tracks may have changed while it was made.
    if (!checked::validIndex(trackIndex, session->activeTimeline().tracks.size())) continue;
    std::vector<FrameRange> shifted = ranges;
    for (const auto& cut : cutsMoving[trackIndex]) {
      std::vector<FrameRange> next;
      for (const FrameRange& r : shifted) {
        // After an earlier cut of 100-130 that moved this track, a range of 200-220 becomes
        // 170-190. A range lying wholly inside that cut shrinks to nothing and is dropped.
        const FrameRange m{afterCut(r.start, cut), afterCut(r.end, cut)};
        if (m.end > m.start) next.push_back(m);
      }
      shifted = std::move(next);
    }
    if (shifted.empty()) continue;
    // Comparing clip positions before and after shows which tracks the delete really moved. If it
    // changes nothing, no shift is recorded for later tracks.
    const Layout before = layoutOf(session->activeTimeline());
    (void)session->rippleDeleteRangesOnTrack(trackIndex, shifted, {});
    const Layout after = layoutOf(session->activeTimeline());
    // Joined first because afterCut subtracts each range in full, and overlapping ones would be
    // counted twice.
    const std::vector<FrameRange> cut = merged(shifted);
    for (size_t j = 0; j < before.size() && j < after.size(); ++j)
      if (before[j] != after[j]) cutsMoving[static_cast<int64_t>(j)].push_back(cut);
  }
}

}  // namespace tremvalo
