// Stills of the active timeline exactly as preview and export draw them
// (the same builder and compositor), and covers made from them.
#include <QFile>
#include <QStringDecoder>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <cmath>
#include <qcoro/qcorofuture.h>

#include "core/models/MediaAsset.h"
#include "core/platform/async/Async.h"
#include "core/platform/async/MediaReads.h"
#include "core/platform/base/QtFileName.h"
#include "core/platform/base/Uuid.h"
#include "core/platform/media/ImageEncoder.h"
#include "core/platform/media/ImageGenerator.h"
#include "core/platform/net/HttpClient.h"
#include "engine/account/AccountService.h"
#include "engine/account/BackendConfig.h"
#include "engine/account/CloudFiles.h"
#include "engine/compositing/CompositionBuilder.h"
#include "engine/editor/ToolError.h"
#include "services/agent/tools/CloudRequests.h"
#include "services/agent/tools/CloudTools.h"
#include "services/agent/tools/ToolArgs.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo::cloud_tools {
namespace {

// A still is made in stages: the timeline state is copied, the files under the frame are asked for
// an answer, and a detached job renders the copy. The result is handed on as an image, as JPEG
// with its frame index, or as Base64. The cover tool posts such a JPEG as a multipart form,
// streams the reply into a reserved file and adds that file to the library. The editor may vanish
// during a wait, so it is tested again before being used after one.
constexpr std::chrono::milliseconds kThumbnailTimeout{960000};
constexpr double kJPEGQuality = 0.9;

// Holds copies of all the render needs, so the detached job never reads the live editor. The list
// of timelines is there for nested sequences, which are looked up by id.
struct StillJob {
  Timeline timeline;
  std::vector<Timeline> timelines;
  std::map<std::string, std::string> paths;
  std::set<std::string> missing;
  int64_t frame = 0;
  int64_t rate = 1;
};

// Has three outcomes: an error text, an image, or neither. still() answers the last with the
// failure message its caller supplied.
struct Still {
  std::optional<std::string> buildError;
  std::optional<QImage> image;
};

Still renderStill(const StillJob& job) {
  Still out;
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
  if (!built->composition) return out;
  ImageGenerator generator(built->composition);
  generator.setVideoComposition(built->videoComposition);
  generator.setSeekMode(SeekMode::exact);
  // The position is passed as a frame count with its rate, so it does not go through rounded
  // seconds.
  auto image = generator.copyImage(MediaTime(job.frame, static_cast<int32_t>(job.rate)));
  if (!image) return out;
  const VideoFrame& f = image->image;
  if (!f.pixels || f.width <= 0 || f.height <= 0) return out;
  // This QImage only wraps the frame's pixels, using the stride for its row length. copy() gives
  // it memory of its own before the decoded frame goes out of scope.
  out.image = QImage(f.pixels.get(), f.width, f.height, static_cast<qsizetype>(f.stride),
                     f.alpha == AlphaMode::premultiplied ? QImage::Format_RGBA8888_Premultiplied
                                                         : QImage::Format_RGBA8888)
                  .copy();
  return out;
}

// The frame index for a time: truncated, clamped to the timeline; a time
// that is not finite or too large counts as past the end.
int64_t frameAt(double seconds, int64_t rate, int64_t length) {
  // For 60 frames at rate 30, 1.99 s scales to 59.7 and gives frame 59, 5 s scales to 150 and is
  // clamped to 59, and -1 s gives 0. Positive infinity does not convert and keeps the last frame.
  const double scaled = seconds * static_cast<double>(rate);
  int64_t index = length - 1;
  if (std::isnan(scaled)) return index;
  if (auto t = checked::toInt<int64_t>(scaled)) index = *t;
  else if (scaled < 0) index = 0;
  return std::clamp<int64_t>(index, 0, length - 1);
}

struct Failure {
  std::string message;
};

QCoro::Task<std::pair<int64_t, QImage>> still(QPointer<EditorViewModel> editor, std::optional<double> timeSeconds,
                                              std::string emptyMessage, std::string failedMessage) {
  if (!editor) throw ToolError{"Editor not available"};
  const Timeline& active = editor->activeTimeline();
  const int64_t length = active.totalFrames();
  // Also guards frameAt, whose clamp needs a last frame of at least 0.
  if (length <= 0) throw ToolError{emptyMessage};
  auto job = std::make_shared<StillJob>();
  job->timeline = active;
  job->timelines = editor->timelines();
  // Kept at 1 or more, because the default time below divides by it.
  job->rate = std::max<int64_t>(1, active.fps);
  // Without a time the middle is taken: 300 frames at rate 30 last 10 s, so the still is taken at
  // 5 s, frame 150.
  const double time = timeSeconds.value_or(static_cast<double>(length) / static_cast<double>(job->rate) * 0.5);
  job->frame = frameAt(time, job->rate, length);
  // By the record alone on this thread; the files are touched on the reads.
  for (const auto& [id, url] :
       MediaResolver::namedURLMap(editor->mediaManifest().entries, editor->projectURL(), editor->outsideMediaRefs()))
    job->paths.emplace(id, url.isLocalFile() ? filename::localPath(url) : url.toString().toStdString());
  job->missing = editor->missingMediaRefs();
  // Asked before rendering, and only for files under this one frame, so a file that gives no
  // answer ends in an error with its name and an unrelated one does not block the still.
  auto answering = refuseUnanswered(filesUnderFrames(job->timeline, job->timelines, job->paths, job->missing,
                                                    editor->unansweredMediaRefs(), {job->frame}));
  co_await std::move(answering);
  if (!editor) throw ToolError{"Editor not available"};
  // The job is captured by shared pointer, so it lives until the render ends even if the waiting
  // coroutine is destroyed first.
  QFuture<Still> rendering = async::runDetached([job] { return renderStill(*job); });
  const Still rendered = co_await rendering;
  if (rendered.buildError) throw ToolError{*rendered.buildError};
  if (!rendered.image) throw ToolError{failedMessage};
  co_return std::pair{job->frame, *rendered.image};
}

QCoro::Task<CapturedFrame> capture(QPointer<EditorViewModel> editor, std::optional<double> timeSeconds,
                                   std::string emptyMessage, std::string failedMessage) {
  auto rendering = still(editor, timeSeconds, emptyMessage, failedMessage);
  const auto [frame, image] = co_await std::move(rendering);
  auto jpeg = ImageEncoder::encodeJPEG(image, kJPEGQuality);
  if (!jpeg) throw ToolError{failedMessage};
  // The frame index goes back with the picture because clamping may have moved it away from the
  // requested time.
  co_return CapturedFrame{frame, QByteArray::fromStdString(*jpeg)};
}

}  // namespace

// Collects references in two steps, first the clips that cover one of the frames, then the
// contents of the nested sequences among them. The references are then turned into paths, where
// the set merges clips that share a file.
std::vector<std::string> filesUnderFrames(const Timeline& timeline, const std::vector<Timeline>& timelines,
                                          const std::map<std::string, std::string>& paths,
                                          const std::set<std::string>& missing,
                                          const std::set<std::string>& unanswered, const std::vector<int64_t>& frames) {
  std::set<std::string> refs, nestedSeen;
  std::vector<std::string> nested;
  for (const Track& track : timeline.tracks) {
    // Only visible video tracks count at this level; inside a nest every track is taken.
    if (track.type != ClipType::video || track.hidden) continue;
    for (const Clip& clip : track.clips) {
      const bool under = std::any_of(frames.begin(), frames.end(), [&](int64_t f) {
        // The end is exclusive: a clip at 10 with duration 5 covers 10 to 14, and frame 15 is
        // outside it.
        return clip.startFrame <= f && f < clip.startFrame + clip.durationFrames;
      });
      if (!under) continue;
      if (clip.sourceClipType == ClipType::sequence) {
        // A nest is queued only the first time it is seen, so sequences that contain each other
        // cannot keep the loop below running.
        if (nestedSeen.insert(clip.mediaRef).second) nested.push_back(clip.mediaRef);
      } else {
        refs.insert(clip.mediaRef);
      }
    }
  }
  // A nest is taken whole: which of its frames shows depends on its clip.
  for (size_t i = 0; i < nested.size(); ++i)
    for (const Timeline& t : timelines) {
      // The list grows while it is walked, so it is read by index: a push_back may move its
      // storage and invalidate iterators and references.
      if (t.id != nested[i]) continue;
      for (const Track& track : t.tracks)
        for (const Clip& clip : track.clips) {
          if (clip.sourceClipType != ClipType::sequence) refs.insert(clip.mediaRef);
          else if (nestedSeen.insert(clip.mediaRef).second) nested.push_back(clip.mediaRef);
        }
      break;
    }
  std::set<std::string> files;
  // A missing reference is skipped unless it is also listed as unanswered, in which case it is
  // asked again. One without a path is dropped.
  for (const std::string& ref : refs)
    if (!missing.contains(ref) || unanswered.contains(ref))
      if (auto it = paths.find(ref); it != paths.end()) files.insert(it->second);
  return {files.begin(), files.end()};
}

// Throws for the first file in list order that gave no answer. Any other kind of answer passes,
// and the render deals with what the file holds.
QCoro::Task<> refuseUnanswered(std::vector<std::string> files) {
  // Named values only: g++ 12 mishandles temporaries inside a co_await.
  auto shared = std::make_shared<const std::vector<std::string>>(std::move(files));
  // The callback holds the list by shared pointer, so names stay valid for reads still running if
  // this coroutine is destroyed.
  QFuture<std::vector<async::media_reads::Answer>> asking = async::media_reads::askEach(
      shared->size(), [shared](size_t i) { return async::media_reads::touch((*shared)[i]); },
      async::media_reads::kBound);
  const std::vector<async::media_reads::Answer> answers = co_await asking;
  for (size_t i = 0; i < answers.size(); ++i)
    if (answers[i] == async::media_reads::Answer::none)
      throw ToolError{async::media_reads::notAnsweredText(filename::nameOf((*shared)[i]))};
}

// Skips the JPEG step, so the caller gets the rendered pixels without compression loss.
QCoro::Task<QImage> captureImage(QPointer<EditorViewModel> editor, double timeSeconds) {
  auto rendering = still(editor, timeSeconds, "Порожній таймлайн.", "Не вдалося зняти кадр.");
  auto [frame, image] = co_await std::move(rendering);
  co_return image;
}

QCoro::Task<CapturedFrame> captureFrame(QPointer<EditorViewModel> editor, double timeSeconds) {
  auto capturing = capture(editor, timeSeconds, "Порожній таймлайн.", "Не вдалося зняти кадр.");
  co_return co_await std::move(capturing);
}

QCoro::Task<std::string> renderFrameB64(QPointer<EditorViewModel> editor, double timeSeconds) {
  auto capturing = captureFrame(editor, timeSeconds);
  const CapturedFrame frame = co_await std::move(capturing);
  co_return frame.jpeg.toBase64().toStdString();
}

// Each part is a boundary line, its headers, an empty line and the value, and the closing boundary
// carries two extra dashes. Prompt and style are sent even when empty. The boundary must not occur
// inside any part, which is why the caller makes it from a new UUID.
QByteArray thumbnailForm(const QByteArray& boundary, const std::string& prompt, const std::string& style,
                         const QByteArray& jpeg) {
  QByteArray body;
  for (const auto& [name, value] : {std::pair{"prompt", &prompt}, std::pair{"style", &style}}) {
    body += "--" + boundary + "\r\n";
    body += QByteArray("Content-Disposition: form-data; name=\"") + name + "\"\r\n\r\n";
    body += QByteArray::fromStdString(*value) + "\r\n";
  }
  body += "--" + boundary + "\r\n";
  body += "Content-Disposition: form-data; name=\"frame\"; filename=\"frame.jpg\"\r\n";
  body += "Content-Type: image/jpeg\r\n\r\n";
  body += jpeg + "\r\n";
  body += "--" + boundary + "--\r\n";
  return body;
}

// The account is checked before the frame is captured, so a signed-out user gets the error without
// waiting for a render.
QCoro::Task<ToolResult> generateThumbnail(QPointer<EditorViewModel> editor, Json args) {
  const auto account = cloud_requests::account();
  if (!account) throw ToolError{"Sign in to Tremvalo to generate thumbnails."};
  auto capturing = capture(editor, argDouble(args, "timeSeconds"), "Timeline is empty — nothing to capture a frame from.",
                           "Failed to render the timeline frame.");
  const CapturedFrame frame = co_await std::move(capturing);
  const QByteArray boundary = "trv-" + QByteArray::fromStdString(uuid::make());
  // Starts as a GET request and is turned into a POST below. The timeout of 960000 ms is 16
  // minutes.
  net::HttpRequest request = cloud_requests::get(*account, QStringLiteral("api/desktop/thumbnail"), kThumbnailTimeout);
  request.method = "POST";
  // Must name the same boundary that the body is built with, or the receiver cannot split the
  // parts.
  request.headers.append(qMakePair(QByteArray("Content-Type"), "multipart/form-data; boundary=" + boundary));
  request.body = thumbnailForm(boundary, argString(args, "prompt").value_or(""), argString(args, "style").value_or(""),
                               frame.jpeg);
  // The picture is the reply body: it goes to its file as it arrives.
  auto file = CloudFiles::reserve(QStringLiteral("TremvaloThumbnails"), QStringLiteral("thumbnail"), QStringLiteral("png"));
  if (!file) throw ToolError{file.error().toStdString()};
  // Deletes the reserved file and returns the error for the caller to throw, so a failed or
  // refused download leaves no partial picture behind.
  const auto fail = [&file](std::string message) {
    QFile::remove(*file);
    return ToolError{std::move(message)};
  };
  net::DownloadOptions options;
  options.maxBytes = kMaxThumbnailBytes;
  auto sending = net::HttpClient::shared().download(std::move(request), *file, options);
  auto reply = co_await std::move(sending);
  if (!reply) {
    // A timeout is recognised by its message text, so the duration here has to be the one the
    // request was made with.
    if (reply.error().message == net::HttpClient::timeoutMessage(kThumbnailTimeout))
      throw fail("Хмара не встигла згенерувати обкладинку — таймаут. Обкладинку НЕ додано в медіатеку. Спробуй ще "
                 "раз або повідом користувача.");
    throw fail(reply.error().message.toStdString());
  }
  // With an error status the file holds the server's message instead of a picture. Its start, at
  // most 64 KiB, is read before fail() deletes the file.
  if (reply->status > 399) {
    QFile page(*file);
    const QByteArray start = page.open(QIODevice::ReadOnly) ? page.read(64 * 1024) : QByteArray();
    throw fail("Thumbnail generation failed: " + cloud_requests::bodyStart(start, 300));
  }
  if (!editor) throw ToolError{"Editor not available"};
  MediaAssetRef asset = editor->addMediaAsset(QUrl::fromLocalFile(*file), std::nullopt);
  // The picture is already on disk here, so the file is kept and the message gives its path.
  if (!asset) throw ToolError{"Generated, but failed to import " + file->toStdString() + " into the library."};
  co_return ToolResult::text("Обкладинку згенеровано з кадру f" + std::to_string(frame.frame) +
                             " і додано в медіатеку (id " + asset->id() + "). Файл: " + file->toStdString());
}

}  // namespace tremvalo::cloud_tools
