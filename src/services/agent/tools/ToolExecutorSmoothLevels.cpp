// Where a clip's sound is and how loud a stretch of it is: the listening
// that ripple deletion and joint smoothing do before they cut.
#include <cmath>

#include "core/models/MediaAsset.h"
#include "core/platform/async/Async.h"
#include "core/platform/base/QtFileName.h"
#include "engine/audio/AudioTrackReader.h"
#include "services/agent/tools/ToolExecutor.h"

namespace tremvalo {

namespace {

constexpr int kLevelSampleRate = 16000;

// The samples of [a, b] source seconds of the asset, read on a worker.
QCoro::Task<std::optional<double>> levelOf(std::string path, double a, double b) {
  // The worker gets its own copy of the path and the two times, and nothing from the session. A
  // file that cannot be read gives no level.
  auto work = async::runDetached([path = std::move(path), a, b]() -> std::optional<double> {
    auto samples = AudioTrackReader::readMonoFloats(path, kLevelSampleRate, AudioTrackReader::SecondsRange{a, b});
    if (!samples) return std::nullopt;
    return ToolExecutor::rmsDb(*samples);
  });
  co_return co_await work;
}

// The first asset with the clip's media id decides; if it is not a local file there is no path,
// and the search does not go on.
std::optional<std::string> mediaPath(const Clip& clip, const EditorViewModel& editor) {
  for (const MediaAssetRef& a : editor.mediaAssets())
    if (a && a->id() == clip.mediaRef) {
      if (!a->url().isLocalFile()) return std::nullopt;
      return filename::localPath(a->url());
    }
  return std::nullopt;
}

}  // namespace

// Level relative to an amplitude of 1: samples of constant size 1 give 0 dB, of size 0.1 give -20
// dB.
std::optional<double> ToolExecutor::rmsDb(const std::vector<float>& samples) {
  if (samples.empty()) return std::nullopt;
  double sum = 0;
  for (float x : samples) sum += static_cast<double>(x) * static_cast<double>(x);
  const double rms = std::sqrt(sum / static_cast<double>(samples.size()));
  // Practically silent input, below -120 dB, has no level, which also keeps zero out of the
  // logarithm. Written as a negation so that NaN is caught too.
  if (!(rms > 0.000001)) return std::nullopt;
  return 20.0 * std::log10(rms);
}

// An audio clip stands for itself. Any other clip is represented by the first clip of its link
// group on an audio track of the active timeline; without a link group it has no sound side.
std::optional<Clip> ToolExecutor::audioSide(const Clip& clip, const EditorViewModel& editor) {
  if (clip.mediaType == ClipType::audio) return clip;
  if (!clip.linkGroupId) return std::nullopt;
  for (const Track& track : editor.activeTimeline().tracks) {
    if (track.type != ClipType::audio) continue;
    for (const Clip& c : track.clips)
      if (c.linkGroupId == clip.linkGroupId) return c;
  }
  return std::nullopt;
}

// Measures up to 0.35 s of source sound at one end of the clip. With 30 fps, trim 30, duration 60
// and speed 1 the clip uses seconds 1 to 3, so the head is 1 to 1.35 and the tail 2.65 to 3.
QCoro::Task<std::optional<double>> ToolExecutor::edgeRmsDb(Clip clip, Edge edge, const EditorViewModel& editor,
                                                           int64_t fps) {
  auto path = mediaPath(clip, editor);
  if (!path) co_return std::nullopt;
  const double s = std::max(clip.speed, 0.0001);
  const double rate = static_cast<double>(std::max<int64_t>(fps, 1));
  const double in = static_cast<double>(clip.trimStartFrame) / rate;
  const double out = (s * static_cast<double>(clip.durationFrames) + static_cast<double>(clip.trimStartFrame)) / rate;
  const double span = out - in;
  // Below 0.05 s of source the window stays at 0.05 s, so it reaches beyond the clip's own
  // stretch.
  const double w = span >= 0.05 ? std::min(span, 0.35) : 0.05;
  const double a = edge == Edge::tail ? out - w : in;
  auto level = levelOf(*path, a, a + w);
  co_return co_await level;
}

// The range is in timeline frames and is not limited to the clip here, so the caller must pass one
// lying within it.
QCoro::Task<std::optional<double>> ToolExecutor::clipRangeRmsDb(Clip clip, FrameRange range,
                                                                const EditorViewModel& editor, int64_t fps) {
  auto path = mediaPath(clip, editor);
  if (!path) co_return std::nullopt;
  const double s = std::max(clip.speed, 0.0001);
  const double rate = static_cast<double>(std::max<int64_t>(fps, 1));
  const double trim = static_cast<double>(clip.trimStartFrame);
  // For a clip starting at frame 100 with trim 30 and speed 2 at 30 fps, the range 115 to 130
  // becomes source seconds 2 to 3.
  const double a = (s * static_cast<double>(range.start - clip.startFrame) + trim) / rate;
  const double b = (s * static_cast<double>(range.end - clip.startFrame) + trim) / rate;
  // An empty or reversed range has no level, and the file is not opened.
  if (!(a < b)) co_return std::nullopt;
  auto level = levelOf(*path, a, b);
  co_return co_await level;
}

}  // namespace tremvalo
