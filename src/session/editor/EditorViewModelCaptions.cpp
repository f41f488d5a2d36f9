// Captions from speech: which clips are caption sources, one transcript per
// source medium (on the device, through the shared transcript cache, or in
// the cloud), phrases cut to fit the canvas and placed as text clips on a
// new top track of the timeline the run started on.
//
// Threading: generateCaptions is a main-thread task that suspends while
// the sources' files are first looked at on the media reads (a file that
// does not answer within their bound stops the run), then while the
// transcription jobs run concurrently on the transcription services; the
// session is held by QPointer across both. The clip values
// used for placement are the ones captured before transcription.
#include <algorithm>
#include <cmath>
#include <limits>

#include <QPointer>
#include <qcoro/qcorotask.h>

#include "core/models/MediaAsset.h"
#include "core/models/TextLayout.h"
#include "core/platform/base/Checked.h"
#include "core/platform/base/Uuid.h"
#include "engine/captions/CaptionBuilder.h"
#include "engine/captions/CaptionTranscriptMapper.h"
#include "engine/transcription/CloudTranscription.h"
#include "engine/transcription/TranscriptCache.h"
#include "engine/transcription/Transcription.h"
#include "session/editor/CaptionTargetClips.h"
#include "session/editor/EditorViewModel.h"
#include "session/editor/MediaFileLook.h"

namespace tremvalo {
namespace {

// Used by both the run and the credit estimate; they must pad alike, or the estimate would price a
// different range from the one transcribed.
constexpr double kRangePaddingSeconds = 1.0;
constexpr double kMinPhraseSeconds = 0.7;
// Serves both as the test of whether a phrase fits and as the wrapping width of its box, so the
// two agree: on a canvas 1920 wide the limit is 1728.
constexpr double kWidthShare = 0.9;
constexpr double kCreditsPerHour = 25;
// Wide enough for any caption; the layout needs a finite width.
constexpr double kUnlimitedWidth = 1e9;

// The pointer borrows from the list's reference. Use it at once and do not hold it across a
// co_await, during which the list may change.
const MediaAsset* assetOf(const std::vector<MediaAssetRef>& assets, const std::string& id) {
  for (const MediaAssetRef& a : assets)
    if (a && a->id() == id) return a.get();
  return nullptr;
}

// One job stands for one source medium, however many clips use it. An absent range means that none
// could be derived from the clips.
struct TranscribeJob {
  std::string mediaRef;
  std::string path;
  std::optional<SecondsRange> range;
  bool isVideo = false;
};

// The medium's id travels with the result because outcomes are stored as they finish, so their
// position says nothing about which job they belong to.
struct JobOutcome {
  std::string mediaRef;
  Expected<TranscriptionResult, TranscriptionFailure> result;
};

TranscriptionTask<TranscriptionResult> transcribeJob(const TranscribeJob& job,
                                                     const EditorViewModel::CaptionRequest& request,
                                                     std::optional<std::string> projectId) {
  if (request.provider == TranscriptionProvider::cloud)
    return CloudTranscription::transcribe(job.path, job.range, request.locale, std::move(projectId));
  // The shared cache is used only for a plain request: its call is given neither a locale nor the
  // censoring choice, so a request with either goes to the transcriber directly.
  if (!request.censorProfanity && !request.locale)
    return TranscriptCache::shared().transcript(job.path, job.isVideo, job.range, std::nullopt);
  if (job.isVideo)
    return Transcription::transcribeVideoAudio(job.path, request.censorProfanity, request.locale, job.range);
  return Transcription::transcribe(job.path, request.censorProfanity, request.locale, job.range);
}

std::vector<std::string> mediaRefsOf(const std::vector<Clip>& clips) {
  std::vector<std::string> refs;
  refs.reserve(clips.size());
  for (const Clip& c : clips) refs.push_back(c.mediaRef);
  return refs;
}

// Records the outcome when it arrives, so outcomes keep completion order.
QCoro::Task<> runJob(TranscribeJob job, EditorViewModel::CaptionRequest request, std::optional<std::string> projectId,
                     std::shared_ptr<std::vector<JobOutcome>> outcomes) {
  // job and request are this coroutine's own copies, so the references given to transcribeJob stay
  // valid while it is suspended. Taking them by reference would leave them dangling once the
  // caller moved on.
  auto result = co_await transcribeJob(job, request, std::move(projectId));
  outcomes->push_back({job.mediaRef, std::move(result)});
}

}  // namespace

const std::string& EditorViewModel::captionNoSourceMessage() {
  static const std::string text = "Немає аудіокліпів для субтитрів.";
  return text;
}

bool EditorViewModel::captionCanTranscribe(const Clip& clip) const {
  if (clip.mediaType != ClipType::video && clip.mediaType != ClipType::audio) return false;
  const MediaAsset* asset = assetOf(mediaAssets_, clip.mediaRef);
  if (!asset) return true;  // whether the file exists is checked when jobs are made
  // From here the asset's type decides, not the clip's: an audio clip whose asset is a video
  // counts when that video has sound, while a still image never does.
  if (asset->type() == ClipType::video) return asset->hasAudio();
  return asset->type() == ClipType::audio;
}

bool EditorViewModel::captionUsesVideoAudioExtraction(const Clip& clip) const {
  // An audio clip may have a video file as its source, so the asset is asked first; the clip's own
  // type is only the fallback for a medium missing from the list.
  if (const MediaAsset* asset = assetOf(mediaAssets_, clip.mediaRef)) return asset->type() == ClipType::video;
  return clip.mediaType == ClipType::video;
}

// Returns a selection of the pointers passed in, ordered by start frame. They stay valid only as
// long as the caller's clips are neither moved nor destroyed.
std::vector<const Clip*> captionTargetClips(const EditorViewModel& editor, const std::vector<const Clip*>& clips) {
  // A video clip whose linked audio is among the sources leaves the speech
  // to that partner; of a multicam group only the master's sound counts.
  std::set<std::string> linkedAudio;
  // Needs its own pass before the filtering, since a video's audio partner may come later in the
  // list.
  for (const Clip* c : clips)
    if (c->mediaType == ClipType::audio && c->linkGroupId && !c->linkGroupId->empty()) linkedAudio.insert(*c->linkGroupId);
  std::vector<const Clip*> kept;
  for (const Clip* c : clips) {
    if (!editor.captionCanTranscribe(*c)) continue;
    if (c->multicamGroupId)
      if (const MulticamSource* group = editor.multicamGroup(*c->multicamGroupId)) {
        // Inside a known group the link rule below is skipped: the master's audio clip is kept and
        // the other members are dropped. A group id that finds no group falls through to the link
        // rule.
        const auto* master = group->master();
        if (c->mediaType == ClipType::audio && master && master->mediaRef == c->mediaRef) kept.push_back(c);
        continue;
      }
    // Example: video V and audio A share group g1. With both in the list A is kept and V dropped;
    // with V alone in the list, V is kept.
    if (c->mediaType == ClipType::audio || !c->linkGroupId || !linkedAudio.contains(*c->linkGroupId)) kept.push_back(c);
  }
  // Stable, so clips starting on the same frame keep the order in which they were given.
  std::stable_sort(kept.begin(), kept.end(), [](const Clip* a, const Clip* b) { return a->startFrame < b->startFrame; });
  return kept;
}

// The pointers lead into the active timeline itself, so any edit of its tracks or clips can
// invalidate them. Copy the clips before changing the timeline or suspending.
std::vector<const Clip*> captionTargetClipsOfActiveTimeline(const EditorViewModel& editor) {
  std::vector<const Clip*> clips;
  for (const Track& t : editor.activeTimeline().tracks)
    for (const Clip& c : t.clips) clips.push_back(&c);
  return captionTargetClips(editor, clips);
}

namespace {
// Gives the caller values that outlive later edits, which the pointers would not.
std::vector<Clip> copiesOf(const std::vector<const Clip*>& clips) {
  std::vector<Clip> out;
  out.reserve(clips.size());
  for (const Clip* c : clips) out.push_back(*c);
  return out;
}
}  // namespace

std::vector<Clip> EditorViewModel::captionTargetsIn(const std::vector<Clip>& clips) const {
  std::vector<const Clip*> all;
  all.reserve(clips.size());
  for (const Clip& c : clips) all.push_back(&c);
  return copiesOf(captionTargetClips(*this, all));
}

std::vector<Clip> EditorViewModel::captionTargets(const std::vector<std::string>& ids) const {
  // An empty list means the whole active timeline, which is what auto-detection relies on.
  if (ids.empty()) return copiesOf(captionTargetClipsOfActiveTimeline(*this));
  std::vector<Clip> clips;
  // Ids that no longer name a clip are skipped. Only the named clips are compared with each other,
  // so a video named without its linked audio stays a source.
  for (const std::string& id : ids)
    if (auto c = clipFor(id)) clips.push_back(*c);
  return captionTargetsIn(clips);
}

std::vector<Clip> EditorViewModel::captionTargetsOnTracks(const std::set<std::string>& trackIds) const {
  // Here an empty set means no targets, unlike the empty id list of captionTargets, which means
  // all of them.
  if (trackIds.empty()) return {};
  std::set<std::string> linkedAudio;
  // Linked audio is gathered from all tracks, not just the chosen ones: a video on a chosen track
  // is dropped even when its audio partner lies on another track. captionTargetsIn sees only the
  // clips passed to it and could not tell.
  for (const Track& t : activeTimeline().tracks)
    for (const Clip& c : t.clips)
      if (c.mediaType == ClipType::audio && c.linkGroupId && !c.linkGroupId->empty())
        linkedAudio.insert(*c.linkGroupId);
  std::vector<Clip> clips;
  for (const Track& t : activeTimeline().tracks) {
    if (!trackIds.contains(t.id)) continue;
    for (const Clip& c : t.clips)
      if (!(c.mediaType == ClipType::video && c.linkGroupId && linkedAudio.contains(*c.linkGroupId)))
        clips.push_back(c);
  }
  return captionTargetsIn(clips);
}

std::vector<EditorViewModel::CaptionTarget> EditorViewModel::resolvedCaptionTargets(
    const CaptionRequest& request) const {
  std::vector<CaptionTarget> out;
  const Timeline& t = activeTimeline();
  // Auto-detection ignores the requested ids and takes the sources of the whole timeline;
  // generateCaptions narrows them to one track once the words are known.
  for (const Clip& c : captionTargets(request.autoDetect ? std::vector<std::string>{} : request.sourceClipIds)) {
    // The location supplies the track id that dominantSpeechTrack counts by, so a clip without one
    // is left out.
    const std::optional<ClipLocation> at = findClip(c.id);
    if (!at) continue;
    out.push_back({c.id, t.tracks[static_cast<size_t>(at->trackIndex)].id, storedClip(*at)});
  }
  return out;
}

// Finds the captions of one run by the group id they share, in track order; clips of other types
// with that id are passed over.
std::vector<std::string> EditorViewModel::captionGroupTextClipIds(const std::string& groupId) const {
  std::vector<std::string> ids;
  for (const Track& t : activeTimeline().tracks)
    for (const Clip& c : t.clips)
      if (c.captionGroupId == groupId && c.mediaType == ClipType::text) ids.push_back(c.id);
  return ids;
}

std::optional<std::string> EditorViewModel::dominantSpeechTrack(const std::vector<CaptionTarget>& targets,
                                                                const CaptionTranscripts& transcripts) const {
  // Counters in first-met order, so a tie goes to the track met first.
  std::vector<std::pair<std::string, int64_t>> counts;
  const int64_t fps = activeTimeline().fps;
  for (const CaptionTarget& target : targets) {
    auto it = transcripts.find(target.clip.mediaRef);
    if (it == transcripts.end()) continue;
    // Words are counted per clip, so a medium used twice counts for both uses. If track A has
    // clips with 40 and 25 words and track B one with 60, A wins with 65.
    const int n = CaptionTranscriptMapper::spokenWordCount(target.clip, it->second, fps);
    auto c = std::find_if(counts.begin(), counts.end(), [&](const auto& p) { return p.first == target.trackId; });
    if (c == counts.end()) counts.push_back({target.trackId, n});
    else c->second += n;
  }
  std::optional<std::pair<std::string, int64_t>> best;
  // The strict comparison keeps the earlier track on a tie. A count of zero never wins, so sources
  // without speech give nullopt.
  for (const auto& c : counts)
    if (c.second > 0 && (!best || c.second > best->second)) best = c;
  if (!best) return std::nullopt;
  return best->first;
}

QCoro::Task<Expected<EditorViewModel::CaptionTranscripts, std::string>> EditorViewModel::transcribeCaptionSources(
    std::vector<CaptionTarget> targets, CaptionRequest request) {
  QPointer<EditorViewModel> self(this);
  std::vector<Clip> clips;
  for (const CaptionTarget& t : targets) clips.push_back(t.clip);
  // A source that does not answer stops the run before anything is made.
  auto looking = lookAtMediaFiles(*this, mediaRefsOf(clips));
  const MediaFileLook look = co_await std::move(looking);
  // The empty result is no sign of success here: the caller has to test its own pointer to the
  // session after awaiting.
  if (!self) co_return CaptionTranscripts{};
  if (auto words = look.notAnswered()) co_return unexpected(*words);
  const int64_t fps = activeTimeline().fps;
  std::vector<TranscribeJob> jobs;
  std::set<std::string> seen;
  for (const CaptionTarget& t : targets) {
    const std::string& ref = t.clip.mediaRef;
    // The first clip of a medium creates its job; later clips add no job, but they do count in the
    // range, which is computed from all clips.
    if (!seen.insert(ref).second) continue;
    auto local = look.paths.find(ref);
    // A medium with no local path is skipped without an error. If that happens to all of them, the
    // result is an empty map.
    if (local == look.paths.end()) continue;
    std::optional<SecondsRange> range;
    if (auto u = CaptionTranscriptMapper::sourceUnion(ref, clips, fps, kRangePaddingSeconds))
      range = SecondsRange{u->lower, u->upper};
    jobs.push_back({ref, local->second, range, captionUsesVideoAudioExtraction(t.clip)});
  }

  auto outcomes = std::make_shared<std::vector<JobOutcome>>();
  std::vector<QCoro::Task<>> running;
  // A QCoro task starts running when it is created, so this loop starts all jobs and the next one
  // only waits for them. Awaiting inside this loop would run them one after another.
  for (const TranscribeJob& job : jobs) running.push_back(runJob(job, request, projectId_, outcomes));
  // After this wait only local values are used, which is why the session pointer is not tested
  // again. Add a test before touching any member below.
  for (QCoro::Task<>& task : running) co_await std::move(task);

  CaptionTranscripts found;
  std::optional<std::string> firstError;
  // Outcomes are in completion order, so the error kept is that of the job that failed first in
  // time.
  for (JobOutcome& o : *outcomes) {
    if (o.result) found[o.mediaRef] = std::move(*o.result);
    else if (!firstError) firstError = o.result.error().description();
  }
  // One failure does not sink the run: with three media and one error, the other two still get
  // captions. The error is returned only when nothing succeeded.
  if (found.empty() && firstError) co_return unexpected(*firstError);
  co_return found;
}

QCoro::Task<int64_t> EditorViewModel::captionCloudCreditCost(CaptionRequest request) {
  if (request.provider != TranscriptionProvider::cloud || !CloudTranscription::needsAccount()) co_return 0;
  QPointer<EditorViewModel> self(this);
  const std::vector<CaptionTarget> targets = resolvedCaptionTargets(request);
  if (targets.empty()) co_return 0;
  const std::optional<std::string> language = CloudTranscription::languageIdentifier(request.locale);
  std::vector<Clip> clips;
  for (const CaptionTarget& t : targets) clips.push_back(t.clip);
  // A file that does not answer is left out of the estimate; the run
  // itself says that it does not answer.
  auto looking = lookAtMediaFiles(*this, mediaRefsOf(clips));
  const MediaFileLook look = co_await std::move(looking);
  if (!self) co_return 0;
  const int64_t fps = activeTimeline().fps;
  // Holds all that the pricing loop needs, gathered before its first wait, so that the loop reads
  // nothing from the session between suspensions.
  struct Medium {
    std::string path;
    std::optional<SecondsRange> blocks;
    double assetSeconds = 0;
  };
  std::vector<Medium> media;
  std::set<std::string> seen;
  for (const CaptionTarget& t : targets) {
    const std::string& ref = t.clip.mediaRef;
    if (!seen.insert(ref).second) continue;
    auto local = look.paths.find(ref);
    if (local == look.paths.end()) continue;
    Medium m{local->second, std::nullopt, 0};
    // The widened range is used for both the cache lookup and the price, not the narrower one the
    // clips need.
    if (auto u = CaptionTranscriptMapper::sourceUnion(ref, clips, fps, kRangePaddingSeconds))
      m.blocks = CloudTranscription::widened(SecondsRange{u->lower, u->upper});
    if (const MediaAsset* a = assetOf(mediaAssets_, ref)) m.assetSeconds = a->duration();
    media.push_back(std::move(m));
  }
  int64_t credits = 0;
  for (const Medium& m : media) {
    // Each lookup suspends, so the session may be gone after any of them. A transcript already in
    // the cache adds nothing to the cost.
    const bool cached = co_await TranscriptCache::shared().hasCachedCloudTranscript(m.path, m.blocks, language);
    if (!self) co_return 0;
    if (cached) continue;
    // Without a range the asset's whole duration is priced; for a medium not in the library that
    // is 0, which adds no credits.
    const double seconds = m.blocks ? m.blocks->upper - m.blocks->lower : m.assetSeconds;
    // Rounded up per medium, not on the total: ten minutes cost 600 * 25 / 3600 = 4.17, so 5
    // credits, and two such media cost 10, not 9.
    const double cost = std::ceil(seconds * kCreditsPerHour / 3600);
    // A NaN or infinite duration is left out, and the sum stops at the largest value instead of
    // overflowing.
    if (std::isfinite(cost) && cost > 0) credits = checked::addSat(credits, checked::roundClamped<int64_t>(cost));
  }
  co_return credits;
}

std::vector<EditorViewModel::TextClipSpec> EditorViewModel::captionSpecs(const std::vector<CaptionTarget>& targets,
                                                                         const CaptionTranscripts& transcripts,
                                                                         const CaptionRequest& request,
                                                                         const std::string& captionGroupId) const {
  const Timeline& t = activeTimeline();
  const double width = static_cast<double>(t.width);
  const double height = static_cast<double>(t.height);
  const TextStyle& style = request.style;
  // Measured without wrapping, so the answer is whether the text fits on a single line within the
  // width share.
  const CaptionBuilder::Fits fits = [&](const std::string& text) {
    return TextLayout::naturalSize(text, style, kUnlimitedWidth, height).width() <= kWidthShare * width;
  };
  // Measured with wrapping at that same share, then turned into fractions of the canvas: a text
  // 960 wide on a 1920 canvas gives 0.5. A canvas side of zero gives 1 instead of a division by
  // zero.
  const CaptionBuilder::TransformFor box = [&](const std::string& text) -> std::optional<Transform> {
    const QSizeF size = TextLayout::naturalSize(text, style, kWidthShare * width, height);
    Transform tr;
    tr.centerX = request.center.x();
    tr.centerY = request.center.y();
    tr.width = width > 0 ? size.width() / width : 1;
    tr.height = height > 0 ? size.height() / height : 1;
    return tr;
  };
  const std::optional<TextAnimation> animation =
      request.animation.preset == TextAnimation::Preset::none ? std::nullopt : std::optional(request.animation);

  std::vector<TextClipSpec> out;
  // Clips of a medium whose transcription failed have no entry and get no captions; the others are
  // still built.
  for (const CaptionTarget& target : targets) {
    auto it = transcripts.find(target.clip.mediaRef);
    if (it == transcripts.end()) continue;
    std::vector<CaptionBuilder::Phrase> phrases = CaptionTranscriptMapper::phrases(
        target.clip, it->second, t.fps, request.maxWords, kMinPhraseSeconds, fits);
    // Only the shown text changes case; word spans keep the spelling.
    for (CaptionBuilder::Phrase& p : phrases) p.text = applyCaptionCase(request.textCase, p.text);
    std::vector<TextClipSpec> specs = CaptionBuilder::specs(phrases, target.clip, 0, t.fps, style, captionGroupId,
                                                            animation, box, 1);
    out.insert(out.end(), std::make_move_iterator(specs.begin()), std::make_move_iterator(specs.end()));
  }
  return out;
}

std::vector<std::string> EditorViewModel::placeCaptionTrack(const std::vector<TextClipSpec>& specs) {
  static const std::string kName = "Generate Captions";
  QPointer<UndoManager> manager = undoManager_;
  if (manager) manager->beginUndoGrouping();
  // Copied before the track is inserted: this is the state that undo returns to, and the one
  // restored when no clip could be placed.
  Timeline before = activeTimeline();
  // The insertion and the placing would otherwise register steps of their own. They are kept out,
  // and the whole change is recorded below as one swap of timelines.
  if (manager) manager->disableUndoRegistration();
  Track track;
  track.type = ClipType::video;
  track.syncLocked = true;
  track.role = TrackRole::content;
  track.displayHeight = 50;
  mutateActiveTimeline([&](Timeline& t) { t.tracks.insert(t.tracks.begin(), std::move(track)); });
  std::vector<std::string> ids = placeTextClips(specs, false, false);
  // Has to come before registerTimelineSwap, since an undo manager ignores what is registered
  // while registration is off.
  if (manager) manager->enableUndoRegistration();
  if (!ids.empty()) {
    if (manager) registerTimelineSwap(std::move(before), activeTimeline(), kName);
    notifyTimelineChanged(false);
  } else {
    // Nothing was placed, so the old timeline goes back and the empty track does not stay behind.
    mutateActiveTimeline([&](Timeline& t) { t = std::move(before); });
    if (videoEngine_) videoEngine_->refreshVisuals();
  }
  if (manager) {
    // Closes the group on both paths, since it was opened before the outcome was known.
    manager->endUndoGrouping();
    if (!ids.empty()) setUndoActionName(kName);
  }
  return ids;
}

QCoro::Task<Expected<EditorViewModel::CaptionsPlaced, std::string>> EditorViewModel::generateCaptions(
    CaptionRequest request) {
  QPointer<EditorViewModel> self(this);
  // The user may switch timelines during transcription, so the one the run began on is remembered
  // by id.
  const std::string startTimelineId = activeTimeline().id;
  std::vector<CaptionTarget> targets = resolvedCaptionTargets(request);
  if (targets.empty()) co_return unexpected(captionNoSourceMessage());
  auto run = transcribeCaptionSources(targets, request);
  Expected<CaptionTranscripts, std::string> transcripts = co_await std::move(run);
  // A closed window drops the captions.
  if (!self) co_return CaptionsPlaced{};
  if (!transcripts) co_return unexpected(transcripts.error());
  // The timeline was deleted in the meantime: the run ends with no captions and no error.
  if (!timeline(startTimelineId)) co_return CaptionsPlaced{};
  // Must come before the steps below: the word counts, the caption boxes and the placing all read
  // the active timeline, and would otherwise use another one's fps and canvas size.
  if (activeTimeline().id != startTimelineId) activateTimeline(startTimelineId);
  if (request.autoDetect) {
    const std::optional<std::string> dominant = dominantSpeechTrack(targets, *transcripts);
    if (!dominant) co_return CaptionsPlaced{};
    // The other tracks had to be transcribed too, since only their word counts show which track
    // carries the speech; their clips are dropped here.
    std::erase_if(targets, [&](const CaptionTarget& t) { return t.trackId != *dominant; });
  }
  // One fresh group id is shared by all captions of this run, so captionGroupTextClipIds can find
  // them together later.
  const std::vector<TextClipSpec> specs = captionSpecs(targets, *transcripts, request, uuid::make());
  if (specs.empty()) co_return CaptionsPlaced{};
  CaptionsPlaced placed;
  placed.clipIds = placeCaptionTrack(specs);
  // Runs over the targets left after auto-detection, so a language note about a dropped track is
  // not reported.
  for (const CaptionTarget& t : targets)
    if (auto it = transcripts->find(t.clip.mediaRef); it != transcripts->end())
      addLanguageNotes(it->second, placed.languageAssumptions, placed.languageWarnings);
  co_return placed;
}

}  // namespace tremvalo
