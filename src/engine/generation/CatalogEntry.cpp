#include "engine/generation/CatalogEntry.h"

#include "core/platform/json/JsonReader.h"

namespace tremvalo {
namespace {

using Error = CatalogDecodeError;

// Reads one object's keys in the caller's order; the first failure sticks
// and every later read yields none.
class Reader {
 public:
  explicit Reader(const Json& j, std::string prefix = {}) : j_(j), prefix_(std::move(prefix)) {
    if (!j_.is_object()) fail("", "Expected an object");
  }

  bool failed() const { return error_.has_value(); }
  const Error& error() const { return *error_; }
  void fail(const std::string& key, std::string message) {
    if (!error_) error_ = Error{prefix_ + key, std::move(message)};
  }
  void adopt(const Error& nested) {
    if (!error_) error_ = nested;
  }

  // Present and not null.
  const Json* given(const std::string& key) const {
    if (failed() || !j_.is_object()) return nullptr;
    auto it = j_.find(key);
    if (it == j_.end() || it->is_null()) return nullptr;
    return &*it;
  }

  const Json* require(const std::string& key) {
    if (failed()) return nullptr;
    const Json* v = given(key);
    if (!v) fail(key, j_.contains(key) ? "Expected a value but found null" : "Key not found");
    return v;
  }

  template <class T, class F>
  std::optional<T> one(const std::string& key, bool required, F&& read, const char* expected) {
    const Json* v = required ? require(key) : given(key);
    if (!v) return std::nullopt;
    std::optional<T> r = read(*v);
    if (!r) fail(key, std::string("Expected ") + expected);
    return r;
  }

  std::optional<std::string> string(const std::string& key, bool required = true) {
    return one<std::string>(key, required, json::asString, "a string");
  }
  std::optional<double> number(const std::string& key, bool required = true) {
    return one<double>(key, required, json::asDouble, "a number");
  }
  std::optional<int64_t> integer(const std::string& key, bool required = true) {
    return one<int64_t>(key, required, json::asInt64, "a whole number");
  }
  std::optional<bool> flag(const std::string& key, bool required = true) {
    return one<bool>(key, required, json::asBool, "a boolean");
  }

  template <class T>
  std::optional<std::vector<T>> list(const std::string& key, bool required, std::optional<T> (*read)(json::View),
                                     const char* expected) {
    const Json* v = required ? require(key) : given(key);
    if (!v) return std::nullopt;
    if (!v->is_array()) {
      fail(key, "Expected an array");
      return std::nullopt;
    }
    std::vector<T> out;
    for (size_t i = 0; i < v->size(); ++i) {
      std::optional<T> e = read((*v)[i]);
      if (!e) {
        fail(key + "[" + std::to_string(i) + "]", std::string("Expected ") + expected);
        return std::nullopt;
      }
      out.push_back(std::move(*e));
    }
    return out;
  }
  std::optional<std::vector<std::string>> strings(const std::string& key, bool required = true) {
    return list<std::string>(key, required, json::asString, "a string");
  }
  std::optional<std::vector<int64_t>> integers(const std::string& key, bool required = true) {
    return list<int64_t>(key, required, json::asInt64, "a whole number");
  }

  std::optional<CatalogEntry::PriceTable> prices(const std::string& key) {
    const Json* v = given(key);
    if (!v) return std::nullopt;
    if (!v->is_object()) {
      fail(key, "Expected an object");
      return std::nullopt;
    }
    CatalogEntry::PriceTable out;
    for (auto it = v->begin(); it != v->end(); ++it) {
      std::optional<double> d = json::asDouble(it.value());
      if (!d) {
        fail(key + "." + it.key(), "Expected a number");
        return std::nullopt;
      }
      out[it.key()] = *d;
    }
    return out;
  }

  const std::string& prefix() const { return prefix_; }

 private:
  const Json& j_;
  std::string prefix_;
  std::optional<Error> error_;
};

template <class T>
Expected<T, Error> finish(Reader& r, T value) {
  if (r.failed()) return unexpected(r.error());
  return value;
}

Expected<VideoCaps, Error> readVideoCaps(const Json& j, const std::string& at) {
  Reader r(j, at);
  VideoCaps c;
  c.durations = r.integers("durations").value_or(std::vector<int64_t>{});
  c.resolutions = r.strings("resolutions", false);
  c.aspectRatios = r.strings("aspectRatios").value_or(std::vector<std::string>{});
  c.supportsFirstFrame = r.flag("supportsFirstFrame").value_or(false);
  c.supportsLastFrame = r.flag("supportsLastFrame").value_or(false);
  c.maxReferenceImages = r.integer("maxReferenceImages").value_or(0);
  c.maxReferenceVideos = r.integer("maxReferenceVideos").value_or(0);
  c.maxReferenceAudios = r.integer("maxReferenceAudios").value_or(0);
  c.maxTotalReferences = r.integer("maxTotalReferences", false);
  c.maxCombinedVideoRefSeconds = r.number("maxCombinedVideoRefSeconds", false);
  c.maxCombinedAudioRefSeconds = r.number("maxCombinedAudioRefSeconds", false);
  c.framesAndReferencesExclusive = r.flag("framesAndReferencesExclusive").value_or(false);
  c.referenceTagNoun = r.string("referenceTagNoun").value_or("");
  c.requiresSourceVideo = r.flag("requiresSourceVideo").value_or(false);
  c.requiresReferenceImage = r.flag("requiresReferenceImage").value_or(false);
  return finish(r, std::move(c));
}

Expected<ImageCaps, Error> readImageCaps(const Json& j, const std::string& at) {
  Reader r(j, at);
  ImageCaps c;
  c.resolutions = r.strings("resolutions", false);
  c.aspectRatios = r.strings("aspectRatios").value_or(std::vector<std::string>{});
  c.qualities = r.strings("qualities", false);
  c.supportsImageReference = r.flag("supportsImageReference").value_or(false);
  c.maxImages = r.integer("maxImages").value_or(1);
  return finish(r, std::move(c));
}

Expected<AudioCaps, Error> readAudioCaps(const Json& j, const std::string& at) {
  Reader r(j, at);
  AudioCaps c;
  c.category = r.string("category").value_or("");
  c.voices = r.strings("voices", false);
  c.defaultVoice = r.string("defaultVoice", false);
  c.supportsLyrics = r.flag("supportsLyrics").value_or(false);
  c.supportsInstrumental = r.flag("supportsInstrumental").value_or(false);
  c.supportsStyleInstructions = r.flag("supportsStyleInstructions").value_or(false);
  c.durations = r.integers("durations", false);
  c.minPromptLength = r.integer("minPromptLength").value_or(0);
  c.inputs = r.strings("inputs", false);
  c.promptLabel = r.string("promptLabel", false);
  c.minSeconds = r.integer("minSeconds", false);
  c.maxSeconds = r.integer("maxSeconds", false);
  return finish(r, std::move(c));
}

Expected<UpscaleCaps, Error> readUpscaleCaps(const Json& j, const std::string& at) {
  Reader r(j, at);
  UpscaleCaps c;
  c.speed = r.string("speed").value_or("");
  c.p75DurationSeconds = r.integer("p75DurationSeconds").value_or(0);
  c.supportedTypes = r.strings("supportedTypes").value_or(std::vector<std::string>{});
  return finish(r, std::move(c));
}

Expected<CatalogEntry::AudioPricing, Error> readPricing(const Json& j, const std::string& at) {
  Reader r(j, at);
  using Mode = CatalogEntry::AudioPricing::Mode;
  CatalogEntry::AudioPricing p;
  const std::optional<std::string> mode = r.string("mode");
  if (r.failed()) return unexpected(r.error());
  if (*mode == "perThousandChars" || *mode == "perSecond") {
    p.mode = *mode == "perSecond" ? Mode::perSecond : Mode::perThousandChars;
    p.amount = r.number("rate").value_or(0);
  } else if (*mode == "flat") {
    p.mode = Mode::flat;
    p.amount = r.number("price").value_or(0);
  } else {
    r.fail("mode", "Unknown audio pricing mode");
  }
  return finish(r, p);
}

template <class T>
void into(Reader& r, std::optional<CatalogEntry::UICapabilities>& out, Expected<T, Error> caps) {
  if (!caps) return r.adopt(caps.error());
  out = std::move(*caps);
}

}  // namespace

std::string_view toString(CatalogEntry::Kind kind) {
  switch (kind) {
    case CatalogEntry::Kind::video: return "video";
    case CatalogEntry::Kind::image: return "image";
    case CatalogEntry::Kind::audio: return "audio";
    case CatalogEntry::Kind::upscale: return "upscale";
  }
  return "video";
}

Expected<CatalogEntry, CatalogDecodeError> decodeCatalogEntry(const Json& json) {
  Reader r(json);
  CatalogEntry e;
  e.id = r.string("id").value_or("");
  if (auto kind = r.string("kind")) {
    if (*kind == "video") e.kind = CatalogEntry::Kind::video;
    else if (*kind == "image") e.kind = CatalogEntry::Kind::image;
    else if (*kind == "audio") e.kind = CatalogEntry::Kind::audio;
    else if (*kind == "upscale") e.kind = CatalogEntry::Kind::upscale;
    else r.fail("kind", "Cannot initialize Kind from invalid String value " + *kind);
  }
  e.displayName = r.string("displayName").value_or("");
  e.allowedEndpoints = r.strings("allowedEndpoints").value_or(std::vector<std::string>{});
  if (auto shape = r.string("responseShape")) {
    if (*shape == "video") e.responseShape = CatalogEntry::ResponseShape::video;
    else if (*shape == "images") e.responseShape = CatalogEntry::ResponseShape::images;
    else if (*shape == "audio") e.responseShape = CatalogEntry::ResponseShape::audio;
    else if (*shape == "upscaledImage") e.responseShape = CatalogEntry::ResponseShape::upscaledImage;
    else r.fail("responseShape", "Cannot initialize ResponseShape from invalid String value " + *shape);
  }
  e.creditsPerSecond = r.prices("creditsPerSecond");
  e.audioDiscountRate = r.prices("audioDiscountRate");
  e.creditsPerImage = r.prices("creditsPerImage");
  e.qualities = r.strings("qualities", false);
  if (const Json* pricing = r.given("audioPricing")) {
    auto p = readPricing(*pricing, "audioPricing.");
    if (p) e.audioPricing = *p;
    else r.adopt(p.error());
  }
  e.creditsPerSecondUpscale = r.number("creditsPerSecondUpscale", false);
  std::optional<CatalogEntry::UICapabilities> caps;
  if (const Json* c = r.require("uiCapabilities")) {
    const std::string at = "uiCapabilities.";
    switch (e.kind) {
      case CatalogEntry::Kind::video: into(r, caps, readVideoCaps(*c, at)); break;
      case CatalogEntry::Kind::image: into(r, caps, readImageCaps(*c, at)); break;
      case CatalogEntry::Kind::audio: into(r, caps, readAudioCaps(*c, at)); break;
      case CatalogEntry::Kind::upscale: into(r, caps, readUpscaleCaps(*c, at)); break;
    }
  }
  if (r.failed()) return unexpected(r.error());
  e.uiCapabilities = std::move(*caps);
  return e;
}

}  // namespace tremvalo
