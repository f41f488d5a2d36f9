// detect_sensitive_regions: on-screen text and faces of one video or image
// clip, sampled evenly across a window of the timeline, reported as tight
// boxes, padded blur boxes and timeline frame spans that set_blur_regions
// takes unchanged. Reads only.
//
// Frames in and out are timeline frames; sample times are source seconds:
//   source time of position p = (speed × (p − clipStart) + trimStart) / fps
// A text of a sensitive kind (a card number, a password line …) leaves
// this tool masked: the result goes to the model and into chat files.
#include <algorithm>
#include <memory>

#include <QFileInfo>
#include <QImage>

#include "core/models/MediaAsset.h"
#include "core/platform/async/Async.h"
#include "core/platform/base/Checked.h"
#include "core/platform/base/FileOps.h"
#include "core/platform/base/OpenBeneath.h"
#include "core/platform/base/QtFileName.h"
#include "core/platform/json/JsonWriter.h"
#include "core/platform/media/ImageFormat.h"
#include "services/agent/tools/LookScanTools.h"
#include "services/agent/tools/ToolArgs.h"

namespace tremvalo::LookScanTools {

namespace S = SensitiveRegionScanner;

namespace {

constexpr size_t kTextCap = 200;
constexpr int64_t kMaxImageBytes = int64_t(512) << 20;
constexpr const char* kPath = "detect_sensitive_regions";

const ArgType& inputType() {
  static const ArgType t{"DetectInput",
                         {{"clipId", ArgKind::string, true},
                          {"startFrame", ArgKind::integer},
                          {"endFrame", ArgKind::integer},
                          {"targets", ArgKind::array, false, nullptr, ArgKind::string},
                          {"query", ArgKind::array, false, nullptr, ArgKind::string},
                          {"maxSamples", ArgKind::integer},
                          {"minConfidence", ArgKind::number}}};
  return t;
}

const Json* present(const Json& args, const char* key) {
  auto it = args.find(key);
  return it == args.end() || it->is_null() ? nullptr : &*it;
}

// Spaces (every Unicode space separator) and tabs off both ends; line
// breaks stay.
std::string trimBlanks(const std::string& term) {
  const QString s = QString::fromStdString(term);
  auto blank = [](QChar c) { return c == '\t' || c.category() == QChar::Separator_Space; };
  qsizetype a = 0, b = s.size();
  while (a < b && blank(s[a])) ++a;
  while (b > a && blank(s[b - 1])) --b;
  return s.mid(a, b - a).toStdString();
}

size_t characters(const std::string& s) { return static_cast<size_t>(QString::fromStdString(s).toUcs4().size()); }

// The first image of a regular file of bounded size.
std::optional<QImage> stillImage(const std::string& path) {
  auto bytes = files::readNamed(path, kMaxImageBytes);
  if (!bytes) return std::nullopt;
  QImage image = images::decode(QByteArray::fromRawData(bytes->data(), static_cast<qsizetype>(bytes->size())));
  if (image.isNull()) return std::nullopt;
  return image;
}

std::string fileName(const QUrl& url) {
  return QFileInfo(url.isLocalFile() ? url.toLocalFile() : url.path()).fileName().toStdString();
}

}  // namespace

int64_t ScanFrames::frameOf(double seconds) const {
  const auto f = checked::roundToInt<int64_t>((seconds * fps - double(trimStart)) / speed);
  const auto frame = f ? checked::add(clipStart, *f) : std::nullopt;
  if (!frame) throw ToolError{"Frame values must lie within the timeline's frame range."};
  return *frame;
}

std::array<int64_t, 2> ScanFrames::span(double a, double b) const {
  const int64_t start = a <= first + 0.000001 ? scanStart : std::max(scanStart, checked::subSat(frameOf(a), half));
  const int64_t end = b >= last - 0.000001 ? scanEnd : std::min(scanEnd, checked::addSat(frameOf(b), half));
  return {start, end};
}

Json rectJSON(const RegionRect& r) {
  auto round4 = [](double v) { return std::round(v * 10000.0) / 10000.0; };
  return Json{{"x", round4(r.x)}, {"y", round4(r.y)}, {"w", round4(r.w)}, {"h", round4(r.h)}};
}

namespace {

Json keyframes(const std::vector<S::Sighting>& samples, size_t cap, double factor, const ScanFrames& frames) {
  Json out = Json::array();
  for (const S::Sighting& s : downsample(samples, cap))
    out.push_back(Json{{"frame", frames.frameOf(s.time)}, {"rect", rectJSON(S::padded(s.rect, factor))}});
  return out;
}

}  // namespace

Json textEntries(const std::vector<S::RawText>& raw, const ScanFrames& frames, size_t& total) {
  std::vector<S::TextCluster> clusters = S::clusterTexts(raw);
  std::stable_sort(clusters.begin(), clusters.end(), [](const S::TextCluster& a, const S::TextCluster& b) {
    return a.rect.y != b.rect.y ? a.rect.y < b.rect.y : a.rect.x < b.rect.x;
  });
  total = clusters.size();
  if (clusters.size() > kTextCap) clusters.resize(kTextCap);
  Json out = Json::array();
  for (const S::TextCluster& c : clusters) {
    const auto [start, end] = frames.span(c.firstTime, c.lastTime);
    Json entry{{"text", c.text},
               {"rect", rectJSON(c.rect)},
               {"blurRect", rectJSON(S::padded(c.rect, 0.35))},
               {"startFrame", start},
               {"endFrame", end}};
    if (c.query) {
      entry["hint"] = "query_match";
    } else if (auto kind = S::hint(c.text)) {
      entry["hint"] = *kind;
      entry["text"] = S::masked(c.text, *kind);
    }
    if (c.moving) {
      entry["moving"] = true;
      entry["keyframes"] = keyframes(c.samples, 8, 0.35, frames);
    }
    out.push_back(std::move(entry));
  }
  return out;
}

Json faceEntries(const std::vector<S::FaceSample>& samples, const ScanFrames& frames) {
  const double maxGap = 2.5 * std::max(0.2, frames.speed * frames.step / frames.fps);
  Json out = Json::array();
  for (const S::FaceTrack& t : S::trackFaces(samples, maxGap)) {
    const auto [start, end] = frames.span(t.firstTime, t.lastTime);
    Json entry{{"rect", rectJSON(t.rect)},
               {"blurRect", rectJSON(S::padded(t.rect, 0.2))},
               {"startFrame", start},
               {"endFrame", end}};
    if (t.samples.size() >= 2) entry["keyframes"] = keyframes(t.samples, 12, 0.2, frames);
    out.push_back(std::move(entry));
  }
  return out;
}

QCoro::Task<ToolResult> detectSensitiveRegions(QPointer<EditorViewModel> editor, Json args) {
  decodeToolArgs(args, inputType(), kPath);
  const std::string clipId = args.at("clipId").get<std::string>();
  const std::optional<Clip> found = editor->clipFor(clipId);
  if (!found) throw ToolError{"Clip not found: " + clipId};
  const Clip clip = *found;
  if (clip.mediaType != ClipType::video && clip.mediaType != ClipType::image)
    throw ToolError{"Clip " + clipId + " is a " + std::string(toString(clip.mediaType)) +
                    " clip; the scanner reads video/image source media."};
  MediaAssetRef asset;
  for (const MediaAssetRef& a : editor->mediaAssets())
    if (a && a->id() == clip.mediaRef) {
      asset = a;
      break;
    }
  if (!asset)
    throw ToolError{"Source media for clip " + clipId +
                    " is not in the library (nested/generated clips can't be scanned)."};

  bool wantText = true, wantFaces = true;
  if (const Json* targets = present(args, "targets")) {
    wantText = wantFaces = false;
    for (const Json& t : *targets) {
      wantText = wantText || t == "text";
      wantFaces = wantFaces || t == "faces";
    }
    if (!wantText && !wantFaces) throw ToolError{"targets must include \"text\" and/or \"faces\"."};
  }
  std::vector<std::string> query;
  if (const Json* terms = present(args, "query"))
    for (const Json& t : *terms)
      if (std::string term = trimBlanks(t.get<std::string>()); characters(term) >= 2) query.push_back(term);
  if (query.size() > 12) throw ToolError{"query accepts at most 12 terms."};

  ScanFrames frames;
  frames.clipStart = clip.startFrame;
  const int64_t clipEnd = checked::addSat(clip.startFrame, clip.durationFrames);
  frames.scanStart = clip.startFrame;
  frames.scanEnd = clipEnd;
  if (auto s = argInt(args, "startFrame")) frames.scanStart = std::max(clip.startFrame, *s);
  if (auto e = argInt(args, "endFrame")) frames.scanEnd = std::min(*e, clipEnd);
  if (frames.scanStart >= frames.scanEnd)
    throw ToolError{"Empty scan range: clip spans frames [" + std::to_string(clip.startFrame) + ", " +
                    std::to_string(clipEnd) + ")."};
  const bool still = clip.mediaType == ClipType::image || asset->type() == ClipType::image;
  int64_t count = 1;
  if (!still) count = std::clamp<int64_t>(argInt(args, "maxSamples").value_or(9), 1, 24);
  double minConfidence = 0.3;
  if (auto c = argDouble(args, "minConfidence")) minConfidence = std::clamp(*c, 0.0, 1.0);

  const Timeline& timeline = editor->activeTimeline();
  frames.fps = std::max<double>(static_cast<double>(timeline.fps), 1.0);
  frames.speed = clip.speed > 0.0001 ? clip.speed : 0.0001;
  frames.trimStart = clip.trimStartFrame;
  const double span = static_cast<double>(checked::subSat(frames.scanEnd, frames.scanStart));
  frames.step = span / static_cast<double>(count);
  std::vector<double> times;
  for (int64_t j = 0; j < count; ++j) {
    const double p = static_cast<double>(frames.scanStart) + frames.step * (static_cast<double>(j) + 0.5);
    times.push_back((frames.speed * (p - static_cast<double>(clip.startFrame)) + static_cast<double>(clip.trimStartFrame)) /
                    frames.fps);
  }
  const std::string path = filename::localPath(asset->url());

  S::ScanOutput scan;
  if (still) {
    const auto image = asset->url().isLocalFile() ? stillImage(path) : std::nullopt;
    if (!image) throw ToolError{"Can't read image source: " + fileName(asset->url())};
    scan.sampleTimes = {times[0]};
    if (wantText)
      for (const S::TextFinding& f : S::recognizeText(*image, minConfidence, query))
        scan.rawTexts.push_back({times[0], f.rect, f.text, f.query});
    if (wantFaces) scan.faceSamples.push_back({times[0], S::detectFaces(*image)});
  } else {
    // A closed session stops the scan at the next frame.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    const auto watch = QObject::connect(editor.data(), &QObject::destroyed, [stop] { stop->store(true); });
    const bool readable = asset->url().isLocalFile() && files::isRegularFile(path);
    auto work = async::runDetached([=]() -> S::ScanOutput {
      if (!readable) return {};
      return S::scanVideo(path, times, wantText, wantFaces, minConfidence, query, stop.get());
    });
    scan = co_await work;
    if (!editor) throw ToolError{"Editor not available"};
    QObject::disconnect(watch);
    if (scan.sampleTimes.empty())
      throw ToolError{"Couldn't extract frames from " + fileName(asset->url()) + " — media offline or unreadable."};
  }

  frames.first = *std::min_element(scan.sampleTimes.begin(), scan.sampleTimes.end());
  frames.last = *std::max_element(scan.sampleTimes.begin(), scan.sampleTimes.end());
  frames.half = checked::roundClamped<int64_t>(frames.step * 0.5);

  Json out{{"clipId", clip.id},
           {"scannedFrames", Json::array({frames.scanStart, frames.scanEnd})},
           {"samples", scan.sampleTimes.size()}};
  size_t total = 0;
  if (wantText) out["texts"] = textEntries(scan.rawTexts, frames, total);
  if (wantFaces) out["faces"] = faceEntries(scan.faceSamples, frames);
  const int64_t resolution = std::max<int64_t>(1, static_cast<int64_t>(span / static_cast<double>(count)));
  Json notes = Json::array({"Sampled " + std::to_string(scan.sampleTimes.size()) + " frame(s); frame spans have ~" +
                                std::to_string(resolution) + " frame resolution — verify edges with inspect_timeline.",
                            "rect = tight box; blurRect = padded box ready to pass as set_blur_regions rect."});
  if (total > kTextCap)
    notes.push_back("Text list truncated to " + std::to_string(kTextCap) + " of " + std::to_string(total) +
                    " items — narrow the frame range to see the rest.");
  out["notes"] = std::move(notes);
  auto text = json::write(out, {.pretty = false, .sortedKeys = true, .escapeSlashes = false});
  co_return ToolResult::text(text ? *text : "{}");
}

}  // namespace tremvalo::LookScanTools
