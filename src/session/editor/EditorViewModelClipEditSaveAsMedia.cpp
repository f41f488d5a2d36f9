// Saving part of the edit as a new library item: a clip's source span at
// the clip's speed, or a rendered range of the active timeline. The files
// it reads are looked at first on the media reads, with their bound: one
// that does not answer (its mount may have stopped) is said so in a toast
// and nothing is added. Then the item is in the library and completes when
// its file is written.
#include <cmath>
#include <filesystem>
#include <system_error>
#include <variant>

#include <QFuture>
#include <QPointer>
#include <qcoro/qcorofuture.h>

#include "core/models/MediaAsset.h"
#include "core/platform/async/Async.h"
#include "core/platform/base/Checked.h"
#include "core/platform/base/FileOps.h"
#include "core/platform/base/Log.h"
#include "core/platform/base/QtFileName.h"
#include "core/platform/base/Uuid.h"
#include "core/platform/media/Asset.h"
#include "core/platform/media/Composition.h"
#include "core/platform/media/Exporter.h"
#include "engine/compositing/TimelineRangeRenderer.h"
#include "session/editor/EditorViewModel.h"
#include "session/editor/MediaFileLook.h"

namespace tremvalo {
namespace {

namespace fs = std::filesystem;

// The extension must agree with the file type exportClipRange sets on the exporter. Everything but
// audio is written as mp4.
std::string fileNameFor(ClipType type) {
  return "clip-" + uuid::make().substr(0, 8) + (type == ClipType::audio ? ".m4a" : ".mp4");
}

// Where a saved item's file goes; its folder made when missing (a failure
// shows later, as the write's own error).
fs::path destinationFor(const EditorViewModel& vm, ClipType type) {
  const fs::path folder = vm.newMediaFolder();
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  return folder / fileNameFor(type);
}

QUrl urlOf(const fs::path& p) { return filename::fileUrl(p.string()); }

// A media folder that is a link is not written through.
Expected<void, std::string> plainDestination(const fs::path& file) {
  // A refusal comes back as text and ends up as the item's failure, like any other write error.
  if (auto refused = files::plainFileRefusal(file.parent_path().string(), file.string())) return unexpected(*refused);
  return {};
}

// Plain values copied from the clip before the work moves to a worker, so the export reads nothing
// from the session. Consumed frames are the length read from the source, duration frames the
// length on the timeline: at speed 2 a clip of 50 frames consumes 100.
struct ClipExport {
  std::string source;
  std::string destination;
  int64_t fps = 30;
  int64_t trimStartFrame = 0;
  int64_t sourceFramesConsumed = 0;
  int64_t durationFrames = 0;
  double speed = 1;
  ClipType type = ClipType::video;
};

// The clip's source span on one track of the wanted kind (and, for a
// picture, the first sound track beside it), scaled to the clip's length.
// Runs on a worker.
Expected<void, std::string> exportClipRange(const ClipExport& job) {
  if (auto plain = plainDestination(job.destination); !plain) return plain;
  auto asset = Asset::probe(job.source);
  const TrackKind wanted = job.type == ClipType::audio ? TrackKind::audio : TrackKind::video;
  const char* kindWord = wanted == TrackKind::audio ? "audio" : "video";
  if (!asset || !asset->firstTrack(wanted)) return unexpected("no " + std::string(kindWord) + " track in source");
  auto source = std::make_shared<const Asset>(std::move(*asset));
  auto composition = std::make_shared<Composition>();
  CompositionTrack* track = composition->addTrack(wanted);
  if (!track) return unexpected(std::string("could not create composition track"));
  // Frame counts become times by using the frame rate as timescale: at 30, a trim of 45 frames is
  // 1.5 seconds. The bounds keep a zero or negative rate from becoming the timescale and a huge
  // one from overflowing 32 bits.
  const int32_t timescale = static_cast<int32_t>(job.fps < 2 ? 1 : std::min<int64_t>(job.fps, INT32_MAX));
  const MediaTime start(job.trimStartFrame, timescale);
  // At least one frame, so that a zero length does not ask for an empty range.
  const MediaTime sourceLength(std::max<int64_t>(job.sourceFramesConsumed, 1), timescale);
  const MediaTime clipLength(std::max<int64_t>(job.durationFrames, 1), timescale);
  const MediaTimeRange range{start, sourceLength};
  // The same length as the source range but starting at zero, because scaling works on the
  // composition's time and the span was inserted there at zero.
  const MediaTimeRange placed{MediaTime(0, timescale), sourceLength};
  const AssetTrack* first = source->firstTrack(wanted);
  if (auto inserted = track->insertTimeRange(range, source, first->streamIndex, MediaTime(0, timescale)); !inserted)
    return unexpected(inserted.error().message);
  if (wanted == TrackKind::video) {
    // Orientation and picture size are set on the track and the composition separately from the
    // inserted range, so they are carried over from the source here.
    track->setPreferredTransform(first->preferredTransform);
    composition->setNaturalSize(first->naturalSize);
  }
  // Stretches or squeezes the inserted span to the clip's length: at speed 2, 100 source frames
  // are played in 50.
  if (job.speed != 1) (void)track->scaleTimeRange(placed, clipLength);
  if (wanted == TrackKind::video) {
    // Sound is optional for a picture: a source without a sound track still goes on to the export.
    // It uses the same source range and the same scaling as the picture, or the two would drift
    // apart.
    if (const AssetTrack* sound = source->firstTrack(TrackKind::audio)) {
      if (CompositionTrack* audio = composition->addTrack(TrackKind::audio)) {
        if (audio->insertTimeRange(range, source, sound->streamIndex, MediaTime(0, timescale)) && job.speed != 1)
          (void)audio->scaleTimeRange(placed, clipLength);
      }
    }
  }
  // Clears the output path before the exporter gets it. Finding nothing there is the normal case
  // and no error.
  std::error_code ignored;
  fs::remove(job.destination, ignored);
  const bool sound = job.type == ClipType::audio;
  // Preset and file type are both chosen by the same flag and have to stay paired.
  auto exporter = Exporter::create(composition, sound ? kExportPresetM4A : kExportPresetHighestQuality);
  if (!exporter) return unexpected(std::string("export preset unsupported"));
  (*exporter)->setOutputPath(job.destination);
  (*exporter)->setOutputFileType(sound ? ExportFileType::m4a : ExportFileType::mp4);
  if (auto done = (*exporter)->exportSynchronously(); !done) return unexpected(done.error().message);
  return {};
}

// A render error brings its own full sentence; the other kinds get a prefix. The last branch takes
// whatever remains, so a new kind of failure must have a `message` or this will not compile.
std::string describe(const TimelineRenderer::Failure& failure) {
  return std::visit(
      [](const auto& f) -> std::string {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, TimelineRenderer::RenderError>)
          return f.localizedDescription();
        else if constexpr (std::is_same_v<F, CompositionBuilder::BuildError>)
          return "Could not render selection: " + f.message;
        else
          return "Could not render selection: " + f.message;
      },
      failure);
}

// Moves the rendered file into place; across file systems by copying
// first, so the file is never lost half way.
Expected<void, std::string> moveInto(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::remove(to, error);
  // Trouble with the old file is not reported here; if it matters, the rename or the copy fails
  // and says so.
  error.clear();
  fs::rename(from, to, error);
  if (!error) return {};
  // Only a move between file systems is retried as a copy. Other errors end the move with the
  // rendered file still in its old place, for the caller to delete.
  if (error != std::errc::cross_device_link) return unexpected(error.message());
  error.clear();
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
  if (error) return unexpected(error.message());
  // Runs after the copy is complete, so a failure to delete the leftover does not turn a finished
  // save into an error.
  fs::remove(from, error);
  return {};
}

// The status is cleared first, so the item counts as done even if the session closed during the
// write. The success line is then logged at once; with a live session it waits for the finalizing
// callback, whatever that reports.
void finishSaved(QPointer<EditorViewModel> session, const MediaAssetRef& item, std::function<void()> logOk) {
  item->setGenerationStatus(GenerationStatus::none());
  if (!session) return logOk();
  session->finalizeImportedAsset(item, [logOk = std::move(logOk)](bool) { logOk(); });
}

// The text promises that nothing was saved, so it may be shown only before an item has been added
// to the library, as both callers do.
std::string notAnsweredWords(const std::string& fileName) {
  return "Файл «" + filename::shownText(fileName) +
         "» не відповідає: його диск або мережеве сховище, можливо, зупинилося. Нічого не збережено; спробуйте "
         "знову, коли сховище відповідатиме.";
}

// Every medium the timeline and the timelines nested in it read, by the
// record alone, less those the library's check found missing (unless only
// for not answering: they are asked again).
std::vector<std::string> refsOf(const EditorViewModel& session, const Timeline& timeline) {
  // The pointers found here are used up before the function returns. The caller gets plain
  // strings, which can be held across a wait during which timelines may change.
  std::vector<const Timeline*> timelines = timeline.reachableTimelines(session.timelineResolver());
  timelines.insert(timelines.begin(), &timeline);
  // A set, so a medium used by many clips is asked about once. Carriers are skipped on both type
  // fields: a picture carrier shows in either, a sound carrier in the source type alone, and their
  // refs are timeline ids.
  std::set<std::string> refs;
  for (const Timeline* t : timelines)
    for (const Track& track : t->tracks)
      for (const Clip& clip : track.clips)
        if (clip.mediaType != ClipType::sequence && clip.sourceClipType != ClipType::sequence)
          refs.insert(clip.mediaRef);
  std::vector<std::string> asked;
  // A ref not known as missing is asked about, and so is a missing one that merely did not answer.
  // One found missing for another reason is dropped, so it does not hold up the save.
  for (const std::string& ref : refs)
    if (!session.missingMediaRefs().contains(ref) || session.unansweredMediaRefs().contains(ref)) asked.push_back(ref);
  return asked;
}

}  // namespace

// Each save is a chain of two coroutines. The first waits for the files to answer, adds the item
// to the library and starts the second, which writes the file and reports through the item's
// status. They are started without being awaited, so failures have to end in that status, a toast
// or the log; no caller receives them.
class SaveAsMedia {
 public:
  // Parameters are taken by value because the caller returns at the first wait, and references to
  // its locals would dangle.
  static QCoro::Task<> clipOnceItAnswers(QPointer<EditorViewModel> session, Clip clip, int64_t fps) {
    std::vector<std::string> refs{clip.mediaRef};
    MediaFileLook look = co_await lookAtMediaFiles(*session, std::move(refs));
    // The session may be closed during the wait, which empties the pointer, so it has to be tested
    // before anything else touches it.
    if (!session) co_return;
    // Checked before the path lookup, because not answering and not being there are treated
    // differently: the first tells the user, the second only logs.
    if (!look.unanswered.empty()) {
      Log::project().error("saveClipAsMedia: source not answering clip=" + clip.id);
      session->refuseWithToast(notAnsweredWords(look.unanswered.front().fileName));
      co_return;
    }
    auto found = look.paths.find(clip.mediaRef);
    if (found == look.paths.end()) {
      Log::project().error("saveClipAsMedia: source missing for clip=" + clip.id);
      co_return;
    }
    const std::string source = std::move(found->second);
    // A plain reference is enough from here on, as nothing below waits in this coroutine.
    EditorViewModel& vm = *session;
    const auto entry = vm.mediaResolver()->entry(clip.mediaRef);
    const fs::path destination = destinationFor(vm, clip.mediaType);
    auto item = std::make_shared<MediaAsset>(uuid::make(), urlOf(destination), clip.mediaType,
                                             (entry ? entry->name : "Offline") + " (clip)", 0.0);
    item->setHasAudio(clip.mediaType == ClipType::video);
    // Set before the import, so the library never receives the item looking finished while its
    // file is not yet written.
    item->setGenerationStatus(GenerationStatus::generating());
    vm.importMediaAsset(item, false);
    // Source frames are speed times timeline length: 1.5 times 40 gives 60. When the product does
    // not fit an integer there is no value, and the job below falls back to the timeline length.
    const std::optional<int64_t> consumed =
        checked::roundToInt<int64_t>(clip.speed * static_cast<double>(clip.durationFrames));
    // Filled by position, so the order must follow the fields of ClipExport. Four neighbouring
    // values are 64-bit integers, and swapping two of them would still compile.
    ClipExport job{source, destination.string(), fps,
                   clip.trimStartFrame, consumed.value_or(clip.durationFrames), clip.durationFrames,
                   clip.speed, clip.mediaType};
    SaveAsMedia::clip(session, item, std::move(job), clip.id);
  }

  // The timeline arrives as a copy, so edits to the active one during the wait or the render do
  // not change the range being saved.
  static QCoro::Task<> rangeOnceItAnswers(QPointer<EditorViewModel> session, Timeline timeline, int64_t start,
                                          int64_t end) {
    MediaFileLook look = co_await lookAtMediaFiles(*session, refsOf(*session, timeline));
    if (!session) co_return;
    if (!look.unanswered.empty()) {
      Log::project().error("saveTimelineRangeAsMedia: media not answering: " + look.unanswered.front().fileName);
      session->refuseWithToast(notAnsweredWords(look.unanswered.front().fileName));
      co_return;
    }
    // One the library's check gave up on that answers now is drawn.
    std::set<std::string> missing = session->missingMediaRefs();
    for (const auto& [ref, path] : look.paths) missing.erase(ref);
    EditorViewModel& vm = *session;
    const fs::path destination = destinationFor(vm, ClipType::video);
    auto item = std::make_shared<MediaAsset>(uuid::make(), urlOf(destination), ClipType::video, "Timeline range", 0.0);
    item->setHasAudio(true);
    item->setGenerationStatus(GenerationStatus::rendering());
    vm.importMediaAsset(item, false);
    // The resolver is passed as a shared pointer and stays alive for the render even if the
    // session closes meanwhile.
    SaveAsMedia::range(session, item, std::move(timeline), vm.mediaResolver(), vm.timelineResolver(),
                       std::move(missing), start, end, destination);
  }

  static QCoro::Task<> clip(QPointer<EditorViewModel> session, MediaAssetRef item, ClipExport job,
                            std::string clipId) {
    // The worker gets its own copy of the job; this one is still needed for the file name after
    // the wait. The session is not touched until finishSaved, which tests it.
    QFuture<Expected<void, std::string>> writing = async::runDetached([job] { return exportClipRange(job); });
    Expected<void, std::string> written = co_await writing;
    const std::string out = fs::path(job.destination).filename().string();
    if (!written) {
      // A failed item stays in the library with the reason as its status; it is not taken out
      // again.
      item->setGenerationStatus(GenerationStatus::failed(written.error()));
      Log::project().error("saveClipAsMedia failed clip=" + clipId + ": " + written.error());
      co_return;
    }
    // The names are captured by value because the line may be logged after this coroutine has
    // ended.
    finishSaved(session, item, [clipId, out] { Log::project().notice("saveClipAsMedia ok clip=" + clipId + " out=" + out); });
  }

  static QCoro::Task<> range(QPointer<EditorViewModel> session, MediaAssetRef item, Timeline timeline,
                             std::shared_ptr<MediaResolver> resolver, EditorViewModel::TimelineResolver nested,
                             std::set<std::string> missing, int64_t start, int64_t end, fs::path destination) {
    TimelineRenderer::Request request;
    request.missingMediaRefs = std::move(missing);
    request.startFrame = start;
    // The end is exclusive: 100 to 150 renders 50 frames, the last being 149. The success line
    // writes the same range as 100..<150.
    request.frameCount = end - start;
    // Turns the session's pointer lookup into one that hands out copies, so the renderer holds no
    // pointers into the session's timelines. An empty lookup or an unknown id gives no timeline.
    auto resolveTimeline = [nested](const std::string& id) -> std::optional<Timeline> {
      const Timeline* t = nested ? nested(id) : nullptr;
      return t ? std::optional<Timeline>(*t) : std::nullopt;
    };
    auto rendered = co_await TimelineRenderer::render(std::move(timeline), *resolver, resolveTimeline, request);
    // Render failure, refused destination and failed move are gathered into one result, so there
    // is a single failure path below. The move is tried only when the first two went well.
    Expected<void, std::string> moved = rendered ? plainDestination(destination)
                                                 : Expected<void, std::string>(unexpected(describe(rendered.error())));
    if (moved) moved = moveInto(*rendered, destination);
    if (!moved) {
      std::error_code ignored;
      // Once a render has succeeded its file exists, and when it can't be put in place nothing
      // else here would delete it.
      if (rendered) fs::remove(*rendered, ignored);
      item->setGenerationStatus(GenerationStatus::failed(moved.error()));
      Log::project().error("saveTimelineRangeAsMedia failed: " + moved.error());
      co_return;
    }
    const std::string line = "saveTimelineRangeAsMedia ok frames=" + std::to_string(start) + "..<" +
                             std::to_string(end) + " out=" + destination.filename().string();
    finishSaved(session, item, [line] { Log::project().notice(line); });
  }
};

void EditorViewModel::saveClipAsMedia(const std::string& clipId) {
  const std::optional<Clip> clip = clipFor(clipId);
  if (!clip || (clip->mediaType != ClipType::video && clip->mediaType != ClipType::audio)) return;
  // By the record here: the file itself is looked at on the media reads.
  SaveAsMedia::clipOnceItAnswers(QPointer<EditorViewModel>(this), *clip, activeTimeline().fps);
}

void EditorViewModel::saveTimelineRangeAsMedia() {
  if (!selectedTimelineRange_) return;
  // A range may have been dragged backwards: 150 to 100 is read as 100 to 150. One that is empty
  // after this ordering ends the call without a message.
  const int64_t start = std::min(selectedTimelineRange_->startFrame, selectedTimelineRange_->endFrame);
  const int64_t end = std::max(selectedTimelineRange_->startFrame, selectedTimelineRange_->endFrame);
  if (start >= end) return;
  SaveAsMedia::rangeOnceItAnswers(QPointer<EditorViewModel>(this), activeTimeline(), start, end);
}

}  // namespace tremvalo
