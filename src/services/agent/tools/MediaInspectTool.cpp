/*
 * Answers a request to look at one library asset with JSON metadata text plus, depending on its
 * type, pictures, a transcript or both. inspectMedia checks the arguments, finds out within a time
 * bound whether the file opens, turns an optional clip into a timeline mapping and then hands over
 * to the reader for the asset's type. The readers send decoding, probing and encoding to workers
 * and co_await them; after each wait they test the editor pointer again, since the editor can be
 * gone when they resume. An error that ends the call is thrown as ToolError, while a failed
 * transcription is only noted in the metadata beside what else was found.
 */
#include "services/agent/tools/MediaInspectTool.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>

#include <QImageReader>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <qcoro/qcorofuture.h>

#include "core/models/MediaAsset.h"
#include "core/platform/async/Async.h"
#include "core/platform/async/Cancellation.h"
#include "core/platform/async/MediaReads.h"
#include "core/platform/base/DoubleText.h"
#include "core/platform/base/Log.h"
#include "core/platform/base/QtFileName.h"
#include "core/platform/json/JsonWriter.h"
#include "core/platform/media/Asset.h"
#include "core/platform/media/ImageEncoder.h"
#include "core/platform/media/ImageFormat.h"
#include "core/platform/media/Thumbnailer.h"
#include "core/utilities/JsonNumberRounding.h"
#include "engine/account/AccountService.h"
#include "engine/audio/ProcessedAudioProvenance.h"
#include "engine/compositing/LottieMovie.h"
#include "engine/transcription/CloudTranscription.h"
#include "engine/transcription/TranscriptCache.h"
#include "services/agent/tools/OverviewRenderer.h"
#include "services/agent/tools/ToolArgs.h"
#include "services/agent/tools/ToolExecutor.h"
#include "services/agent/tools/ToolMedia.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo::MediaInspectTool {

namespace {

// Bounds both sides of a sampled video frame. readLottie passes its own literal 512, so a change
// here does not reach Lottie frames.
constexpr int kFrameBox = 512;
constexpr double kFrameTolerance = 0.25;
// Applies to sampled video frames and flattened Lottie frames; the storyboard sheet arrives
// already encoded.
constexpr double kJpegQuality = 0.7;
// Past any disk's spin-up or a slow share's first answer; a mount that
// has not answered by then is taken as not answering.
constexpr std::chrono::seconds kFirstTouchBound = async::media_reads::kBound;

// Whether the file is there, known by opening it (as the readers do) and
// reading its first block: where a mount stopped answering, this is the
// call that does not return.
std::string base64(const std::string& bytes) {
  // fromRawData wraps the caller's bytes without copying them. That holds because toBase64 builds
  // a new array within this same statement, while bytes is still alive.
  return QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64().toStdString();
}

ToolResult::Block jpegBlock(const std::string& jpeg) { return ToolResult::Block::makeImage(base64(jpeg), "image/jpeg"); }

// Sorted keys give equal metadata the same text, whatever order a reader added its fields in. A
// failed encoding ends the call instead of sending a block without text.
ToolResult::Block metaBlock(const Json& meta) {
  auto text = json::write(roundJSONFloatingPointNumbers(meta, 3), {.pretty = false, .sortedKeys = true});
  if (!text) throw ToolError{"Failed to encode metadata"};
  return ToolResult::Block::makeText(*text);
}

// Rounds to thousandths, so 1.23456 s becomes 1.235.
double places3(double v) { return std::round(v * 1000) / 1000; }

// Kinds without a case, none and failed among them, give an empty word. Callers therefore deal
// with those two before asking; a new kind needs a case here or its status reads as blank.
std::string statusWord(GenerationStatus::Kind kind) {
  switch (kind) {
    case GenerationStatus::Kind::preparing: return "preparing";
    case GenerationStatus::Kind::generating: return "generating";
    case GenerationStatus::Kind::downloading: return "downloading";
    case GenerationStatus::Kind::rendering: return "rendering";
    default: return "";
  }
}

// The first `count` user-perceived characters and an ellipsis, or all.
std::string cutPrompt(const std::string& text, int count) {
  const QString q = QString::fromStdString(text);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, q);
  int seen = 0;
  // Boundaries fall between graphemes, so an emoji built from several code units is never split.
  // The extra toNextBoundary call tells whether anything follows the cut: with a count of 3,
  // "abcd" becomes "abc" and an ellipsis, but "abc" comes back unchanged.
  for (qsizetype at = finder.toNextBoundary(); at != -1; at = finder.toNextBoundary())
    if (++seen == count) return finder.toNextBoundary() == -1 ? text : q.left(at).toStdString() + "\u2026";
  return text;
}

// The processing already recorded for the file: its own tag, else the ledger.
QCoro::Task<std::vector<std::string>> processingChain(std::string path) {
  auto reading = async::runDetached([path] { return ProcessedAudioProvenance::metadataChain(path); });
  std::optional<std::vector<std::string>> chain = co_await reading;
  // An empty chain counts as no tag, so the ledger is asked in that case as well as when nothing
  // could be read.
  if (chain && !chain->empty()) co_return *chain;
  co_return ProcessedAudioLedger::shared().chain(path);
}

// The note on audio streams past the first, which nothing plays.
QCoro::Task<std::string> audioStreamsNote(std::string path) {
  // A file that cannot be probed gives an empty string, the same as a file with nothing to note.
  // Callers leave the field out in both cases.
  auto probing = async::runDetached([path] {
    auto asset = Asset::probe(path);
    return asset ? asset->audioStreamsNote() : std::string();
  });
  co_return co_await probing;
}

// The note on sound that runs on past the picture, which no clip reaches.
QCoro::Task<std::string> soundBeyondPictureNote(std::string path) {
  auto probing = async::runDetached([path] {
    auto asset = Asset::probe(path);
    return asset ? asset->soundBeyondPictureNote() : std::string();
  });
  co_return co_await probing;
}

using Transcribed = Expected<TranscriptionResult, TranscriptionFailure>;

// What of a transcript lies in the window: the words whose middle does,
// the segments that overlap it.
TranscriptionResult within(TranscriptionResult t, const SecondsRange& window) {
  std::erase_if(t.words, [&](const TranscriptionWord& w) {
    // An untimed word has no place to judge and stays. The test must also come first, because
    // start and end are dereferenced just below.
    if (!w.isTimed()) return false;
    // The window is half open, so two adjoining windows never both claim a word. For 10 to 20 s, a
    // word at 9.5 to 10.7 has its middle at 10.1 and stays, while one at 19.5 to 20.5 has its
    // middle at exactly 20 and goes.
    const double mid = (*w.start + *w.end) / 2;
    return mid < window.lower || mid >= window.upper;
  });
  // An overlapping segment is kept whole, not trimmed: for a window of 10 to 20 s, one at 8 to 12
  // stays with its own times, and one at 5 to 10 goes because it only touches the edge. A kept
  // segment can thus reach further than the kept words.
  std::erase_if(t.segments,
                [&](const TranscriptionSegment& s) { return !(s.start < window.upper && s.end > window.lower); });
  return t;
}

// Cancelled, the transcription stops between blocks of audio and answers
// as cancelled; nothing is cached. The cloud is not stopped: its answer
// is awaited and dropped.
TranscriptionTask<TranscriptionResult> transcribe(std::string path, bool isVideo,
                                                  std::optional<std::pair<double, double>> window,
                                                  TranscriptionToolContext context,
                                                  std::optional<std::string> projectId,
                                                  CancellationToken token = CancellationToken()) {
  std::optional<SecondsRange> range;
  if (window) range = SecondsRange{window->first, window->second};
  // Only a starting value; both branches below overwrite it.
  Transcribed result = unexpected(TranscriptionFailure::otherError({}));
  if (context.provider == TranscriptionProvider::cloud) {
    // The cloud answers whole blocks around the window.
    auto uploading = CloudTranscription::transcribe(std::move(path), range, std::nullopt, std::move(projectId));
    result = co_await uploading;
    // Only a successful answer to a windowed request is trimmed. The local route gets the range
    // itself and its answer is taken as it comes.
    if (result && range) result = within(std::move(*result), *range);
  } else {
    auto transcribing =
        TranscriptCache::shared().transcript(std::move(path), isVideo, range, context.preferredLocale, token);
    result = co_await transcribing;
  }
  // The token is handed to the local route only, so this test is what gives both routes the same
  // outcome. Even a transcript that finished in full is replaced by the cancelled failure.
  if (token.isCancelled()) {
    TranscriptionFailure cancelled;
    cancelled.cancelled = true;
    co_return unexpected(std::move(cancelled));
  }
  co_return result;
}

// The timestamp is the moment asked for, not the one of the picture actually decoded.
struct Frame {
  double timestamp = 0;
  std::string jpeg;
};
// Holds either the overview or frames, never both; readVideo chooses its output by whether
// overview is set.
struct Visual {
  std::vector<Frame> frames;
  std::optional<OverviewRenderer::Sheet> overview;
};

// The picture of a window, on a worker: a storyboard, or n frames at the
// centres of n equal slices, each upright within 512 px.
Expected<Visual, std::string> extractVisual(const std::string& path, const std::string& name, bool overview,
                                            int64_t count, double start, double end) {
  Visual out;
  if (overview) {
    auto sheet = OverviewRenderer::make(path, start, end);
    if (!sheet) return unexpected("Overview failed: " + sheet.error().message);
    out.overview = std::move(*sheet);
    return out;
  }
  std::vector<double> times;
  // Taking centres keeps the samples off both ends of the window. Six frames over 0 to 12 s make
  // slices of 2 s, sampled at 1, 3, 5, 7, 9 and 11.
  for (int64_t i = 0; i < count; ++i)
    times.push_back(start + (static_cast<double>(i) + 0.5) * (end - start) / static_cast<double>(count));
  const auto walked = Thumbnailer::videoFrames(
      path, times,
      [&](double asked, double, QImage image) {
        // A picture that will not encode is left out and the callback still returns true, so fewer
        // frames than asked for can come back. Time and JPEG are stored together, which keeps them
        // matched when one is skipped.
        if (auto jpeg = ImageEncoder::encodeJPEG(image, kJpegQuality)) out.frames.push_back({asked, std::move(*jpeg)});
        return true;
      },
      QSize(kFrameBox, kFrameBox), kFrameTolerance);
  if (!walked) return unexpected("No video track available in " + name);
  // The walk can succeed without one usable picture. Treating that as an error means a Visual
  // without an overview has at least one frame.
  if (out.frames.empty()) return unexpected("Failed to extract frames from " + name);
  return out;
}

using Mapping = ToolExecutor::ClipMapping;

QCoro::Task<ToolResult> readImage(QPointer<EditorViewModel> editor, MediaAssetRef asset) {
  const std::string path = filename::localPath(asset->url());
  auto encoding = async::runDetached([path] { return ImageEncoder::encode(path); });
  const std::optional<ImageEncoder::Output> encoded = co_await encoding;
  if (!editor) throw ToolError{"Editor not available"};
  if (!encoded) throw ToolError{"Failed to read or decode image file"};
  Json meta = baseMeta(*asset);
  meta["mimeType"] = encoded->mime;
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  // The image is already encoded by now, so a size that cannot be read is given as 0 instead of
  // failing the call.
  meta["byteSize"] = static_cast<uint64_t>(ec ? 0 : size);
  // Counts the bytes before base64, which makes the block that is sent about a third longer.
  meta["encodedByteSize"] = static_cast<uint64_t>(encoded->data.size());
  if (auto properties = imagePropertiesSummary(path)) meta["imageProperties"] = *properties;
  ToolResult result;
  result.content.push_back(ToolResult::Block::makeImage(base64(encoded->data), encoded->mime));
  result.content.push_back(metaBlock(meta));
  co_return result;
}

QCoro::Task<ToolResult> readAudio(QPointer<EditorViewModel> editor, MediaAssetRef asset, Json args, Mapping mapping,
                                  TranscriptionToolContext context) {
  // Throws on an impossible range before any transcription is started. No value means the whole
  // file.
  const auto window = sourceRange(args, asset->duration());
  const std::string path = filename::localPath(asset->url());
  // The editor can be used here without a test, because nothing has suspended since inspectMedia
  // last tested it.
  auto transcribing = transcribe(path, false, window, std::move(context), editor->projectId());
  const Transcribed transcript = co_await transcribing;
  if (!editor) throw ToolError{"Editor not available"};
  // The file's facts stand without a recogniser (none for the language, a
  // failed run): the reason is said beside them.
  auto looking = processingChain(path);
  const std::vector<std::string> chain = co_await looking;
  if (!editor) throw ToolError{"Editor not available"};
  auto counting = audioStreamsNote(path);
  const std::string streams = co_await counting;
  if (!editor) throw ToolError{"Editor not available"};
  Json meta = baseMeta(*asset);
  if (!chain.empty()) meta["audioAlreadyProcessed"] = chain;
  if (!streams.empty()) meta["audioStreams"] = streams;
  if (window) meta["timeRange"] = {window->first, window->second};
  if (!transcript) {
    const std::string why = transcript.error().description();
    Log::transcription().error("audio transcription failed: " + why);
    meta["transcriptionError"] = "Transcription failed: " + why;
  } else {
    const bool words = argBool(args, "wordTimestamps").value_or(false);
    // Needs a name of its own: items() only refers to the object, which has to outlive the loop
    // below.
    const Json spoken = ToolExecutor::transcriptionMeta(*transcript, mapping, words);
    // The transcript's fields go in at the top level, where one with the same key as a file fact
    // would replace it. readVideo nests them under "transcription" instead.
    for (const auto& [key, value] : spoken.items()) meta[key] = value;
  }
  if (mapping) meta["timelineMapping"] = ToolExecutor::timelineMappingMeta(mapping->first, mapping->second);
  co_return ToolResult{{metaBlock(meta)}, false};
}

QCoro::Task<ToolResult> readVideo(QPointer<EditorViewModel> editor, MediaAssetRef asset, Json args, Mapping mapping,
                                  TranscriptionToolContext context) {
  const std::string name = asset->name();
  // Written as a negation so that a NaN duration is refused along with zero and negative ones.
  if (!(asset->duration() > 0)) throw ToolError{"Video has zero duration: " + name};
  const auto window = sourceRange(args, asset->duration());
  const auto [start, end] = window.value_or(std::pair{0.0, asset->duration()});
  const std::string path = filename::localPath(asset->url());
  // Read once, so that the metadata and the later choice to transcribe agree even if the asset
  // changes during the waits between them.
  const bool hasAudio = asset->hasAudio();
  Json meta = baseMeta(*asset);
  meta["hasAudio"] = hasAudio;
  if (hasAudio) {
    auto looking = processingChain(path);
    const std::vector<std::string> chain = co_await looking;
    if (!editor) throw ToolError{"Editor not available"};
    if (!chain.empty()) meta["audioAlreadyProcessed"] = chain;
    auto counting = audioStreamsNote(path);
    const std::string streams = co_await counting;
    if (!editor) throw ToolError{"Editor not available"};
    if (!streams.empty()) meta["audioStreams"] = streams;
    auto measuring = soundBeyondPictureNote(path);
    const std::string beyond = co_await measuring;
    if (!editor) throw ToolError{"Editor not available"};
    if (!beyond.empty()) meta["soundBeyondPicture"] = beyond;
  }
  if (window) meta["timeRange"] = {start, end};
  const bool overview = argBool(args, "overview").value_or(false);
  // Has no effect on an overview: extractVisual returns the storyboard before it looks at the
  // count.
  const int64_t count = frameCount(args);

  // The transcript runs beside the picture. Without a picture it is
  // stopped, and the call answers once it has ended: nothing the call
  // started outlives it.
  CancellationSource stopTranscript;
  std::optional<TranscriptionTask<TranscriptionResult>> transcribing;
  if (hasAudio)
    transcribing.emplace(
        transcribe(path, true, window, std::move(context), editor->projectId(), stopTranscript.token()));
  // Everything is captured by value, so the worker does not depend on this coroutine's locals.
  auto extracting = async::runDetached(
      [=] { return extractVisual(path, name, overview, count, start, end); });
  const Expected<Visual, std::string> visual = co_await extracting;
  // Both errors below have to wait for this block, since throwing first would leave the
  // transcription running.
  if ((!editor || !visual) && transcribing) {
    stopTranscript.cancel();
    // The task is moved out and the optional cleared before the wait. Its result is dropped, as
    // one of the two throws below is certain to follow.
    auto ending = std::move(*transcribing);
    transcribing.reset();
    (void)co_await ending;
  }
  if (!editor) throw ToolError{"Editor not available"};
  if (!visual) throw ToolError{visual.error()};

  // Collected apart because the metadata block goes first in the answer but is not complete until
  // the transcript is in.
  std::vector<ToolResult::Block> images;
  if (visual->overview) {
    Json tiles = Json::array();
    for (double t : visual->overview->tileTimestamps) tiles.push_back(places3(t));
    meta["overview"] = {{"tileTimestamps", tiles}};
    images.push_back(jpegBlock(visual->overview->jpeg));
  } else {
    Json stamps = Json::array();
    // Stamps and pictures are added in step, so the nth timestamp belongs to the nth image in the
    // answer.
    for (const Frame& f : visual->frames) {
      stamps.push_back(places3(f.timestamp));
      images.push_back(jpegBlock(f.jpeg));
    }
    meta["frameTimestamps"] = stamps;
  }
  // Still set only when the asset has sound and the picture succeeded. The transcription has been
  // running since before the extraction, so this waits just for what is left of it.
  if (transcribing) {
    const Transcribed transcript = co_await std::move(*transcribing);
    if (!editor) throw ToolError{"Editor not available"};
    if (!transcript) {
      const std::string why = transcript.error().description();
      Log::transcription().error("video transcription failed: " + why);
      // The pictures are still worth returning without the speech, so the reason is recorded and
      // the call goes on.
      meta["transcriptionError"] = why;
    } else {
      meta["transcription"] =
          ToolExecutor::transcriptionMeta(*transcript, mapping, argBool(args, "wordTimestamps").value_or(false));
    }
  }
  if (mapping) meta["timelineMapping"] = ToolExecutor::timelineMappingMeta(mapping->first, mapping->second);
  ToolResult result;
  result.content.push_back(metaBlock(meta));
  for (auto& block : images) result.content.push_back(std::move(block));
  co_return result;
}

QCoro::Task<ToolResult> readLottie(QPointer<EditorViewModel> editor, MediaAssetRef asset, Json args) {
  const std::string path = filename::localPath(asset->url());
  const std::string name = asset->name();
  const int64_t count = frameCount(args);
  auto sampling = async::runDetached([path, count] { return LottieVideoGenerator::sampleFrames(path, count, 512); });
  const auto samples = co_await sampling;
  if (!editor) throw ToolError{"Editor not available"};
  if (!samples) throw ToolError{samples.error().localizedDescription()};
  // Sampling can succeed and give no frames; this is told apart from frames that were rendered but
  // could not be encoded, which is reported further down.
  if (samples->frames.empty()) throw ToolError{"Failed to render Lottie frames from " + name};
  Json meta = baseMeta(*asset);
  meta["framerate"] = samples->meta.frameRate;
  meta["frameCount"] = samples->meta.frameCount;
  meta["durationSeconds"] = samples->meta.duration;
  Json indices = Json::array();
  std::vector<ToolResult::Block> images;
  for (const LottieVideoGenerator::SampledFrame& f : samples->frames) {
    indices.push_back(f.frameIndex);
    // JPEG has no transparency, so each frame is painted onto an opaque canvas of its own size
    // before encoding.
    QImage flat(f.image.size(), QImage::Format_RGB32);
    if (flat.isNull()) continue;
    flat.fill(QColor::fromRgbF(0.5, 0.5, 0.5));
    {
      // The inner scope ends the painter before the canvas is encoded; painting on an image has to
      // be finished before its pixels are read.
      QPainter p(&flat);
      p.drawImage(0, 0, f.image);
    }
    if (auto jpeg = ImageEncoder::encodeJPEG(flat, kJpegQuality)) images.push_back(jpegBlock(*jpeg));
  }
  meta["sampledFrameIndices"] = indices;
  meta["note"] = "Lottie frames sampled evenly across the animation; transparent areas composited over gray.";
  if (images.empty()) throw ToolError{"Failed to encode Lottie frames"};
  ToolResult result;
  result.content.push_back(metaBlock(meta));
  for (auto& block : images) result.content.push_back(std::move(block));
  co_return result;
}

}  // namespace

// inspectMedia checks the arguments against this set, so a new argument has to be added here as
// well as where it is read. The set is built on the first call and shared afterwards.
const std::set<std::string>& allowedKeys() {
  static const std::set<std::string> keys{"mediaRef",   "clipId",         "maxFrames", "startSeconds",
                                          "endSeconds", "wordTimestamps", "overview",  "language"};
  return keys;
}

// Without maxFrames the count is 6. Other values are pulled into 1 to 12, so 0 and -3 give 1 and
// 50 gives 12; extractVisual can therefore divide by the count.
int64_t frameCount(const Json& args) {
  const std::optional<int64_t> n = argInt(args, "maxFrames");
  return n ? std::clamp<int64_t>(*n, 1, 12) : 6;
}

// Collects the facts that each reader starts from. Size, frame rate, prompt and generation status
// are left out when the asset has none, so a missing key means not known or not applicable, not
// zero.
Json baseMeta(const MediaAsset& asset) {
  Json meta{{"id", asset.id()},
            {"name", asset.name()},
            {"type", std::string(toString(asset.type()))},
            {"durationSeconds", places3(asset.duration())},
            {"fileName", asset.url().fileName().toStdString()}};
  const GenerationStatus& status = asset.generationStatus();
  // A failure carries its message and goes first, because statusWord has no word for it.
  if (status.isFailed()) meta["generationStatus"] = "failed: " + status.message();
  else if (status.kind() != GenerationStatus::Kind::none) meta["generationStatus"] = statusWord(status.kind());
  if (asset.sourceWidth()) meta["width"] = *asset.sourceWidth();
  if (asset.sourceHeight()) meta["height"] = *asset.sourceHeight();
  if (asset.sourceFPS()) meta["fps"] = *asset.sourceFPS();
  if (asset.generationInput() && !asset.generationInput()->prompt.empty())
    meta["prompt"] = cutPrompt(asset.generationInput()->prompt, 100);
  return meta;
}

std::optional<std::pair<double, double>> sourceRange(const Json& args, double duration) {
  const std::optional<double> start = argDouble(args, "startSeconds");
  const std::optional<double> end = argDouble(args, "endSeconds");
  // Kept distinct from a range over the whole file: without a value the transcription gets no
  // window and the answer has no timeRange.
  if (!start && !end) return std::nullopt;
  // Out-of-range ends are clamped, and a missing one defaults to the file's own. For a 30 s file,
  // -5 to 99 becomes 0 to 30, and a start of 12 alone gives 12 to 30.
  const double s = start && *start > 0 ? *start : 0;
  const double e = end ? std::min(*end, duration) : duration;
  // Refuses what is empty or reversed after clamping: a start of 40 in a 30 s file gives 40 to 30
  // and throws, as does an end of 0 or below.
  if (s < e) return std::pair{s, e};
  throw ToolError{"Invalid time range [" + describeDouble(s) + ", " + describeDouble(e) + "] for media of duration " +
                  describeDouble(duration) + "s"};
}

std::optional<Json> imagePropertiesSummary(const std::string& path) {
  const auto opened = images::open(path);
  if (!opened || !opened->canRead()) return std::nullopt;
  QImageReader& reader = *opened;
  Json out = Json::object();
  // This is the size as stored, before any turn. A photo stored as 4032 by 3024 with orientation 6
  // stands upright as 3024 by 4032, so the two fields need to be read together with orientation.
  if (const QSize size = reader.size(); size.isValid()) {
    out["pixelWidth"] = size.width();
    out["pixelHeight"] = size.height();
  }
  // EXIF orientation codes of Qt's transformations.
  static const std::map<int, int> kOrientation{
      {QImageIOHandler::TransformationNone, 1},        {QImageIOHandler::TransformationMirror, 2},
      {QImageIOHandler::TransformationRotate180, 3},   {QImageIOHandler::TransformationFlip, 4},
      {QImageIOHandler::TransformationFlipAndRotate90, 5}, {QImageIOHandler::TransformationRotate90, 6},
      {QImageIOHandler::TransformationMirrorAndRotate90, 7}, {QImageIOHandler::TransformationRotate270, 8}};
  // Code 1 is the normal position and is left out; a missing orientation means no turn is needed.
  if (auto it = kOrientation.find(static_cast<int>(reader.transformation())); it != kOrientation.end() && it->second != 1)
    out["orientation"] = it->second;
  // Asks for the format without decoding the picture. Depth is bits per channel, not per pixel.
  // Formats not listed are reported as 8-bit RGB, and when the reader cannot tell, both fields are
  // left out.
  switch (reader.imageFormat()) {
    case QImage::Format_Grayscale8: out["depth"] = 8; out["colorModel"] = "Gray"; break;
    case QImage::Format_Grayscale16: out["depth"] = 16; out["colorModel"] = "Gray"; break;
    case QImage::Format_RGBX64: case QImage::Format_RGBA64: case QImage::Format_RGBA64_Premultiplied:
      out["depth"] = 16; out["colorModel"] = "RGB"; break;
    case QImage::Format_Invalid: break;
    default: out["depth"] = 8; out["colorModel"] = "RGB"; break;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

QCoro::Task<ToolResult> inspectMedia(QPointer<EditorViewModel> editor, Json args) {
  validateUnknownKeys(args, allowedKeys(), "inspect_media");
  const std::string ref = requireString(args, "mediaRef");
  const MediaAssetRef asset = tools::asset(ref, *editor, "Media asset");
  // Never on this thread, and never waited for past its bound.
  auto touching = async::media_reads::run(
      [path = filename::localPath(asset->url())] { return async::media_reads::touch(path); }, kFirstTouchBound);
  // There are three outcomes: no value when the bound ran out, false when the file could not be
  // opened, true when it can be read. The first two get different errors, since a silent mount
  // says nothing about whether the file exists.
  const std::optional<bool> there = co_await touching;
  if (!editor) throw ToolError{"Editor not available"};
  if (!there)
    throw ToolError{async::media_reads::notAnsweredText(asset->url().fileName().toStdString())};
  // The generation status is used only to explain a file that is not there: failed, still on its
  // way, or simply absent. An asset whose file already opens is read whatever its status, which
  // baseMeta then reports.
  if (!*there) {
    const GenerationStatus& status = asset->generationStatus();
    if (status.isFailed()) throw ToolError{"Asset " + asset->id() + " failed: " + status.message()};
    if (status.kind() != GenerationStatus::Kind::none)
      throw ToolError{"Asset " + asset->id() + " is still " + statusWord(status.kind()) +
                      ". Poll get_media and retry once generationStatus becomes 'none'."};
    throw ToolError{"Media file not on disk: " + asset->url().fileName().toStdString()};
  }
  // Stays empty without a clipId, and the readers then leave out timelineMapping. Only the video
  // and audio readers take it.
  Mapping mapping;
  if (const auto clipId = argString(args, "clipId")) {
    const std::optional<Clip> clip = editor->clipFor(*clipId);
    if (!clip) throw ToolError{"Clip not found: " + *clipId};
    // The clip has to use this very asset, or source times would be mapped through a clip that
    // plays something else.
    if (clip->mediaRef != ref)
      throw ToolError{"Clip " + *clipId + " does not reference mediaRef " + ref + " (it references " + clip->mediaRef +
                      ")"};
    // Holds a copy of the clip and the frame rate of this moment, so edits made while a reader
    // waits do not change the mapping.
    mapping = std::pair{*clip, editor->activeTimeline().fps};
  }
  TranscriptionToolContext context{CloudTranscription::chosenProvider(AccountService::shared()), std::nullopt};
  // The language argument is parsed for the local recogniser only, because transcribe passes no
  // locale to the cloud.
  if (context.provider == TranscriptionProvider::local)
    context.preferredLocale = ToolExecutor::parseLocale(args, "inspect_media");
  // Text and sequences have to be turned away here, since the choice below sends each type it does
  // not name to readLottie.
  if (asset->type() == ClipType::text) throw ToolError{"Text clips are not stored as media assets."};
  if (asset->type() == ClipType::sequence)
    throw ToolError{"Sequences are timelines, not media assets. Use get_timeline."};
  // Only the chosen branch is evaluated, so args is moved at most once. readImage takes no
  // arguments, so a time range or frame count given for an image has no effect.
  auto reading = asset->type() == ClipType::video   ? readVideo(editor, asset, std::move(args), mapping, context)
                 : asset->type() == ClipType::audio ? readAudio(editor, asset, std::move(args), mapping, context)
                 : asset->type() == ClipType::image ? readImage(editor, asset)
                                                    : readLottie(editor, asset, std::move(args));
  ToolResult result = co_await reading;
  co_return result;
}

}  // namespace tremvalo::MediaInspectTool
