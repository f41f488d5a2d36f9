// inspect_timeline: chosen frames of the active timeline rendered as the
// preview renders them, each labelled with its frame number, as JPEG
// blocks followed by the clips visible at each frame.
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QUtf8StringView>

#include <cmath>

#include "core/models/MediaResolver.h"
#include "core/platform/async/Async.h"
#include "core/platform/base/QtFileName.h"
#include "core/platform/json/JsonWriter.h"
#include "core/platform/media/ImageEncoder.h"
#include "core/platform/media/ImageGenerator.h"
#include "engine/compositing/CompositionBuilder.h"
#include "engine/editor/ToolError.h"
#include "services/agent/tools/CloudTools.h"
#include "services/agent/tools/ToolArgs.h"
#include "services/agent/tools/ToolExecutor.h"

namespace tremvalo {
namespace {

// Holds for both forms of the request: a longer explicit list is refused, while a larger maxFrames
// is lowered to it.
constexpr int64_t kMaxInspectFrames = 12;
constexpr double kLongestSide = 512;

// The shared tail of the range errors. The bracket is half-open: with a total of 100, the last
// valid frame is 99.
std::string range(int64_t total) { return " out of range [0, " + std::to_string(total) + ")."; }

// What the worker needs, copied on the main thread.
struct RenderJob {
  Timeline timeline;
  std::vector<Timeline> timelines;  // nested sequences resolve against these
  // Media id to local path, or to the URL's text when the URL is not a local file.
  std::map<std::string, std::string> paths;
  std::set<std::string> missing;
  SizeF limit;
  std::vector<int64_t> frames;
};

struct Rendered {
  std::optional<std::string> buildError;
  bool noVideo = false;
  // Each image carries its frame number because failed frames are left out, so a position here
  // need not match the position in RenderJob::frames.
  std::vector<std::pair<int64_t, QImage>> images;
};

// Runs on a worker thread and reads nothing but the job. Build failures and a missing video track
// are returned as fields, and renderFrames turns them into ToolErrors.
Rendered render(const RenderJob& job) {
  Rendered out;
  const auto resolveTimeline = [&job](const std::string& id) -> std::optional<Timeline> {
    for (const Timeline& t : job.timelines)
      if (t.id == id) return t;
    return std::nullopt;
  };
  const auto args = CompositionBuilder::withFiles(job.paths, resolveTimeline, job.missing,
                                                  SizeF{double(job.timeline.width), double(job.timeline.height)});
  auto built = CompositionBuilder::build(job.timeline, args);
  if (!built) {
    out.buildError = built.error().message;
    return out;
  }
  // A timeline can build without error and still have nothing to show, for example when it holds
  // only audio.
  if (!built->composition || built->composition->tracksOf(TrackKind::video).empty()) {
    out.noVideo = true;
    return out;
  }
  ImageGenerator generator(built->composition);
  generator.setVideoComposition(built->videoComposition);
  generator.setMaximumSize(job.limit);
  // Exact seeking matters because each picture is labelled with its frame number; a nearby frame
  // would make the label false.
  generator.setSeekMode(SeekMode::exact);
  // Frames are timed as frame / fps, so a rate of 0 must not reach MediaTime. At 30 fps, frame 45
  // is at 1.5 s.
  const int64_t fps = std::max<int64_t>(job.timeline.fps, 1);
  for (int64_t frame : job.frames) {
    auto image = generator.copyImage(MediaTime(frame, fps));
    // One frame that cannot be read is skipped and the others still count; renderFrames fails only
    // when none is left.
    if (!image) continue;
    const VideoFrame& f = image->image;
    if (!f.pixels || f.width <= 0 || f.height <= 0) continue;
    // This QImage constructor only wraps the pixel buffer, which belongs to image and ends with
    // this pass of the loop. The deep copy gives the result its own pixels. The stride is passed
    // because rows may be padded.
    out.images.emplace_back(frame, QImage(f.pixels.get(), f.width, f.height, static_cast<qsizetype>(f.stride),
                                          f.alpha == AlphaMode::premultiplied ? QImage::Format_RGBA8888_Premultiplied
                                                                              : QImage::Format_RGBA8888)
                                       .copy());
  }
  return out;
}

}  // namespace

const std::set<std::string>& ToolExecutor::inspectTimelineAllowedKeys() {
  static const std::set<std::string> keys = {"startFrame", "endFrame", "maxFrames", "frames"};
  return keys;
}

// Turns the arguments into ascending frame numbers, each within [0, totalFrames). An array in
// "frames" takes precedence, and startFrame, endFrame and maxFrames are then not read. Otherwise
// the frames are spread over the range from startFrame to endFrame.
std::vector<int64_t> ToolExecutor::inspectFrames(const Json& args, int64_t totalFrames) {
  validateUnknownKeys(args, inspectTimelineAllowedKeys(), "inspect_timeline");
  if (totalFrames < 1) throw ToolError{"Timeline is empty \u2014 nothing to render."};
  if (auto list = args.find("frames"); list != args.end() && list->is_array()) {
    std::vector<int64_t> frames;
    for (const Json& e : *list) {
      // JSON booleans are accepted as the numbers 1 and 0.
      if (e.is_boolean()) {
        frames.push_back(e.get<bool>() ? 1 : 0);
      } else if (e.is_number_integer() || e.is_number_unsigned()) {
        frames.push_back(e.get<int64_t>());
      } else if (e.is_number_float() && std::isfinite(e.get<double>()) && std::fabs(e.get<double>()) < 9.2e18) {
        frames.push_back(static_cast<int64_t>(e.get<double>()));
      } else {
        throw ToolError{"frames must be a non-empty array of integers."};
      }
    }
    if (frames.empty()) throw ToolError{"frames must be a non-empty array of integers."};
    if (static_cast<int64_t>(frames.size()) > kMaxInspectFrames)
      throw ToolError{"frames accepts at most " + std::to_string(kMaxInspectFrames) + " entries per call."};
    for (int64_t f : frames)
      if (f < 0 || f >= totalFrames) throw ToolError{"frame " + std::to_string(f) + range(totalFrames)};
    // Duplicates are kept, so a frame asked for twice is rendered and listed twice.
    std::stable_sort(frames.begin(), frames.end());
    return frames;
  }
  const int64_t start = argInt(args, "startFrame").value_or(0);
  if (start < 0 || start >= totalFrames) throw ToolError{"startFrame " + std::to_string(start) + range(totalFrames)};
  const std::optional<int64_t> endFrame = argInt(args, "endFrame");
  // Without endFrame the answer is the start frame alone, and maxFrames has no effect.
  if (!endFrame) return {start};
  // endFrame is exclusive and cut to the timeline's end: start 100, endFrame 500 and a total of
  // 160 give a span of 60.
  const int64_t span = std::min(*endFrame, totalFrames) - start;
  if (span <= 0) throw ToolError{"endFrame must be greater than startFrame (" + std::to_string(start) + ")."};
  const std::optional<int64_t> maxFrames = argInt(args, "maxFrames");
  const int64_t cap = maxFrames ? std::min(*maxFrames, kMaxInspectFrames) : 6;
  // Never more samples than frames in the span, so none repeats, and at least one even if
  // maxFrames is 0 or negative.
  const int64_t count = std::max<int64_t>(std::min(span, cap), 1);
  std::vector<int64_t> frames;
  // Takes the middle of each of count equal slices. Start 0, span 60 and count 6 give 5, 15, 25,
  // 35, 45 and 55; the half step keeps the last sample below the end.
  for (int64_t i = 0; i < count; ++i)
    frames.push_back(start + static_cast<int64_t>(std::floor((i + 0.5) * static_cast<double>(span) / count)));
  return frames;
}

// Draws on a converted copy, so the input image is unchanged. nullopt means the label could not be
// drawn, and renderFrames then encodes the plain image.
std::optional<QImage> ToolExecutor::burnLabel(const std::string& label, const QImage& image) {
  QImage out = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (out.isNull()) return std::nullopt;
  QPainter p(&out);
  if (!p.isActive()) return std::nullopt;
  QFont font(QStringLiteral("Helvetica"));
  font.setBold(true);
  font.setPixelSize(12);
  const QString text = QString::fromStdString(label);
  const double w = QFontMetricsF(font).horizontalAdvance(text);
  // The box is 10 pixels wider than the text, which starts at x = 5, leaving a margin of 5 on both
  // sides.
  p.fillRect(QRectF(0, 0, w + 10, 16), QColor(0, 0, 0, qRound(0.65 * 255)));
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(QPointF(5, 12), text);
  // Painting must end before out is handed to the return value, as the painter would otherwise
  // still be active on it.
  p.end();
  return out;
}

std::vector<std::string> ToolExecutor::visibleClips(int64_t frame, const Timeline& timeline) {
  std::vector<std::string> out;
  std::set<std::string> groups;
  for (const Track& t : timeline.tracks) {
    if (t.type != ClipType::video || t.hidden) continue;
    for (const Clip& c : t.clips) {
      // The end is exclusive: a clip that starts at 10 and lasts 5 frames is visible on 10 to 14,
      // so of two adjoining clips only one is listed.
      if (!(c.startFrame <= frame && frame < c.startFrame + c.durationFrames)) continue;
      if (c.captionGroupId) {
        // Clips of one caption group are listed once, under the group's id, even when they lie on
        // different tracks.
        if (groups.insert(*c.captionGroupId).second) out.push_back(*c.captionGroupId);
      } else {
        out.push_back(c.id);
      }
    }
  }
  return out;
}

SizeF ToolExecutor::inspectImageLimit(const Timeline& timeline) {
  const double w = double(timeline.width), h = double(timeline.height);
  const double longest = std::max(w, h);
  // Small timelines are never enlarged. Larger ones keep their proportions: 1920×1080 is scaled by
  // 512/1920 to 512×288.
  if (longest <= kLongestSide) return {w, h};
  const double scale = kLongestSide / longest;
  return {std::round(w * scale), std::round(h * scale)};
}

QCoro::Task<ToolResult> ToolExecutor::inspectTimeline(QPointer<EditorViewModel> editor, Json args) {
  const std::vector<int64_t> frames = inspectFrames(args, editor->activeTimeline().totalFrames());
  co_return co_await renderFrames(editor, frames);
}

// Copies what rendering needs into a job, renders it on a worker, then labels and encodes the
// images here. The job is shared with the worker's lambda, so it stays alive even if this
// coroutine ends first.
QCoro::Task<ToolResult> ToolExecutor::renderFrames(QPointer<EditorViewModel> editor, std::vector<int64_t> frames) {
  auto job = std::make_shared<RenderJob>();
  // A copy, so edits made during the waits change neither the pictures nor the clip lists and
  // sizes reported with them.
  job->timeline = editor->activeTimeline();
  job->timelines = editor->timelines();
  // By the record alone on this thread; the files are touched on the reads.
  for (const auto& [id, url] :
       MediaResolver::namedURLMap(editor->mediaManifest().entries, editor->projectURL(), editor->outsideMediaRefs()))
    job->paths.emplace(id, url.isLocalFile() ? filename::localPath(url) : url.toString().toStdString());
  job->missing = editor->missingMediaRefs();
  job->limit = inspectImageLimit(job->timeline);
  job->frames = std::move(frames);
  auto answering = cloud_tools::refuseUnanswered(
      cloud_tools::filesUnderFrames(job->timeline, job->timelines, job->paths, job->missing,
                                    editor->unansweredMediaRefs(), job->frames));
  co_await std::move(answering);
  // The editor may have been destroyed during the wait, and then no render is started. Past this
  // point only the job's copies are used.
  if (!editor) throw ToolError{"Editor not available"};

  // The future is named: GCC 12 mishandles temporaries inside co_await.
  QFuture<Rendered> rendering = async::runDetached([job] { return render(*job); });
  const Rendered rendered = co_await rendering;
  if (rendered.buildError) throw ToolError{*rendered.buildError};
  if (rendered.noVideo) throw ToolError{"No video track available in timeline."};

  ToolResult result;
  Json listed = Json::array();
  for (const std::pair<int64_t, QImage>& item : rendered.images) {
    const int64_t frame = item.first;
    const QImage& image = item.second;
    const std::string label = "f" + std::to_string(frame);
    const std::optional<QImage> labelled = burnLabel(label, image);
    const std::optional<std::string> jpeg = ImageEncoder::encodeJPEG(labelled ? *labelled : image, 0.7);
    if (!jpeg) continue;
    // fromRawData does not copy the bytes, so the base64 text must be made while jpeg is still
    // alive, as it is within this statement.
    result.content.push_back(ToolResult::Block::makeImage(
        QByteArray::fromRawData(jpeg->data(), static_cast<qsizetype>(jpeg->size())).toBase64().toStdString(),
        "image/jpeg"));
    // Added only together with an image block, so the entry at position i describes the image at
    // position i.
    listed.push_back(Json{{"clips", visibleClips(frame, job->timeline)}, {"frame", frame}});
  }
  if (listed.empty()) throw ToolError{"Failed to render timeline frames."};
  const Json meta{{"fps", job->timeline.fps},
                  {"frames", listed},
                  {"height", static_cast<int64_t>(job->limit.height)},
                  {"totalFrames", job->timeline.totalFrames()},
                  {"width", static_cast<int64_t>(job->limit.width)}};
  auto text = json::write(meta, {.pretty = false, .sortedKeys = true, .escapeSlashes = false});
  if (!text || !QUtf8StringView(*text).isValidUtf8()) throw ToolError{"Failed to encode metadata"};
  // The metadata comes last, after all the image blocks.
  result.content.push_back(ToolResult::Block::makeText(*text));
  co_return result;
}

}  // namespace tremvalo
