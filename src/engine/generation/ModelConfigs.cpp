/*
 * Checks a request's settings against a model's capabilities, makes labels for image sizes and
 * ratios, and answers lookups in the shared catalogue. The validate methods run their rules in a
 * fixed order and return the first refusal as a sentence, or nothing when all rules pass. List
 * refusals share unsupportedValue() for their wording. Label functions fall back to the given id
 * when they can't take it apart.
 */
#include "engine/generation/ModelConfigs.h"

#include <QString>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <cmath>

#include "engine/generation/ModelCatalog.h"

namespace tremvalo {
namespace {

bool contains(const std::vector<std::string>& list, const std::string& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

std::string seconds(int64_t s) { return std::to_string(s) + "s"; }

std::vector<std::string> secondsList(const std::vector<int64_t>& list) {
  std::vector<std::string> out;
  for (int64_t s : list) out.push_back(seconds(s));
  return out;
}

// A text the request gives (not absent, not empty) that the list refuses.
std::optional<std::string> refuseText(const std::string& model, const std::string& field,
                                      const std::optional<std::string>& value,
                                      const std::optional<std::vector<std::string>>& allowed) {
  // An absent list allows everything and an absent or empty value asks for nothing, so both pass.
  // A list that is present but empty refuses any real value.
  if (!allowed || !value || value->empty() || contains(*allowed, *value)) return std::nullopt;
  return unsupportedValue(model, field, *value, *allowed);
}

std::optional<std::string> refuseAspect(const std::string& model, const std::string& aspect,
                                        const std::vector<std::string>& allowed) {
  // Here an empty list means no limit, unlike in refuseText().
  if (allowed.empty() || aspect.empty() || contains(allowed, aspect)) return std::nullopt;
  return unsupportedValue(model, "aspect ratio", aspect, allowed);
}

// Digits with an optional leading sign, nothing else.
std::optional<int64_t> decimalInteger(const std::string& s) {
  // Steps past one sign, so "" and a lone "-" both end up with no digits left and are refused by
  // the next line.
  size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  if (i == s.size()) return std::nullopt;
  for (size_t k = i; k < s.size(); ++k)
    if (s[k] < '0' || s[k] > '9') return std::nullopt;
  // The digits are checked by now, so what can still throw is a number beyond 64 bits, such as
  // twenty nines; it counts as no number.
  try {
    return std::stoll(s);
  } catch (...) {
    return std::nullopt;
  }
}

// Empty pieces vanish, so leading, trailing and doubled separators have no effect: "_a__b_" gives
// "a" and "b".
std::vector<std::string> splitDroppingEmpty(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string piece;
  for (char c : s) {
    if (c == sep) {
      if (!piece.empty()) out.push_back(piece);
      piece.clear();
    } else {
      piece += c;
    }
  }
  if (!piece.empty()) out.push_back(piece);
  return out;
}

std::string lower(const std::string& s) { return QString::fromStdString(s).toLower().toStdString(); }

// The first letter of each space-separated word in upper case, the rest
// lower.
std::string capitalised(const std::string& s) {
  QString out = QString::fromStdString(s).toLower();
  bool start = true;
  for (QChar& c : out) {
    // Only whitespace begins a new word. The first other character uses up the start even if it
    // has no upper case, so "3d model" becomes "3d Model".
    if (c.isSpace()) start = true;
    else if (start) {
      c = c.toUpper();
      start = false;
    }
  }
  return out.toStdString();
}

// Covers tabs and Unicode space separators, but not line breaks, which are control characters or
// separators of another category.
bool isTrimmedSpace(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

}  // namespace

std::string unsupportedValue(const std::string& model, const std::string& field, const std::string& value,
                             const std::vector<std::string>& allowed) {
  std::string joined;
  for (size_t i = 0; i < allowed.size(); ++i) joined += (i ? ", " : "") + allowed[i];
  return model + " does not support " + field + " '" + value + "'. Valid: " + joined + ".";
}

// Counts the boundaries after the start of the text, one per cluster: an "e" followed by a
// combining accent counts as 1, and empty text gives 0.
int64_t graphemeCount(const std::string& text) {
  const QString s = QString::fromStdString(text);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
  int64_t count = 0;
  while (finder.toNextBoundary() != -1) ++count;
  return count;
}

// ---- Video ----

std::optional<std::string> VideoModelConfig::validate(int64_t duration, const std::string& aspectRatio,
                                                      const std::optional<std::string>& resolution) const {
  const std::string& name = entry.displayName;
  // Duration is checked first, then aspect ratio, then resolution, so a request wrong in several
  // ways gets the sentence about its duration.
  if (!caps.durations.empty() && std::find(caps.durations.begin(), caps.durations.end(), duration) == caps.durations.end())
    return unsupportedValue(name, "duration", seconds(duration), secondsList(caps.durations));
  if (auto m = refuseAspect(name, aspectRatio, caps.aspectRatios)) return m;
  return refuseText(name, "resolution", resolution, caps.resolutions);
}

std::optional<double> VideoModelConfig::audioDiscount(const std::optional<std::string>& resolution) const {
  if (!entry.audioDiscountRate) return std::nullopt;
  const auto& table = *entry.audioDiscountRate;
  // A resolution that the table doesn't list falls through to the same lookup as a request without
  // a resolution.
  if (resolution)
    if (auto it = table.find(*resolution); it != table.end()) return it->second;
  if (auto it = table.find(""); it != table.end()) return it->second;
  return std::nullopt;
}

// ---- Image ----

std::optional<std::string> ImageModelConfig::validate(const std::string& aspectRatio,
                                                      const std::optional<std::string>& resolution,
                                                      const std::optional<std::string>& quality, int64_t imageRefCount,
                                                      int64_t numImages) const {
  const std::string& name = entry.displayName;
  if (auto m = refuseAspect(name, aspectRatio, caps.aspectRatios)) return m;
  if (auto m = refuseText(name, "resolution", resolution, caps.resolutions)) return m;
  if (auto m = refuseText(name, "quality", quality, caps.qualities)) return m;
  if (imageRefCount >= 1 && !caps.supportsImageReference) return name + " does not accept reference images.";
  // Whatever the catalogue says, the limit stays within 1 to 4: a maxImages of 0 gives 1, and 10
  // gives 4. With 10, a request for 5 is refused as "supports 1…4 images per request (got 5)".
  const int64_t limit = std::clamp<int64_t>(caps.maxImages, 1, 4);
  if (numImages < 1 || numImages > limit)
    return name + " supports 1…" + std::to_string(limit) + " image" + (caps.maxImages >= 2 ? "s" : "") +
           " per request (got " + std::to_string(numImages) + ").";
  return std::nullopt;
}

std::optional<ImageModelConfig> ImageModelConfig::nanoBananaPro() {
  // Returns a copy, so the result outlives a later refill of the catalogue.
  for (const ImageModelConfig& m : ModelCatalog::shared().image())
    if (m.entry.id == "nano-banana-pro") return m;
  return std::nullopt;
}

std::optional<std::pair<int64_t, int64_t>> ImageModelConfig::parseWxH(const std::string& text) {
  // Lower-casing first lets "1920X1080" parse as well. Text without an "x", or with three numbers,
  // doesn't give two pieces and is refused.
  const std::vector<std::string> pieces = splitDroppingEmpty(lower(text), 'x');
  if (pieces.size() != 2) return std::nullopt;
  auto w = decimalInteger(pieces[0]);
  auto h = decimalInteger(pieces[1]);
  if (!w || !h) return std::nullopt;
  return std::pair{*w, *h};
}

std::string ImageModelConfig::resolutionDisplayLabel(const std::string& id) {
  const auto wh = parseWxH(id);
  if (!wh) return id;
  const auto [w, h] = *wh;
  // Equal sides give "Square" whatever their size, so 1024x1024 and 2048x2048 share one label.
  if (w == h) return "Square";
  const std::string orientation = h < w ? "Landscape" : "Portrait";
  const int64_t longer = std::max(w, h);
  std::string size;
  // The name follows the longer side, which makes it the same in both orientations: 1920x1080 is
  // "Landscape 1080p" and 1080x1920 is "Portrait 1080p". For 1024 and 1536 the orientation stands
  // alone, so 1024x1536 is just "Portrait". A longer side not named here is printed as it is, 2048
  // as "2048p".
  if (longer == 1024 || longer == 1536) size.clear();
  else if (longer == 1920) size = "1080p";
  else if (longer == 2560) size = "2K";
  else if (longer == 3840) size = "4K";
  else size = std::to_string(longer) + "p";
  return size.empty() ? orientation : orientation + " " + size;
}

std::string ImageModelConfig::aspectRatioDisplayLabel(const std::string& id) {
  // A colon means the id is already a readable ratio such as "16:9".
  if (id.find(':') != std::string::npos) return id;
  std::vector<std::string> pieces = splitDroppingEmpty(id, '_');
  if (pieces.empty()) return id;
  // Joins two closing numbers into a ratio: "landscape_16_9" splits into "landscape", "16" and
  // "9", becomes "landscape" and "16:9", and ends as "Landscape 16:9". With only one closing
  // number the pieces stay separate words.
  if (pieces.size() >= 2) {
    auto a = decimalInteger(pieces[pieces.size() - 2]);
    auto b = decimalInteger(pieces.back());
    if (a && b) {
      const std::string ratio = pieces[pieces.size() - 2] + ":" + pieces.back();
      pieces.resize(pieces.size() - 2);
      pieces.push_back(ratio);
    }
  }
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const std::string l = lower(pieces[i]);
    // These size marks are written wholly in capitals, so "square_hd" becomes "Square HD" and not
    // "Square Hd".
    const bool upper = l == "hd" || l == "uhd" || l == "1k" || l == "2k" || l == "4k" || l == "8k";
    out += (i ? " " : "") + (upper ? QString::fromStdString(pieces[i]).toUpper().toStdString() : capitalised(pieces[i]));
  }
  return out;
}

// ---- Audio ----

AudioModelConfig::Category AudioModelConfig::category() const {
  if (caps.category == "music") return Category::music;
  if (caps.category == "sfx") return Category::sfx;
  // Any other category name, an unknown one included, counts as speech.
  return Category::tts;
}

std::vector<AudioModelConfig::Input> AudioModelConfig::inputs() const {
  std::vector<Input> out;
  // The "text" default applies only when the list is absent. A list that is present but empty, or
  // holds only unknown names, yields no inputs, and then acceptsText() and acceptsVideo() are both
  // false.
  for (const std::string& name : caps.inputs.value_or(std::vector<std::string>{"text"})) {
    if (name == "text") out.push_back(Input::text);
    else if (name == "video") out.push_back(Input::video);
  }
  return out;
}

bool AudioModelConfig::acceptsVideo() const {
  const auto in = inputs();
  return std::find(in.begin(), in.end(), Input::video) != in.end();
}

bool AudioModelConfig::acceptsText() const {
  const auto in = inputs();
  return std::find(in.begin(), in.end(), Input::text) != in.end();
}

std::optional<std::string> AudioModelConfig::validate(double spanSeconds) const {
  // Callers pass a clip's or a selection's finite length; anything else is
  // measured as nothing.
  const double rounded = std::round(spanSeconds);
  // The bound keeps the cast within int64_t; NaN, infinities and huge values become 0 and then
  // fail the default minimum of 1.
  const int64_t n = std::isfinite(rounded) && std::fabs(rounded) < 9e15 ? static_cast<int64_t>(rounded) : 0;
  // The limits apply to rounded seconds and include both ends. With the defaults of 1 and 600, 0.4
  // rounds to 0 and is refused, 600.4 rounds to 600 and passes, and 600.5 rounds to 601 and is
  // refused.
  const int64_t minimum = caps.minSeconds.value_or(1);
  if (n < minimum)
    return entry.displayName + " needs at least " + std::to_string(minimum) + "s of video (selection is " +
           std::to_string(n) + "s).";
  const int64_t maximum = caps.maxSeconds.value_or(600);
  if (n > maximum)
    return entry.displayName + " accepts at most " + std::to_string(maximum) + "s of video (selection is " +
           std::to_string(n) + "s).";
  return std::nullopt;
}

std::optional<std::string> AudioModelConfig::validate(const AudioGenerationParams& params) const {
  const std::string& name = entry.displayName;
  QString prompt = QString::fromStdString(params.prompt);
  qsizetype begin = 0, end = prompt.size();
  while (begin < end && isTrimmedSpace(prompt[begin])) ++begin;
  while (end > begin && isTrimmedSpace(prompt[end - 1])) --end;
  // Only the trimmed prompt counts, so spaces can't make up the minimum length. Line breaks at the
  // ends are not trimmed and do count.
  const int64_t count = graphemeCount(prompt.mid(begin, end - begin).toStdString());
  if (count < caps.minPromptLength)
    return name + " requires prompt ≥ " + std::to_string(caps.minPromptLength) + " characters (got " +
           std::to_string(count) + ").";
  if (caps.voices && params.voice && !params.voice->empty() && !contains(*caps.voices, *params.voice)) {
    // The check above uses the full list; only the sentence is shortened. Nine voices are shown as
    // the first six and "…".
    std::vector<std::string> shown = *caps.voices;
    if (shown.size() > 6) {
      shown.resize(6);
      shown.push_back("…");
    }
    return unsupportedValue(name, "voice", *params.voice, shown);
  }
  // An absent duration passes, but one that is given is checked even when it is 0.
  if (caps.durations && params.durationSeconds &&
      std::find(caps.durations->begin(), caps.durations->end(), *params.durationSeconds) == caps.durations->end())
    return unsupportedValue(name, "duration", seconds(*params.durationSeconds), secondsList(*caps.durations));
  return std::nullopt;
}

// ---- Upscale ----

std::vector<UpscaleModelConfig> UpscaleModelConfig::models(ClipType type) {
  std::vector<UpscaleModelConfig> out;
  for (const UpscaleModelConfig& m : ModelCatalog::shared().upscale())
    for (const std::string& t : m.caps.supportedTypes)
      if (clipTypeFromString(t) == type) {
        out.push_back(m);
        // One matching type is enough; without the break, a model that lists the type twice would
        // appear twice.
        break;
      }
  return out;
}

std::set<std::string> UpscaleModelConfig::allIds() {
  std::set<std::string> ids;
  for (const UpscaleModelConfig& m : ModelCatalog::shared().upscale()) ids.insert(m.entry.id);
  return ids;
}

}  // namespace tremvalo
