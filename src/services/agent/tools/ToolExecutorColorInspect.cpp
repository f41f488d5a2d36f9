// inspect_color: the colour scopes of one frame, a clip as graded (its
// crop, then its enabled effects; no transform, opacity or other layers)
// or a media asset raw, optionally against a raw reference with the gap
// and hints that name the grading knobs. Reads only.
//
// Frames are decoded on a worker; crop, effects and measurement run in the
// working format, so what is measured is what the compositor draws.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <QByteArray>
#include <QColorSpace>
#include <QImage>
#include <QImageReader>

#include "core/models/MediaAsset.h"
#include "core/models/MediaResolver.h"
#include "core/platform/async/Async.h"
#include "core/platform/base/CNumbers.h"
#include "core/platform/base/Checked.h"
#include "core/platform/base/OpenBeneath.h"
#include "core/platform/base/QtFileName.h"
#include "core/platform/json/JsonWriter.h"
#include "core/platform/media/FrameGrabber.h"
#include "core/platform/media/ImageEncoder.h"
#include "core/platform/media/ImageFormat.h"
#include "engine/compositing/FrameRows.h"
#include "engine/compositing/FrameStore.h"
#include "engine/compositing/WorkingImage.h"
#include "engine/compositing/kernels/ColorScopes.h"
#include "engine/compositing/kernels/EffectCatalog.h"
#include "services/agent/tools/ToolArgs.h"
#include "services/agent/tools/ToolExecutor.h"
#include "services/agent/tools/ToolMedia.h"
#include "session/editor/MediaFileLook.h"

namespace tremvalo {

namespace {

constexpr int kGridEdge = 256;
// 512 MiB, the most that is read for a still image.
constexpr int64_t kMaxImageBytes = int64_t(512) << 20;

// No field is marked as required, because either clipId or mediaRef will do; inspectColor checks
// that itself.
const ArgType& inputType() {
  static const ArgType t{"InspectColorInput",
                         {{"clipId", ArgKind::string},
                          {"mediaRef", ArgKind::string},
                          {"atFrame", ArgKind::integer},
                          {"reference", ArgKind::string}}};
  return t;
}

// A null or a value of another type counts as not given.
std::optional<std::string> stringField(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A float as the readout writes it: "%.3f" of the value, as a number.
Json decimal3(float value) {
  // JSON has no way to write NaN or infinity, so they become null.
  if (!std::isfinite(value)) return nullptr;
  return cRoundedAsPrinted(static_cast<double>(value), 3);
}

template <size_t N>
Json decimals(const std::array<float, N>& values) {
  Json out = Json::array();
  for (float v : values) out.push_back(decimal3(v));
  return out;
}

Scopes::Triple minus(const Scopes::Triple& a, const Scopes::Triple& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

// The picture of an image file as stored (no colour management), or one
// decoded frame of a video within 1 s of the time, upright and full size.
// Blocks: call on a worker. Only a regular file of bounded size is read.
std::optional<QImage> frameImage(const std::string& path, ClipType type, double seconds) {
  if (type == ClipType::image) {
    auto bytes = files::readNamed(path, kMaxImageBytes);
    if (!bytes) return std::nullopt;
    // The byte array only borrows the buffer, so the bytes must stay alive until decode has
    // returned.
    QImage image = images::decode(QByteArray::fromRawData(bytes->data(), static_cast<qsizetype>(bytes->size())));
    if (image.isNull()) return std::nullopt;
    // Removes the embedded colour space tag without converting any pixel, so the stored values are
    // the ones measured.
    image.setColorSpace(QColorSpace());
    return image;
  }
  // A time before the start is moved to 0.
  auto grabbed = FrameGrabber::grab(path, std::max(seconds, 0.0), 1.0, 0);
  if (!grabbed) return std::nullopt;
  return *grabbed;
}

// Insets in fractions of the frame; the kept part is at least one pixel.
QImage cropping(const QImage& image, const Crop& crop) {
  if (crop.left == 0 && crop.top == 0 && crop.right == 0 && crop.bottom == 0) return image;
  const double w = image.width(), h = image.height();
  if (!(w > 0 && h > 0)) return image;
  // Insets that meet or overlap would leave a size of zero or less. With left 0.6 and right 0.5 on
  // a width of 100, the kept share is held at 0 and the width at 1 pixel.
  const double keptW = std::max(std::max(1 - crop.left - crop.right, 0.0) * w, 1.0);
  const double keptH = std::max(std::max(1 - crop.top - crop.bottom, 0.0) * h, 1.0);
  const QRect rect(static_cast<int>(std::floor(crop.left * w)), static_cast<int>(std::floor(crop.top * h)),
                   static_cast<int>(std::round(keptW)), static_cast<int>(std::round(keptH)));
  return image.copy(rect.intersected(image.rect()));
}

// Goes through premultiplied ARGB32, whose bytes lie in memory as blue, green, red, alpha on a
// little-endian machine, the layout the loader takes. The bytes per line are passed along because
// a QImage row may be longer than its pixels.
WorkingImage working(const QImage& image) {
  const QImage premultiplied = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  WorkingImage out(premultiplied.width(), premultiplied.height());
  loadPremultipliedBgra8(premultiplied.constBits(), premultiplied.bytesPerLine(), premultiplied.width(),
                         premultiplied.height(), 0, 0, out);
  return out;
}

// The way back from the working format to 8 bits per channel, for the picture that goes into the
// reply.
QImage qimage(const WorkingImage& picture) {
  QImage out(picture.width(), picture.height(), QImage::Format_RGBA8888);
  for (int y = 0; y < picture.height(); ++y) storeRow(picture.row(y), out.scanLine(y), picture.width(), PixelFormat::rgba8);
  return out;
}

// The picture shown and the numbers measured from it. Without scopes the frame was decoded but not
// measured, which measured keeps apart from a failed decode, where it returns nothing at all.
struct Measured {
  QImage image;
  std::optional<Scopes> scopes;  // none when the picture could not be measured
};

// Decodes, crops, applies the effects and measures off the main thread.
QCoro::Task<std::optional<Measured>> measured(std::string path, ClipType type, double seconds,
                                              std::optional<Crop> crop, std::vector<Effect> effects, int64_t offset) {
  // Captures by value, so the worker has its own copies of the path, crop and effects and never
  // reaches into the editor or the clip.
  auto work = async::runDetached([=]() -> std::optional<Measured> {
    auto frame = frameImage(path, type, seconds);
    if (!frame) return std::nullopt;
    QImage cut = crop ? cropping(*frame, *crop) : *frame;
    WorkingImage picture = working(cut);
    // Changes the picture in place, so it must come before the measurement. The offset is counted
    // from the start of the clip.
    if (!effects.empty()) applyEffects(picture, effects, offset);
    auto scopes = ColorScopes::measure(picture, kGridEdge);
    // Without effects the cropped frame is returned as it is, which saves a conversion back from
    // the working format.
    return Measured{effects.empty() ? cut : qimage(picture), scopes};
  });
  co_return co_await work;
}

// The file a media ref names, looked at first on the media reads with
// their bound, never on this thread: none when nothing stands there; a
// file that does not answer is refused in the reads' own words.
QCoro::Task<std::optional<std::string>> pathOf(QPointer<EditorViewModel> editor, std::string id) {
  // The editor may be closed while the look is under way, so the pointer is tested before the wait
  // and again after it.
  if (!editor) co_return std::nullopt;
  std::vector<std::string> refs{std::move(id)};
  MediaFileLook look = co_await lookAtMediaFiles(*editor, std::move(refs));
  // Checked ahead of the empty result, so that a file which didn't answer is not reported as
  // missing.
  if (auto words = look.notAnswered()) throw ToolError{*words};
  if (!editor) throw ToolError{"Editor not available"};
  if (look.paths.empty()) co_return std::nullopt;
  // Only one id was asked for, so the first entry is its path.
  co_return std::move(look.paths.begin()->second);
}

// An asset measured raw at its middle.
QCoro::Task<Measured> rawAsset(QPointer<EditorViewModel> editor, std::string id, std::string label) {
  // Dereferences the editor at once, so the caller must pass one that is still alive. The label
  // opens the messages about a wrong asset type.
  const MediaAssetRef asset = tools::asset(id, *editor, label);
  if (asset->type() != ClipType::video && asset->type() != ClipType::image)
    throw ToolError{label + " " + id + " is a " + std::string(toString(asset->type())) +
                    " asset; inspect_color needs a video or image asset."};
  auto looking = pathOf(editor, id);
  const auto path = co_await looking;
  if (!path) throw ToolError{"Could not resolve a URL for " + id + "."};
  // Half the duration picks the middle of a video; for an image frameImage ignores the time. No
  // crop and no effects are passed, which is what makes the result raw.
  auto measuring = measured(*path, asset->type(), asset->duration() * 0.5, std::nullopt, {}, 0);
  auto result = co_await measuring;
  if (!editor) throw ToolError{"Editor not available"};
  // Refuses a result without scopes, so callers can read the scopes of the returned value without
  // testing them.
  if (!result || !result->scopes) throw ToolError{"Could not measure " + id + "."};
  co_return std::move(*result);
}

// The picture is an extra: if it is empty or can't be encoded it is left out, and the call still
// returns its numbers.
void appendImage(ToolResult& result, const QImage& image) {
  if (image.isNull()) return;
  // JPEG holds no alpha, so the picture is first reduced to plain RGB.
  const auto jpeg = ImageEncoder::encodeJPEG(image.convertToFormat(QImage::Format_RGB888), 0.8);
  if (!jpeg) return;
  result.content.push_back(ToolResult::Block::makeImage(
      QByteArray::fromRawData(jpeg->data(), static_cast<qsizetype>(jpeg->size())).toBase64().toStdString(),
      "image/jpeg"));
}

}  // namespace

// Lays the scopes out as the JSON of the reply. Clipping and colourfulness are fractions and are
// shown as percentages, so 0.025 becomes 2.5; the other values keep their scale.
Json ToolExecutor::colorReadout(const Scopes& s) {
  return Json{{"luma",
               Json{{"black", decimal3(s.lumaBlack)},
                    {"white", decimal3(s.lumaWhite)},
                    {"mean", decimal3(s.lumaMean)},
                    {"clipLowPct", decimal3(s.clipLow * 100.0f)},
                    {"clipHighPct", decimal3(s.clipHigh * 100.0f)},
                    {"histogram16", decimals(s.lumaHistogram)}}},
              {"meanRGB", decimals(s.meanRGB)},
              {"blackRGB", decimals(s.blackRGB)},
              {"whiteRGB", decimals(s.whiteRGB)},
              {"zones", Json{{"shadows", decimals(s.shadowRGB)}, {"mids", decimals(s.midRGB)}, {"highs", decimals(s.highRGB)}}},
              {"saturation", decimal3(s.saturationMean)},
              {"balance", Json{{"warmCool", decimal3(s.warmCoolBias)}, {"greenMagenta", decimal3(s.greenMagentaBias)}}},
              {"hueHistogram12", decimals(s.hueHistogram)},
              {"colorfulPct", decimal3(s.colorfulPct * 100.0f)}};
}

// Differences are current minus reference, so a positive number means the subject has more. The
// hints point the other way, since they say how to bring the subject back to the reference.
Json ToolExecutor::colorGap(const Scopes& current, const Scopes& reference) {
  const float black = current.lumaBlack - reference.lumaBlack;
  const float warm = current.warmCoolBias - reference.warmCoolBias;
  const float green = current.greenMagentaBias - reference.greenMagentaBias;
  const float saturation = current.saturationMean - reference.saturationMean;
  Json hints = Json::array();
  // Small gaps give no hint. The test uses the unrounded difference: a black level 0.05 above the
  // reference gives the hint to lower it, while 0.02 gives none.
  if (std::abs(black) > 0.03f)
    hints.push_back(black > 0 ? "blacks higher than ref → lower 'blacks' / deepen shadows"
                              : "blacks lower than ref → raise 'blacks'");
  if (std::abs(warm) > 0.03f)
    hints.push_back(warm > 0 ? "warmer than ref → cooler 'temperature'" : "cooler than ref → warmer 'temperature'");
  // The green and magenta balance has a lower threshold than the others, 0.02 instead of 0.03.
  if (std::abs(green) > 0.02f)
    hints.push_back(green > 0 ? "greener than ref → 'tint' toward magenta"
                              : "more magenta than ref → 'tint' toward green");
  if (std::abs(saturation) > 0.03f)
    hints.push_back(saturation > 0 ? "more saturated than ref → lower 'saturation'"
                                   : "less saturated than ref → raise 'saturation'");
  return Json{{"lumaBlack", decimal3(black)},
              {"lumaWhite", decimal3(current.lumaWhite - reference.lumaWhite)},
              {"lumaMean", decimal3(current.lumaMean - reference.lumaMean)},
              {"warmCool", decimal3(warm)},
              {"greenMagenta", decimal3(green)},
              {"saturation", decimal3(saturation)},
              {"shadowsRGB", decimals(minus(current.shadowRGB, reference.shadowRGB))},
              {"midsRGB", decimals(minus(current.midRGB, reference.midRGB))},
              {"highsRGB", decimals(minus(current.highRGB, reference.highRGB))},
              {"hints", std::move(hints)}};
}

// Measures the subject, then the reference if one is named, and returns the pictures followed by
// the readout as text. When both clipId and mediaRef are given, clipId wins.
QCoro::Task<ToolResult> ToolExecutor::inspectColor(QPointer<EditorViewModel> editor, Json args) {
  decodeToolArgs(args, inputType(), "inspect_color");
  const auto clipId = stringField(args, "clipId");
  const auto mediaRef = stringField(args, "mediaRef");
  const auto reference = stringField(args, "reference");
  if (!clipId && !mediaRef)
    throw ToolError{"Provide either clipId (measures the graded clip) or mediaRef (measures the raw asset)."};

  Measured subject;
  std::string key;
  if (clipId) {
    key = "clip";
    // This is a copy of the clip, so it stays valid across the waits below even if the timeline
    // changes meanwhile.
    const std::optional<Clip> found = editor->clipFor(*clipId);
    if (!found) throw ToolError{"Clip not found: " + *clipId};
    const Clip& clip = *found;
    if (clip.mediaType != ClipType::video && clip.mediaType != ClipType::image)
      throw ToolError{"Clip " + *clipId + " is a " + std::string(toString(clip.mediaType)) +
                      " clip; inspect_color needs a video or image clip."};
    tools::asset(clip.mediaRef, *editor, "Clip source");
    auto looking = pathOf(editor, clip.mediaRef);
    const auto path = co_await looking;
    if (!path) throw ToolError{"Could not resolve a source URL for clip " + *clipId + "."};
    const int64_t d = clip.durationFrames;
    const double speed = clip.speed;
    // Without atFrame the middle is measured. A clip of 100 frames at speed 2, trimmed by 10, uses
    // 200 source frames, so the offset is 50 and the source frame is 10 + 100 = 110.
    int64_t offset = d / 2;
    double sourceFrame = static_cast<double>(clip.trimStartFrame) + std::round(speed * static_cast<double>(d)) / 2.0;
    if (auto atFrame = argInt(args, "atFrame")) {
      // atFrame is a position on the timeline and is held inside the clip. If the clip above
      // starts at 200, frame 230 gives offset 30 and source frame 10 + 60 = 70, and frame 900
      // gives the last offset, 99. The outer max comes last so that a clip without frames gives 0
      // and not -1.
      offset = std::max<int64_t>(std::min(checked::subSat(*atFrame, clip.startFrame), d - 1), 0);
      sourceFrame = static_cast<double>(clip.trimStartFrame) + speed * static_cast<double>(offset);
    }
    // The lower bound of 1 prevents a division by zero.
    const double seconds = sourceFrame / static_cast<double>(std::max<int64_t>(editor->activeTimeline().fps, 1));
    // An animated crop is sampled at the measured frame, so the cut matches what is seen there.
    const Crop crop = clip.cropTrack ? clip.cropTrack->sample(offset, clip.crop) : clip.crop;
    std::vector<Effect> effects;
    // Disabled effects don't show in the picture, so they must not enter the measurement.
    for (const Effect& e : clip.effects.value_or(std::vector<Effect>{}))
      if (e.enabled) effects.push_back(e);
    auto measuring = measured(*path, clip.mediaType, seconds, crop, effects, offset);
    auto result = co_await measuring;
    // The worker may have run for a while, and the editor can be gone by now.
    if (!editor) throw ToolError{"Editor not available"};
    if (!result) throw ToolError{"Could not decode a frame for clip " + *clipId + "."};
    if (!result->scopes) throw ToolError{"Could not measure the clip frame."};
    subject = std::move(*result);
  } else {
    key = "media";
    auto reading = rawAsset(editor, *mediaRef, "Медіа");
    subject = co_await reading;
  }

  ToolResult out;
  // The subject's picture comes first and the reference's second, with the text at the end, so a
  // reader can tell the two pictures apart by their order.
  appendImage(out, subject.image);
  Json readout{{key, colorReadout(*subject.scopes)}};
  if (reference) {
    // The reference is measured without crop or effects even when the subject is a graded clip, so
    // the gap compares the grade with the untouched asset.
    auto reading = rawAsset(editor, *reference, "Reference");
    const Measured ref = co_await reading;
    appendImage(out, ref.image);
    readout["reference"] = colorReadout(*ref.scopes);
    readout["gap"] = colorGap(*subject.scopes, *ref.scopes);
  }
  // Sorted keys keep the order of the readout the same from call to call.
  auto text = json::write(readout, {.pretty = false, .sortedKeys = true, .escapeSlashes = false});
  if (!text) throw ToolError{"Failed to encode scopes."};
  out.content.push_back(ToolResult::Block::makeText(*text));
  co_return out;
}

}  // namespace tremvalo
