#include "core/models/TextStyle.h"
#include "core/models/FileCoding.h"

#include <mutex>
#include <unordered_map>

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace tremvalo {
namespace {

// --- Colours ------------------------------------------------------------------

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<double> hexPair(char hi, char lo) {
  const int h = hexDigit(hi);
  const int l = hexDigit(lo);
  if (h < 0 || l < 0) return std::nullopt;
  return static_cast<double>(h * 16 + l) / 255.0;
}

std::string_view trimmed(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  const size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const size_t last = s.find_last_not_of(kSpace);
  return s.substr(first, last - first + 1);
}

// --- Hashing ------------------------------------------------------------------

void mix(size_t& seed, size_t h) { seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

void mix(size_t& seed, double d) { mix(seed, std::hash<double>{}(d == 0 ? 0.0 : d)); }

void mix(size_t& seed, bool b) { mix(seed, static_cast<size_t>(b)); }

void mix(size_t& seed, const TextStyle::RGBA& c) {
  for (double d : {c.r, c.g, c.b, c.a}) mix(seed, d);
}

void mix(size_t& seed, const TextStyle::Fill& f) {
  mix(seed, f.enabled);
  mix(seed, f.color);
}

// --- Fonts --------------------------------------------------------------------

// Stored names of faces the other platform ships, each with the installed
// face that stands in for it.
struct StandIn {
  std::string_view stored;
  std::string_view installed;
};

constexpr StandIn kStandIns[] = {
    {"Helvetica", "NimbusSans-Regular"},
    {"Helvetica-Bold", "NimbusSans-Bold"},
    {"Helvetica-Oblique", "NimbusSans-Italic"},
    {"Helvetica-BoldOblique", "NimbusSans-BoldItalic"},
    {"HelveticaNeue", "NimbusSans-Regular"},
    {"HelveticaNeue-Bold", "NimbusSans-Bold"},
    {"HelveticaNeue-Italic", "NimbusSans-Italic"},
    {"HelveticaNeue-BoldItalic", "NimbusSans-BoldItalic"},
    {"HelveticaNeue-CondensedBold", "NimbusSansNarrow-Bold"},
    {"HelveticaNeue-CondensedBlack", "NimbusSansNarrow-Bold"},
    {"ArialMT", "NimbusSans-Regular"},
    {"Arial-BoldMT", "NimbusSans-Bold"},
    {"Arial-ItalicMT", "NimbusSans-Italic"},
    {"Arial-BoldItalicMT", "NimbusSans-BoldItalic"},
    {"Arial-Black", "NimbusSans-Bold"},
    {"AvenirNext-Regular", "URWGothic-Book"},
    {"AvenirNext-DemiBold", "URWGothic-Demi"},
    {"AvenirNext-Bold", "URWGothic-Demi"},
    {"AvenirNext-Heavy", "URWGothic-Demi"},
    {"Times-Roman", "NimbusRoman-Regular"},
    {"Times-Bold", "NimbusRoman-Bold"},
    {"Times-Italic", "NimbusRoman-Italic"},
    {"Times-BoldItalic", "NimbusRoman-BoldItalic"},
    {"Courier", "NimbusMonoPS-Regular"},
    {"Courier-Bold", "NimbusMonoPS-Bold"},
    {"Courier-Oblique", "NimbusMonoPS-Italic"},
    {"Courier-BoldOblique", "NimbusMonoPS-BoldItalic"},
};

constexpr std::string_view kSystemFont = "NimbusSans-Regular";

struct FcDeleter {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
  void operator()(FcObjectSet* s) const { FcObjectSetDestroy(s); }
  void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};
template <class T>
using FcPtr = std::unique_ptr<T, FcDeleter>;

std::string stringOf(FcPattern* p, const char* object) {
  FcChar8* s = nullptr;
  if (FcPatternGetString(p, object, 0, &s) != FcResultMatch || !s) return {};
  return reinterpret_cast<const char*>(s);
}

double numberOf(FcPattern* p, const char* object, double fallback) {
  int i = 0;
  if (FcPatternGetInteger(p, object, 0, &i) == FcResultMatch) return i;
  double d = 0;
  if (FcPatternGetDouble(p, object, 0, &d) == FcResultMatch) return d;
  return fallback;
}

// An installed face as fontconfig lists it.
struct ListedFace {
  FontFace face;
  double weight = FC_WEIGHT_REGULAR;
  double width = FC_WIDTH_NORMAL;
};

ListedFace listed(FcPattern* p) {
  ListedFace f;
  f.face.postScriptName = stringOf(p, FC_POSTSCRIPT_NAME);
  f.face.family = stringOf(p, FC_FAMILY);
  f.face.style = stringOf(p, FC_STYLE);
  f.weight = numberOf(p, FC_WEIGHT, FC_WEIGHT_REGULAR);
  f.width = numberOf(p, FC_WIDTH, FC_WIDTH_NORMAL);
  // Demibold and heavier count as bold, oblique as italic.
  f.face.bold = f.weight >= FC_WEIGHT_DEMIBOLD;
  f.face.italic = numberOf(p, FC_SLANT, FC_SLANT_ROMAN) != FC_SLANT_ROMAN;
  return f;
}

// Every installed face whose `object` equals `value`.
std::vector<ListedFace> listFaces(const char* object, const std::string& value) {
  FcPtr<FcPattern> pattern(FcPatternCreate());
  if (!pattern) return {};
  FcPatternAddString(pattern.get(), object, reinterpret_cast<const FcChar8*>(value.c_str()));
  FcPtr<FcObjectSet> objects(FcObjectSetBuild(FC_POSTSCRIPT_NAME, FC_FAMILY, FC_STYLE, FC_WEIGHT,
                                              FC_SLANT, FC_WIDTH, static_cast<char*>(nullptr)));
  if (!objects) return {};
  FcPtr<FcFontSet> set(FcFontList(nullptr, pattern.get(), objects.get()));
  std::vector<ListedFace> out;
  if (!set) return out;
  for (int i = 0; i < set->nfont; ++i) out.push_back(listed(set->fonts[i]));
  return out;
}

std::optional<ListedFace> lookUpInstalledFace(const std::string& postScriptName) {
  // fontconfig matches names ignoring case; stored names are exact.
  for (auto& f : listFaces(FC_POSTSCRIPT_NAME, postScriptName))
    if (f.face.postScriptName == postScriptName) return f;
  return std::nullopt;
}

// Listing fonts is slow (a project may hold thousands of text styles), so
// answers are kept per name; fonts::forgetInstalledFaces() drops them when
// new fonts are registered.
struct FaceCache {
  std::mutex mutex;
  std::unordered_map<std::string, std::optional<ListedFace>> byName;
};
FaceCache& faceCache() {
  static FaceCache cache;
  return cache;
}

std::optional<ListedFace> installedFace(const std::string& postScriptName) {
  if (postScriptName.empty()) return std::nullopt;
  FaceCache& cache = faceCache();
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (auto it = cache.byName.find(postScriptName); it != cache.byName.end()) return it->second;
  }
  auto face = lookUpInstalledFace(postScriptName);
  std::lock_guard<std::mutex> lock(cache.mutex);
  if (cache.byName.size() >= 1024) cache.byName.clear();  // names from files are unbounded
  cache.byName.emplace(postScriptName, face);
  return face;
}

std::string installedName(std::string_view stored) {
  for (const auto& s : kStandIns)
    if (s.stored == stored) return std::string(s.installed);
  return std::string(stored);
}

}  // namespace

// --- Colours ------------------------------------------------------------------

std::optional<TextStyle::RGBA> TextStyle::RGBA::fromHex(std::string_view text) {
  std::string_view s = trimmed(text);
  if (!s.empty() && s.front() == '#') s.remove_prefix(1);
  std::string digits;
  if (s.size() == 3) {
    for (char c : s) digits.append(2, c);
  } else if (s.size() == 6 || s.size() == 8) {
    digits = s;
  } else {
    return std::nullopt;
  }
  double parts[4] = {1, 1, 1, 1};
  for (size_t i = 0; i * 2 < digits.size(); ++i) {
    auto v = hexPair(digits[i * 2], digits[i * 2 + 1]);
    if (!v) return std::nullopt;
    parts[i] = *v;
  }
  return RGBA{parts[0], parts[1], parts[2], parts[3]};
}

std::string_view toString(TextStyle::Alignment a) {
  switch (a) {
    case TextStyle::Alignment::left: return "left";
    case TextStyle::Alignment::center: return "center";
    case TextStyle::Alignment::right: return "right";
  }
  return "center";
}

std::optional<TextStyle::Alignment> textAlignmentFromString(std::string_view s) {
  for (auto a : kAllTextAlignments)
    if (toString(a) == s) return a;
  return std::nullopt;
}

size_t hashValue(const TextStyle& s) {
  size_t seed = std::hash<std::string>{}(s.fontName);
  mix(seed, s.fontSize);
  mix(seed, s.fontScale);
  mix(seed, s.isBold);
  mix(seed, s.isItalic);
  mix(seed, s.color);
  mix(seed, std::hash<std::string_view>{}(toString(s.alignment)));
  mix(seed, s.shadow.enabled);
  mix(seed, s.shadow.color);
  for (double d : {s.shadow.offsetX, s.shadow.offsetY, s.shadow.blur}) mix(seed, d);
  mix(seed, s.background);
  mix(seed, s.border);
  return seed;
}

// --- JSON ---------------------------------------------------------------------

Json toJson(const TextStyle::RGBA& c) {
  Json j = Json::object();
  j["r"] = c.r;
  j["g"] = c.g;
  j["b"] = c.b;
  j["a"] = c.a;
  return j;
}

Json toJson(const TextStyle::Shadow& s) {
  Json j = Json::object();
  j["enabled"] = s.enabled;
  j["color"] = toJson(s.color);
  j["offsetX"] = s.offsetX;
  j["offsetY"] = s.offsetY;
  j["blur"] = s.blur;
  return j;
}

Json toJson(const TextStyle::Fill& f) {
  Json j = Json::object();
  j["enabled"] = f.enabled;
  j["color"] = toJson(f.color);
  return j;
}

Json toJson(const TextStyle& s) {
  Json j = Json::object();
  j["fontName"] = s.fontName;
  j["fontSize"] = s.fontSize;
  j["fontScale"] = s.fontScale;
  j["isBold"] = s.isBold;
  j["isItalic"] = s.isItalic;
  j["color"] = toJson(s.color);
  j["alignment"] = std::string(toString(s.alignment));
  j["shadow"] = toJson(s.shadow);
  j["background"] = toJson(s.background);
  j["border"] = toJson(s.border);
  return j;
}

namespace decoding {
json::Decoded<TextStyle::RGBA> decodeRGBA(json::View j) {
  using json::Field;
  json::ObjectReader r(j);
  TextStyle::RGBA c;
  if (auto v = r.read<double>("r", Field::required)) c.r = *v;
  if (auto v = r.read<double>("g", Field::required)) c.g = *v;
  if (auto v = r.read<double>("b", Field::required)) c.b = *v;
  if (auto v = r.read<double>("a", Field::required)) c.a = *v;
  return r.finish(std::move(c));
}
}  // namespace decoding

json::Decoded<TextStyle::RGBA> decodeRGBA(const Json& j) {
  return decoding::decodeRGBA(j);
}

namespace decoding {
json::Decoded<TextStyle::Shadow> decodeTextShadow(json::View j) {
  using json::Field;
  json::ObjectReader r(j);
  TextStyle::Shadow s;
  if (auto v = r.read<bool>("enabled", Field::required)) s.enabled = *v;
  if (auto v = r.record("color", &decodeRGBA, Field::required)) s.color = *v;
  if (auto v = r.read<double>("offsetX", Field::required)) s.offsetX = *v;
  if (auto v = r.read<double>("offsetY", Field::required)) s.offsetY = *v;
  if (auto v = r.read<double>("blur", Field::required)) s.blur = *v;
  return r.finish(std::move(s));
}
}  // namespace decoding

json::Decoded<TextStyle::Shadow> decodeTextShadow(const Json& j) {
  return decoding::decodeTextShadow(j);
}

namespace decoding {
json::Decoded<TextStyle::Fill> decodeTextFill(json::View j) {
  using json::Field;
  json::ObjectReader r(j);
  TextStyle::Fill f;
  if (auto v = r.read<bool>("enabled", Field::required)) f.enabled = *v;
  if (auto v = r.record("color", &decodeRGBA, Field::required)) f.color = *v;
  return r.finish(std::move(f));
}
}  // namespace decoding

json::Decoded<TextStyle::Fill> decodeTextFill(const Json& j) {
  return decoding::decodeTextFill(j);
}

namespace decoding {
json::Decoded<TextStyle> decodeTextStyle(json::View j) {
  json::ObjectReader r(j);
  TextStyle s;
  auto take = [](auto& field, auto&& read) {
    if (read) field = std::move(*read);
  };
  take(s.fontName, r.read<std::string>("fontName"));
  take(s.fontSize, r.read<double>("fontSize"));
  take(s.fontScale, r.read<double>("fontScale"));
  const auto bold = r.read<bool>("isBold");
  const auto italic = r.read<bool>("isItalic");
  if (!bold || !italic) {
    // Traits default to those of the named face; none for an unknown name.
    const auto face = fonts::resolve(s.fontName);
    s.isBold = bold.value_or(face && face->bold);
    s.isItalic = italic.value_or(face && face->italic);
  } else {
    s.isBold = *bold;
    s.isItalic = *italic;
  }
  take(s.color, r.record("color", &decodeRGBA));
  take(s.alignment, r.readEnum("alignment", &textAlignmentFromString));
  take(s.shadow, r.record("shadow", &decodeTextShadow));
  take(s.background, r.record("background", &decodeTextFill));
  take(s.border, r.record("border", &decodeTextFill));
  return r.finish(std::move(s));
}
}  // namespace decoding

json::Decoded<TextStyle> decodeTextStyle(const Json& j) {
  return decoding::decodeTextStyle(j);
}

// --- Fonts --------------------------------------------------------------------

namespace fonts {

void forgetInstalledFaces() {
  FaceCache& cache = faceCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  cache.byName.clear();
}

std::optional<FontFace> resolve(std::string_view postScriptName) {
  if (auto f = installedFace(installedName(postScriptName))) return f->face;
  return std::nullopt;
}

FontFace systemFont() {
  if (auto f = resolve(kSystemFont)) return *f;
  return FontFace{"", "sans-serif", "Regular", false, false};
}

FontFace withTraits(const FontFace& face, bool bold, bool italic) {
  if (face.bold == bold && face.italic == italic) return face;
  const auto self = installedFace(face.postScriptName);
  const double width = self ? self->width : FC_WIDTH_NORMAL;
  const double weight = self ? self->weight : FC_WEIGHT_REGULAR;
  // Keeping the weight when the bold trait stays; else the plain weight of
  // the wanted trait.
  const double wantedWeight =
      face.bold == bold ? weight : (bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  std::optional<ListedFace> best;
  auto score = [&](const ListedFace& f) {
    return std::make_pair(std::abs(f.width - width), std::abs(f.weight - wantedWeight));
  };
  for (auto& f : listFaces(FC_FAMILY, face.family)) {
    if (f.face.bold != bold || f.face.italic != italic || f.face.postScriptName.empty()) continue;
    if (!best || score(f) < score(*best) ||
        (score(f) == score(*best) && f.face.postScriptName < best->face.postScriptName))
      best = f;
  }
  return best ? best->face : face;
}

}  // namespace fonts

}  // namespace tremvalo
