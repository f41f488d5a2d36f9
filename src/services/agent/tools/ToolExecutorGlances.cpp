// detect_glances: the short glance-away moments of the speaker on one video
// track (the storyline by default) inside a window of timeline frames, as
// [startFrame, endFrame] candidates for the agent to review. Reads only.
//
// Each clip's shown source stretch is sampled in the file's own seconds:
//   s = (speed × (frame − clipStart) + trimStart) / fps
// and each run maps back with the inverse, kept inside its clip.
#include <algorithm>
#include <memory>

#include "core/models/MediaAsset.h"
#include "core/platform/async/Async.h"
#include "core/platform/base/Checked.h"
#include "core/platform/base/FileOps.h"
#include "core/platform/base/QtFileName.h"
#include "core/platform/json/JsonWriter.h"
#include "services/agent/tools/LookScanTools.h"
#include "services/agent/tools/ToolArgs.h"
#include "services/agent/tools/ToolExecutor.h"

namespace tremvalo::LookScanTools {

namespace {

constexpr const char* kFound =
    "Each [start, end] is a brief head-turn/сheck-notes moment. Review, then cut the convincing ones with "
    "ripple_delete_ranges (the word guard keeps speech intact) and finish with close_gaps → smooth_joints → "
    "inspect_joints.";
constexpr const char* kNone = "No short glance-away moments found.";

double speedOf(const Clip& clip) { return clip.speed > 0.0001 ? clip.speed : 0.0001; }

int64_t frameAt(const Clip& clip, double fps, double seconds) {
  ScanFrames frames;
  frames.clipStart = clip.startFrame;
  frames.trimStart = clip.trimStartFrame;
  frames.fps = fps;
  frames.speed = speedOf(clip);
  return frames.frameOf(seconds);
}

struct Stretch {
  std::string path;
  Clip clip;
  double from = 0, to = 0;
};

}  // namespace

std::array<int64_t, 2> glanceSpan(const Clip& clip, double fps, const GlanceDetector::Run& run) {
  const int64_t end = checked::addSat(clip.startFrame, clip.durationFrames);
  return {std::max(clip.startFrame, frameAt(clip, fps, run.start)), std::min(frameAt(clip, fps, run.end), end)};
}

QCoro::Task<ToolResult> detectGlances(QPointer<EditorViewModel> editor, Json args) {
  validateUnknownKeys(args, {"trackIndex", "startFrame", "endFrame"}, "detect_glances");
  const Timeline& timeline = editor->activeTimeline();
  const double fps = std::max<double>(static_cast<double>(timeline.fps), 1.0);
  int64_t trackIndex = 0;
  if (auto given = argInt(args, "trackIndex")) {
    if (!checked::validIndex(*given, timeline.tracks.size()))
      throw ToolError{"Track index out of range: " + std::to_string(*given)};
    trackIndex = *given;
  } else if (auto storyline = ToolExecutor::storylineTrackIndex(*editor)) {
    trackIndex = *storyline;
  } else {
    throw ToolError{"No storyline video track to scan."};
  }
  const int64_t w0 = argInt(args, "startFrame").value_or(0);
  const int64_t w1 = argInt(args, "endFrame").value_or(timeline.totalFrames());

  // The clips and their files are read once, before the first wait.
  std::vector<Stretch> stretches;
  for (const Clip& clip : timeline.tracks[static_cast<size_t>(trackIndex)].clips) {
    if (clip.mediaType != ClipType::video) continue;
    const int64_t c = clip.startFrame, e = checked::addSat(c, clip.durationFrames);
    if (!(w0 < e && c < w1)) continue;
    MediaAssetRef asset;
    for (const MediaAssetRef& a : editor->mediaAssets())
      if (a && a->id() == clip.mediaRef) {
        asset = a;
        break;
      }
    if (!asset) continue;
    const double v = speedOf(clip), t = static_cast<double>(clip.trimStartFrame);
    const double a = static_cast<double>(checked::subSat(std::max(w0, c), c));
    const double b = static_cast<double>(checked::subSat(std::min(w1, e), c));
    const double s0 = (v * a + t) / fps, s1 = (v * b + t) / fps;
    if (!(s0 < s1)) continue;
    stretches.push_back({filename::localPath(asset->url()), clip, s0, s1});
  }

  auto stop = std::make_shared<std::atomic<bool>>(false);
  const auto watch = QObject::connect(editor.data(), &QObject::destroyed, [stop] { stop->store(true); });
  double scanned = 0;
  Json candidates = Json::array();
  for (const Stretch& s : stretches) {
    auto work = async::runDetached([s, stop] {
      // Only a regular file is opened: a FIFO or device would block the scan.
      if (s.path.empty() || !files::isRegularFile(s.path)) return std::vector<GlanceDetector::Sample>{};
      return GlanceDetector::sample(s.path, s.from, s.to, stop.get());
    });
    const std::vector<GlanceDetector::Sample> samples = co_await work;
    if (!editor) throw ToolError{"Editor not available"};
    scanned += s.to - s.from;
    for (const GlanceDetector::Run& run : GlanceDetector::runs(samples)) {
      const auto [start, end] = glanceSpan(s.clip, fps, run);
      candidates.push_back(Json::array({start, end}));
    }
  }
  QObject::disconnect(watch);

  const Json out{{"timing", "projectFrames"},
                 {"scannedSeconds", std::round(scanned * 10) / 10},
                 {"candidates", candidates},
                 {"note", candidates.empty() ? kNone : kFound}};
  auto text = json::write(out, {.pretty = false, .sortedKeys = true, .escapeSlashes = false});
  if (!text) throw ToolError{"Failed to encode result"};
  co_return ToolResult::text(*text);
}

}  // namespace tremvalo::LookScanTools
