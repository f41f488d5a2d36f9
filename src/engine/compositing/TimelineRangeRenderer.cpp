/*
 * Renders a range of a timeline to an mp4 in the private temporary folder and hands back its path.
 * The calling thread checks the request, collects the media ids the timeline reaches and resolves
 * them to local files, then packs everything into one job. A detached worker builds the
 * composition from that job and exports it synchronously while the coroutine waits. Refusals,
 * build errors and export errors all come back as the same Failure type.
 */
#include "engine/compositing/TimelineRangeRenderer.h"

#include <cmath>
#include <filesystem>
#include <unordered_map>
#include <vector>

#include "core/platform/async/Async.h"
#include "core/platform/base/Log.h"
#include "core/platform/base/PrivateFolder.h"
#include "core/platform/base/QtFileName.h"
#include "core/platform/base/Uuid.h"

namespace tremvalo {
namespace {

namespace fs = std::filesystem;

using Failure = TimelineRenderer::Failure;
using Result = Expected<std::string, Failure>;

Failure refusal(std::string reason) { return TimelineRenderer::RenderError{std::move(reason)}; }

// Every media id the timeline and the timelines nested in it refer to.
std::set<std::string> referencedMedia(const Timeline& timeline,
                                      const CompositionBuilder::ResolveTimeline& resolveTimeline) {
  // A clip counts as nested when either of its two types is sequence; its mediaRef is then a
  // timeline id and is followed instead of being added to the set.
  std::set<std::string> refs;
  // Seeding with the root's id keeps a nested clip that points back to the root from expanding it
  // again. Each timeline id is resolved at most once, so cycles end.
  std::set<std::string> visited{timeline.id};
  std::vector<Timeline> queue{timeline};
  for (size_t i = 0; i < queue.size(); ++i) {
    for (const Track& track : queue[i].tracks) {
      for (const Clip& clip : track.clips) {
        const bool nested = clip.mediaType == ClipType::sequence || clip.sourceClipType == ClipType::sequence;
        if (!nested) {
          refs.insert(clip.mediaRef);
          continue;
        }
        if (!resolveTimeline || !visited.insert(clip.mediaRef).second) continue;
        if (auto child = resolveTimeline(clip.mediaRef)) queue.push_back(std::move(*child));
      }
    }
  }
  return refs;
}

// Owns all the worker needs, so nothing it reads depends on the caller's arguments staying alive.
struct Job {
  Timeline timeline;
  std::map<std::string, std::string> files;
  CompositionBuilder::ResolveTimeline resolveTimeline;
  TimelineRenderer::Request request;
  SizeF size;
  std::string output;
};

// Build and export; runs on a worker.
Result buildAndExport(const Job& job) {
  const auto args = CompositionBuilder::withFiles(job.files, job.resolveTimeline, job.request.missingMediaRefs, job.size);
  auto built = CompositionBuilder::build(job.timeline, args);
  if (!built) return unexpected(Failure(built.error()));
  CompositionResult& result = *built;
  if (!job.request.includeAudio) {
    for (const CompositionTrack* t : result.composition->tracksOf(TrackKind::audio))
      result.composition->removeTrack(t->trackId());
  }
  auto exporter = Exporter::create(result.composition, job.request.preset);
  if (!exporter) return unexpected(Failure(exporter.error()));
  // The cast relies on render having bounded fps before the job was made.
  const int32_t fps = static_cast<int32_t>(job.timeline.fps);
  (*exporter)->setOutputPath(job.output);
  (*exporter)->setOutputFileType(ExportFileType::mp4);
  (*exporter)->setVideoComposition(result.videoComposition);
  // Without audio the audio tracks are gone from the composition, so the mix is left unset too.
  if (job.request.includeAudio) (*exporter)->setAudioMix(result.audioMix);
  (*exporter)->setTimeRange({MediaTime(job.request.startFrame, fps), MediaTime(job.request.frameCount, fps)});
  if (auto done = (*exporter)->exportSynchronously(); !done) return unexpected(Failure(done.error()));
  return job.output;
}

}  // namespace

std::string TimelineRenderer::RenderError::localizedDescription() const {
  return "Could not render selection: " + reason;
}

// Scales both sides so the shorter equals shortSide, then rounds down to even numbers: 1080x1350
// with shortSide 500 gives 500x625, then 500x624. A missing or non-positive shortSide keeps the
// timeline's size.
SizeF TimelineRenderer::renderSize(const Timeline& timeline, std::optional<int> shortSide) {
  double w = double(timeline.width), h = double(timeline.height);
  if (shortSide && *shortSide > 0 && w > 0 && h > 0) {
    const double shortest = std::min(w, h);
    w = w * *shortSide / shortest;
    h = h * *shortSide / shortest;
  }
  auto even = [](double v) {
    // Written as a negation so that NaN also ends up as 2.
    if (!(v >= 2)) return 2.0;
    return std::floor(std::min(v, 1e8) / 2) * 2;
  };
  return {even(w), even(h)};
}

QCoro::Task<Expected<std::string, TimelineRenderer::Failure>> TimelineRenderer::render(
    Timeline timeline, const MediaResolver& resolver, CompositionBuilder::ResolveTimeline resolveTimeline,
    Request request) {
  // The frame rate becomes a media timescale.
  if (timeline.fps < 1 || timeline.fps > MediaTime::kMaxTimescale) co_return unexpected(refusal("invalid fps"));
  if (request.frameCount < 1) co_return unexpected(refusal("empty selection"));
  if (!Exporter::isPresetSupported(request.preset)) co_return unexpected(refusal("export preset unsupported"));
  // The end frame serves the log line; computing it checked also refuses a range that overflows.
  const auto end = checked::add(request.startFrame, request.frameCount);
  if (!end) co_return unexpected(refusal("empty selection"));
  const auto folder = privateTemporaryFolder();
  if (!folder) co_return unexpected(refusal("no temporary folder"));

  auto job = std::make_shared<Job>();
  // The resolver answers on this thread only, so every location is asked
  // for before the work leaves it.
  for (const std::string& ref : referencedMedia(timeline, resolveTimeline)) {
    // An id with no local file is simply left out of the map and does not stop the render.
    if (auto url = resolver.expectedURL(ref); url && url->isLocalFile())
      job->files.emplace(ref, filename::localPath(*url));
  }
  job->size = renderSize(timeline, request.shortSide);
  job->output = *folder + "/timeline-render-" + uuid::make() + ".mp4";
  // A failed removal is ignored.
  std::error_code ignored;
  fs::remove(job->output, ignored);
  Log::generation().notice("timeline-render start frames=" + std::to_string(request.startFrame) + "..<" +
                           std::to_string(*end) + " fps=" + std::to_string(timeline.fps));
  // The moves come last because the media walk, the size and the log line above still read these
  // parameters.
  job->timeline = std::move(timeline);
  job->resolveTimeline = std::move(resolveTimeline);
  job->request = std::move(request);

  // The lambda holds its own reference to the job, keeping it alive for as long as the worker
  // runs.
  auto work = async::runDetached([job] { return buildAndExport(*job); });
  Result result = co_await work;
  if (!result) co_return result;
  Log::generation().notice("timeline-render ok url=" + fs::path(*result).filename().string());
  co_return result;
}

}  // namespace tremvalo
