#include "engine/compositing/LottieMovie.h"

#include <archive.h>
#include <archive_entry.h>
#include <rlottie.h>
#include <unistd.h>

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QImageReader>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string_view>

#include "core/platform/base/Checked.h"
#include "core/platform/base/FileOps.h"
#include "core/platform/base/OpenBeneath.h"
#include "core/platform/json/Json.h"
#include "core/platform/json/JsonReader.h"
#include "core/platform/media/ImageFormat.h"
#include "engine/compositing/MovieWriter.h"
#include "engine/compositing/StillImageMovie.h"

namespace tremvalo {
namespace {

using LottieVideoGenerator::Metadata;

constexpr int64_t kMaxFileBytes = int64_t{256} << 20;
constexpr size_t kSniffBytes = 262144;
// Copies nested repeaters may make of one shape. Real animations repeat a
// shape tens or hundreds of times; the renderer builds each copy up front
// at about a kilobyte.
constexpr int64_t kMaxRepeatedCopies = 10000;
// Layers an animation may have once its precomps are expanded: a precomp
// layer stands for every layer of the composition it names, and the
// renderer builds each of them, some kilobytes apiece, for every use. Real
// animations have tens to a few thousand.
constexpr int64_t kMaxExpandedLayers = 10000;

LottieVideoError errorOf(LottieVideoError::Code code, std::string message = {}) {
  return LottieVideoError{code, 0, std::move(message)};
}

std::string lowerExtension(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

using Archive = std::unique_ptr<archive, int (*)(archive*)>;

Archive openZip(const std::string& bytes) {
  Archive a(archive_read_new(), archive_read_free);
  archive_read_support_format_zip(a.get());
  if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) return Archive(nullptr, archive_read_free);
  return a;
}

// The entry's bytes, when it is within the file limit and reads whole.
std::optional<std::string> entryData(archive* a, archive_entry* entry) {
  const la_int64_t size = archive_entry_size(entry);
  if (size < 0 || size > kMaxFileBytes) return std::nullopt;
  std::string data(static_cast<size_t>(size), '\0');
  if (archive_read_data(a, data.data(), data.size()) != size) return std::nullopt;
  return data;
}

// More entries than a zip holds without its 64-bit extension: no
// animation package needs them, and each opening of the archive reads its
// whole directory.
constexpr uint64_t kMaxArchiveEntries = 65535;
// Candidates whose headers promise a readable animation and whose data
// still does not read: a few are tried, never thousands.
constexpr size_t kMaxAnimationReads = 4;

uint64_t littleEndian(std::string_view bytes, size_t at, size_t width) {
  uint64_t v = 0;
  for (size_t i = width; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// The entry count the archive's end record declares (its 64-bit record's
// when it has one); none without an end record.
std::optional<uint64_t> zipEntryCount(std::string_view bytes) {
  constexpr size_t kEndRecord = 22, kMaxComment = 65535;
  if (bytes.size() < kEndRecord) return std::nullopt;
  const size_t lowest = bytes.size() > kEndRecord + kMaxComment ? bytes.size() - kEndRecord - kMaxComment : 0;
  for (size_t at = bytes.size() - kEndRecord + 1; at-- > lowest;) {
    if (littleEndian(bytes, at, 4) != 0x06054b50) continue;
    uint64_t count = littleEndian(bytes, at + 10, 2);
    if (count == 0xFFFF && at >= 20 && littleEndian(bytes, at - 20, 4) == 0x07064b50) {
      const uint64_t record = littleEndian(bytes, at - 20 + 8, 8);
      if (bytes.size() >= 56 && record <= bytes.size() - 56 && littleEndian(bytes, record, 4) == 0x06064b50)
        count = littleEndian(bytes, record + 32, 8);
    }
    return count;
  }
  return std::nullopt;
}

// The package's default animation: the first one its manifest lists, else
// the first JSON file under animations/. The archive's entries are listed
// once, and one whose header says it cannot be read whole is passed over
// there; only the manifest and the animation chosen are ever held (an
// archive may unpack to far more than it weighs).
Expected<std::string, LottieVideoError> dotLottieAnimation(const std::string& bytes) {
  if (zipEntryCount(bytes).value_or(0) > kMaxArchiveEntries)
    return unexpected(errorOf(LottieVideoError::Code::invalidAnimation));
  std::map<std::string, size_t> animations;  // path -> position in the archive
  std::optional<std::string> listed;
  {
    Archive a = openZip(bytes);
    if (!a) return unexpected(errorOf(LottieVideoError::Code::invalidAnimation));
    archive_entry* entry = nullptr;
    for (size_t index = 0; index < kMaxArchiveEntries && archive_read_next_header(a.get(), &entry) == ARCHIVE_OK;
         ++index) {
      const char* name = archive_entry_pathname(entry);
      if (!name) continue;
      const std::string path = name;
      if (path.rfind("animations/", 0) == 0 && path.size() > 5 && path.compare(path.size() - 5, 5, ".json") == 0) {
        const la_int64_t size = archive_entry_size(entry);
        const bool readable = archive_entry_size_is_set(entry) && !archive_entry_is_encrypted(entry);
        if (readable && size >= 0 && size <= kMaxFileBytes) animations.emplace(path, index);
      } else if (path == "manifest.json" && !listed) {
        const std::optional<std::string> data = entryData(a.get(), entry);
        if (!data) continue;
        const Json j = Json::parse(*data, nullptr, false);
        if (j.is_object() && j.contains("animations") && j["animations"].is_array() && !j["animations"].empty() &&
            j["animations"][0].is_object() && j["animations"][0].contains("id") && j["animations"][0]["id"].is_string())
          listed = "animations/" + j["animations"][0]["id"].get<std::string>() + ".json";
      }
    }
  }
  std::vector<size_t> wanted;
  const auto first = listed ? animations.find(*listed) : animations.end();
  if (first != animations.end()) wanted.push_back(first->second);
  for (auto it = animations.begin(); it != animations.end() && wanted.size() < kMaxAnimationReads; ++it)
    if (it != first) wanted.push_back(it->second);
  // In order of preference: the first one that reads whole is the answer.
  // Entries are read in archive order only, so each try walks to its own.
  for (const size_t position : wanted) {
    Archive a = openZip(bytes);
    if (!a) break;
    archive_entry* entry = nullptr;
    for (size_t index = 0; index <= position && archive_read_next_header(a.get(), &entry) == ARCHIVE_OK; ++index) {
      if (index != position) continue;
      if (std::optional<std::string> data = entryData(a.get(), entry)) return std::move(*data);
    }
  }
  return unexpected(errorOf(LottieVideoError::Code::invalidAnimation));
}

struct LoadedAnimation {
  std::unique_ptr<rlottie::Animation> animation;
  Metadata meta;
};

std::optional<double> number(const Json& j, const char* key) {
  if (!j.contains(key) || !j[key].is_number()) return std::nullopt;
  const double v = j[key].get<double>();
  return std::isfinite(v) ? std::optional(v) : std::nullopt;
}

Expected<Metadata, LottieVideoError> metadataOf(const Json& j) {
  if (!j.is_object()) return unexpected(errorOf(LottieVideoError::Code::invalidAnimation));
  const auto ip = number(j, "ip"), op = number(j, "op"), fr = number(j, "fr");
  const auto w = number(j, "w"), h = number(j, "h");
  if (!ip || !op || !fr || !w || !h)
    return unexpected(errorOf(LottieVideoError::Code::invalidAnimation));
  Metadata meta;
  meta.size = {*w, *h};
  meta.frameRate = *fr;
  const auto frames = checked::roundToInt<int64_t>(*op - *ip);
  if (!frames) return unexpected(errorOf(LottieVideoError::Code::invalidAnimation));
  meta.frameCount = std::max<int64_t>(1, *frames);
  // A declared rate of 0 would make the length infinite; the frames are
  // then spaced one second apart, and the length follows that spacing.
  meta.duration = (*op - *ip) / (*fr > 0 ? *fr : 1.0);
  return meta;
}

LottieVideoError beyondBound(std::string what) {
  return errorOf(LottieVideoError::Code::beyondBound, std::move(what));
}

// The copies a repeater's "c" asks for at its largest: a fixed value, or
// the largest a keyframe starts or ends at (the renderer builds that many
// up front).
double repeaterCopies(const Json& c) {
  double most = 1;
  const auto take = [&most](const Json& v) {
    if (v.is_number()) most = std::max(most, v.get<double>());
    else if (v.is_array())
      for (const Json& e : v)
        if (e.is_number()) most = std::max(most, e.get<double>());
  };
  if (!c.is_object() || !c.contains("k")) {
    take(c);
    return most;
  }
  const Json& k = c["k"];
  if (k.is_array() && !k.empty() && k[0].is_object()) {
    for (const Json& frame : k)
      if (frame.is_object())
        for (const char* key : {"s", "e"})
          if (frame.contains(key)) take(frame[key]);
  } else {
    take(k);
  }
  return most;
}

// The most copies nested repeaters make of anything: a repeater copies what
// comes before it in its list, its group included in an outer repeater's
// copies, so the counts multiply down the tree. Nesting is already within
// the reader's depth bound here.
double mostRepeatedCopies(const Json& j, double outer = 1) {
  double most = outer;
  if (j.is_array()) {
    double here = outer;
    for (const Json& e : j)
      if (e.is_object() && e.contains("ty") && e["ty"] == "rp" && e.contains("c")) here *= repeaterCopies(e["c"]);
    most = here;
    for (const Json& e : j) most = std::max(most, mostRepeatedCopies(e, here));
  } else if (j.is_object()) {
    for (const auto& [key, value] : j.items()) most = std::max(most, mostRepeatedCopies(value, outer));
  }
  return most;
}

// The layers the renderer builds: each layer once, and a precomp layer
// ("ty" 0) the layers of the composition its "refId" names too, so the
// counts multiply down the references. Counted once per composition;
// stops as soon as the bound is passed, and a composition that reaches
// itself, or references nested past the reader's depth bound, is refused.
class LayerCount {
 public:
  explicit LayerCount(const Json& j) {
    if (!j.contains("assets") || !j["assets"].is_array()) return;
    for (const Json& asset : j["assets"])
      if (asset.is_object() && asset.contains("id") && asset["id"].is_string() && asset.contains("layers") &&
          asset["layers"].is_array())
        compositions_[asset["id"].get<std::string>()] = &asset["layers"];
  }

  std::optional<LottieVideoError> refusal(const Json& j) {
    if (!j.contains("layers") || !j["layers"].is_array()) return std::nullopt;
    const double total = layersIn(j["layers"], 0);
    if (problem_) return problem_;
    if (total > kMaxExpandedLayers)
      return beyondBound("its precomps expand to more than " + std::to_string(kMaxExpandedLayers) + " layers");
    return std::nullopt;
  }

 private:
  double layersIn(const Json& layers, int depth) {
    double total = 0;
    for (const Json& layer : layers) {
      if (problem_ || total > kMaxExpandedLayers) break;
      total += 1;
      if (!layer.is_object() || !layer.contains("ty") || !layer["ty"].is_number() || layer["ty"] != 0 ||
          !layer.contains("refId") || !layer["refId"].is_string())
        continue;
      total += layersOf(layer["refId"].get<std::string>(), depth + 1);
    }
    return total;
  }

  double layersOf(const std::string& id, int depth) {
    const auto composition = compositions_.find(id);
    if (composition == compositions_.end()) return 0;
    if (const auto known = counted_.find(id); known != counted_.end()) return known->second;
    if (depth > json::kMaxNesting) {
      problem_ = beyondBound("its precomps are nested deeper than " + std::to_string(json::kMaxNesting) + " levels");
      return 0;
    }
    if (!visiting_.insert(id).second) {
      problem_ = beyondBound("its precomp " + id.substr(0, 64) + " contains itself");
      return 0;
    }
    const double n = layersIn(*composition->second, depth);
    visiting_.erase(id);
    counted_[id] = n;
    return n;
  }

  std::map<std::string, const Json*> compositions_;
  std::map<std::string, double> counted_;
  std::set<std::string> visiting_;
  std::optional<LottieVideoError> problem_;
};

// Every picture the animation may decode, within the image limit the
// program holds Qt's readers to: the renderer's own decoder knows none.
int64_t pictureLimitPixels() { return int64_t{QImageReader::allocationLimit()} * (int64_t{1} << 20) / 4; }

// The bytes an image asset names: its data: address decoded, or the file
// it names inside the folder, opened once beneath it (no link out, no
// /proc link).
std::optional<QByteArray> assetBytes(const Json& asset, const std::string& folder) {
  const std::string p = asset["p"].get<std::string>();
  if (p.rfind("data:", 0) == 0) {
    // The renderer decodes what follows the comma as base64, whatever the
    // address says before it.
    const size_t comma = p.find(',');
    if (comma == std::string::npos) return std::nullopt;
    return QByteArray::fromBase64(QByteArray::fromRawData(p.data() + comma + 1, static_cast<qsizetype>(p.size() - comma - 1)));
  }
  const std::string u = asset.contains("u") && asset["u"].is_string() ? asset["u"].get<std::string>() : "";
  const std::string opened = folder + u + p, prefix = folder + "/";  // joined as the renderer joins them
  if (opened.rfind(prefix, 0) != 0) return std::nullopt;
  const auto file = files::openBeneath(folder, std::string_view(opened).substr(prefix.size()));
  if (!file) return std::nullopt;
  QFile in;
  if (!in.open(file->fd(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle) || in.size() > kMaxFileBytes)
    return std::nullopt;
  return in.readAll();
}

// The animation as the renderer is given it, or why it is refused.
//
// The renderer decodes its pictures and builds its repeaters' copies and
// nested groups with no limit of its own: a small file can ask for
// gigabytes or overflow its stack. So the text is read with the JSON
// reader's depth bound, repeaters may make at most kMaxRepeatedCopies
// copies of anything, precomps may expand to at most kMaxExpandedLayers
// layers, and all pictures together stay within the image
// limit, both as their assets declare and as their headers say they
// decode.
//
// Each picture the renderer would read by path is read here once and
// handed to it embedded, so that it opens no file of its own: one from
// outside the folder, through a link, in a format the program does not
// read or whose size its header does not tell is left out (drawn as
// nothing). The renderer joins the folder with an asset's "u" and "p" as
// written, so "/../../Pictures/" would otherwise reach any picture of the
// user's.
Expected<std::string, LottieVideoError> forRenderer(Json& j, const std::string& folder) {
  if (const double copies = mostRepeatedCopies(j); copies > kMaxRepeatedCopies)
    return unexpected(beyondBound("its repeaters make more than " + std::to_string(kMaxRepeatedCopies) +
                                  " copies of one shape"));
  if (auto refused = LayerCount(j).refusal(j)) return unexpected(*refused);
  if (!j.contains("assets") || !j["assets"].is_array()) return j.dump();
  const int64_t limit = pictureLimitPixels();
  const auto pastLimit = [limit] {
    return beyondBound("its pictures hold more than the " + std::to_string(limit) + " pixels a picture may have");
  };
  double declared = 0, decoded = 0;
  for (Json& asset : j["assets"]) {
    if (!asset.is_object() || !asset.contains("p") || !asset["p"].is_string()) continue;
    if (const auto w = number(asset, "w"), h = number(asset, "h"); w && h && *w > 0 && *h > 0) declared += *w * *h;
    if (declared > static_cast<double>(limit)) return unexpected(pastLimit());
    std::optional<QByteArray> bytes = asset["p"].get<std::string>().empty() ? std::nullopt : assetBytes(asset, folder);
    QSize size;
    if (bytes) {
      QBuffer buffer(&*bytes);
      buffer.open(QIODevice::ReadOnly);
      if (const auto reader = images::open(&buffer)) size = reader->size();
    }
    asset["u"] = "";
    if (!size.isValid() || size.isEmpty()) {
      asset["p"] = "";
      continue;
    }
    decoded += static_cast<double>(size.width()) * size.height();
    if (decoded > static_cast<double>(limit)) return unexpected(pastLimit());
    asset["e"] = 1;
    asset["p"] = "data:image/" + images::formatOf(*bytes).toStdString() + ";base64," + bytes->toBase64().toStdString();
  }
  return j.dump();
}

Expected<LoadedAnimation, LottieVideoError> loadAnimation(const std::string& path) {
  // Opened once (a package's animation beneath the package).
  auto bytes = files::readNamed(path, kMaxFileBytes);
  if (!bytes) return unexpected(errorOf(LottieVideoError::Code::readFailed, bytes.error().message));
  std::string text = std::move(*bytes);
  if (lowerExtension(path) == ".lottie") {
    auto inner = dotLottieAnimation(text);
    if (!inner) return unexpected(inner.error());
    text = std::move(*inner);
  }
  if (!json::nestingWithinLimit(text))
    return unexpected(beyondBound("it is nested deeper than " + std::to_string(json::kMaxNesting) + " levels"));
  auto j = json::parse(text);
  if (!j) return unexpected(errorOf(LottieVideoError::Code::invalidAnimation));
  text.clear();
  text.shrink_to_fit();
  auto meta = metadataOf(*j);
  if (!meta) return unexpected(meta.error());
  const std::string folder = std::filesystem::path(path).parent_path().string();
  auto given = forRenderer(*j, folder);
  if (!given) return unexpected(given.error());
  auto animation = rlottie::Animation::loadFromData(std::move(*given), path, folder, false);
  if (!animation) return unexpected(errorOf(LottieVideoError::Code::invalidAnimation));
  return LoadedAnimation{std::move(animation), *meta};
}

// Frame `index` (from the in point) stretched over the whole picture.
void drawFrame(rlottie::Animation& animation, int64_t index, QImage& picture) {
  picture.fill(Qt::transparent);
  rlottie::Surface surface(
      reinterpret_cast<uint32_t*>(picture.bits()), static_cast<size_t>(picture.width()),
      static_cast<size_t>(picture.height()), static_cast<size_t>(picture.bytesPerLine()));
  animation.renderSync(static_cast<size_t>(std::max<int64_t>(index, 0)), surface, false);
}

QImage newPicture(SizeF size) {
  QImage picture(static_cast<int>(size.width), static_cast<int>(size.height),
                 QImage::Format_ARGB32_Premultiplied);
  picture.setColorSpace(QColorSpace::SRgb);
  return picture;
}

constexpr int32_t kMovieTimescale = 600;

MediaTime frameTime(int64_t index, double spacing) {
  return MediaTime::fromSeconds(static_cast<double>(index) / spacing, kMovieTimescale);
}

// The frames a movie holds: those that start within the still movies'
// length. An animation declaring more would take unbounded time and memory
// for frames no clip could reach.
int64_t framesWithinMovie(const Metadata& meta, double spacing) {
  const double limit = std::ceil(ImageVideoGenerator::kMovieSeconds * spacing);
  return limit < static_cast<double>(meta.frameCount) ? static_cast<int64_t>(limit) : meta.frameCount;
}

// The first frame after `index` that lands on a later tick than `time`:
// above 600 frames per second neighbouring frames share a tick, and only
// the first of them could ever be shown.
int64_t nextShownFrame(int64_t index, const MediaTime& time, double spacing, int64_t end) {
  int64_t next = index + 1;
  if (spacing > kMovieTimescale) {
    const double jump = std::floor((static_cast<double>(time.value()) + 0.5) * spacing / kMovieTimescale);
    if (jump > static_cast<double>(next)) next = jump < static_cast<double>(end) ? static_cast<int64_t>(jump) : end;
    while (next < end && !(time < frameTime(next, spacing))) ++next;
  }
  return next;
}

LottieVideoError cancelledError() { return errorOf(LottieVideoError::Code::cancelled); }

Expected<void, LottieVideoError> writeVideo(rlottie::Animation& animation, const Metadata& meta,
                                            SizeF size, const std::string& target,
                                            const CancellationToken& cancellation) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(target).parent_path(), ec);
  TemporaryFileGuard temporary(temporaryMoviePath(target));
  MovieWriterSettings settings;
  settings.codec = MovieWriterSettings::Codec::prores4444;
  settings.width = static_cast<int>(size.width);
  settings.height = static_cast<int>(size.height);
  settings.color = ColorTags{ColorPrimaries::bt709, TransferCharacteristic::srgb,
                             MatrixCoefficients::bt709, ColorRange::limited};
  auto writer = MovieWriter::create(temporary.path(), settings);
  if (!writer)
    return unexpected(errorOf(LottieVideoError::Code::writerError, writer.error().message));
  QImage picture = newPicture(size);
  if (picture.isNull())
    return unexpected(errorOf(LottieVideoError::Code::pixelBufferCreationFailed));

  const auto append = [&](int64_t index, const MediaTime& time) -> Expected<void, LottieVideoError> {
    if (cancellation.isCancelled()) return unexpected(cancelledError());
    drawFrame(animation, index, picture);
    if (!(*writer)->append(picture.constBits(), picture.bytesPerLine(), time))
      return unexpected(LottieVideoError{LottieVideoError::Code::appendFailed, index, {}});
    return Ok{};
  };

  // Every frame once, from the in point.
  const double spacing = std::max(meta.frameRate, 1.0);
  const int64_t shown = framesWithinMovie(meta, spacing);
  MediaTime last = MediaTime::invalid();
  int64_t lastIndex = 0;
  for (int64_t i = 0; i < shown; i = nextShownFrame(i, last, spacing, shown)) {
    const MediaTime time = frameTime(i, spacing);
    if (auto appended = append(i, time); !appended) return appended;
    last = time;
    lastIndex = i;
  }
  // The last frame again, so that a clip longer than the animation keeps
  // showing it; a cut animation holds the last frame it shows.
  const bool cut = shown < meta.frameCount;
  const MediaTime hold = MediaTime::fromSeconds(
      cut ? ImageVideoGenerator::kMovieSeconds : std::max(meta.duration + 1, ImageVideoGenerator::kMovieSeconds),
      kMovieTimescale);
  if (last < hold) {
    const int64_t index = cut ? lastIndex : meta.frameCount - 1;
    if (auto appended = append(index, hold); !appended) return appended;
    last = hold;
  }
  const MediaTime end = last + MediaTime::fromSeconds(1.0 / spacing, kMovieTimescale);
  if (auto done = (*writer)->finish(end); !done)
    return unexpected(errorOf(LottieVideoError::Code::writerError, done.error().message));
  if (auto placed = placeMovie(temporary.path(), target); !placed)
    return unexpected(errorOf(LottieVideoError::Code::writerError, placed.error().message));
  return Ok{};
}

// Allocation failures (an animation asking for more than the machine has)
// end the call with an error like any other.
template <typename Body>
auto withoutThrowing(Body body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return unexpected(errorOf(LottieVideoError::Code::outOfMemory));
  }
}

// The metadata's size scaled down to maxDimension on its longer side, then
// made encoder-friendly.
SizeF displaySizeFor(const Metadata& meta, double maxDimension) {
  SizeF s = meta.size;
  const double longer = std::max(s.width, s.height);
  if (longer > maxDimension && longer > 0) {
    const double k = maxDimension / longer;
    s = {s.width * k, s.height * k};
  }
  return LottieVideoGenerator::clampedForEncoder(s);
}

std::string sizeText(SizeF s) {
  return std::to_string(static_cast<int64_t>(s.width)) + "x" +
         std::to_string(static_cast<int64_t>(s.height));
}

}  // namespace

std::string LottieVideoError::localizedDescription() const {
  switch (code) {
    case Code::appendFailed:
      return "could not append lottie frame " + std::to_string(frame);
    case Code::invalidAnimation:
      return "could not read a Lottie animation from the file";
    case Code::writeFailed:
      return "could not write lottie video";
    case Code::pixelBufferCreationFailed:
      return "could not create pixel buffer";
    case Code::outOfMemory:
      return "not enough memory to render the animation";
    case Code::cancelled:
      return "cancelled";
    case Code::beyondBound:
      return "the Lottie animation is refused: " + message;
    case Code::readFailed:
    case Code::writerError:
      return message;
  }
  return message;
}

ErrorInfo LottieVideoError::errorInfo() const {
  ErrorInfo info;
  info.domain = "TremvaloStudio.LottieVideoError";
  info.code = static_cast<long>(code);
  info.description = localizedDescription();
  return info;
}

namespace LottieVideoGenerator {

DiskCache cache() { return DiskCache::named("LottieVideos"); }

SizeF clampedForEncoder(SizeF size) { return ImageVideoGenerator::clampedForEncoder(size); }

Expected<std::string, LottieVideoError> lottieVideo(const std::string& path,
                                                    const std::string& mediaRef, SizeF size,
                                                    const CancellationToken& cancellation) {
  const SizeF clamped = clampedForEncoder(size);
  const std::string name =
      mediaRef + "_" + DiskCache::sizeMtimeTag(path) + "_" + sizeText(clamped) + ".mov";
  auto target = cache().filePath(name);
  if (!target)
    return unexpected(
        errorOf(LottieVideoError::Code::writerError, "not a valid cache file name: " + name));
  if (files::isRegularFile(*target)) return *target;
  return withoutThrowing([&]() -> Expected<std::string, LottieVideoError> {
    auto loaded = loadAnimation(path);
    if (!loaded) return unexpected(loaded.error());
    auto written = withoutThrowing(
        [&] { return writeVideo(*loaded->animation, loaded->meta, clamped, *target, cancellation); });
    if (!written) {
      if (written.error().code != LottieVideoError::Code::cancelled)
        Log::preview().error("lottieVideo failed file=" + std::filesystem::path(path).filename().string() +
                             " size=" + sizeText(clamped) + ": " + written.error().localizedDescription());
      return unexpected(written.error());
    }
    return *target;
  });
}

bool isLottie(const std::string& path, const std::string& named) {
  // Opened once, never waiting on a FIFO (a package's file beneath it).
  const auto file = files::openNamed(path);
  if (!file) return false;
  std::string head(kSniffBytes, '\0');
  const ssize_t got = ::pread(file->fd(), head.data(), head.size(), 0);
  head.resize(static_cast<size_t>(std::max<ssize_t>(got, 0)));
  if (lowerExtension(named.empty() ? path : named) == ".lottie")
    return head.size() >= 4 && head[0] == 0x50 && head[1] == 0x4B && head[2] == 0x03 && head[3] == 0x04;
  const size_t first = head.find_first_not_of(" \t\n\r");
  if (first == std::string::npos || head[first] != '{') return false;
  // Invalid UTF-8 would only ever replace bytes outside the ASCII keys
  // searched for, so the raw bytes are searched directly.
  for (const char* key : {"layers", "v", "w", "h", "op"}) {
    const std::regex quoted(std::string("\"") + key + "\"\\s*:");
    if (!std::regex_search(head, quoted)) return false;
  }
  return true;
}

Expected<Inspection, LottieVideoError> inspect(const std::string& path, double maxThumbnail) {
  return withoutThrowing([&]() -> Expected<Inspection, LottieVideoError> {
    auto loaded = loadAnimation(path);
    if (!loaded) return unexpected(loaded.error());
    Inspection out;
    out.meta = loaded->meta;
    QImage picture = newPicture(displaySizeFor(loaded->meta, maxThumbnail));
    if (!picture.isNull()) {
      drawFrame(*loaded->animation, 0, picture);
      out.thumbnail = std::move(picture);
    }
    return out;
  });
}

Expected<Samples, LottieVideoError> sampleFrames(const std::string& path, int64_t count,
                                                 double maxDimension) {
  return withoutThrowing([&]() -> Expected<Samples, LottieVideoError> {
    auto loaded = loadAnimation(path);
    if (!loaded) return unexpected(loaded.error());
    Samples out;
    out.meta = loaded->meta;
    const SizeF size = displaySizeFor(loaded->meta, maxDimension);
    const int64_t n = std::min(count, loaded->meta.frameCount);
    const int64_t samples = n < 2 ? 1 : n;
    for (int64_t k = 0; k < samples; ++k) {
      const int64_t index =
          n < 2 ? 0
                : checked::roundClamped<int64_t>(static_cast<double>(k) / static_cast<double>(n - 1) *
                                                 static_cast<double>(loaded->meta.frameCount - 1));
      QImage picture = newPicture(size);
      if (picture.isNull()) continue;
      drawFrame(*loaded->animation, index, picture);
      out.frames.push_back({index, std::move(picture)});
    }
    return out;
  });
}

}  // namespace LottieVideoGenerator
}  // namespace tremvalo
