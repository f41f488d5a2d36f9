#include "core/models/TextAnimation.h"
#include "core/models/FileCoding.h"

#include <utility>

namespace tremvalo {
namespace {

struct PresetInfo {
  std::string_view stored;
  std::string_view shown;
};

PresetInfo info(TextAnimation::Preset p) {
  using P = TextAnimation::Preset;
  switch (p) {
    case P::none: return {"none", "Вимк."};
    case P::fadeIn: return {"fadeIn", "Проявлення"};
    case P::popIn: return {"popIn", "Пружна поява"};
    case P::slideUp: return {"slideUp", "Знизу вгору"};
    case P::typewriter: return {"typewriter", "Друк. машинка"};
    case P::wordReveal: return {"wordReveal", "Слова проявом"};
    case P::wordSlide: return {"wordSlide", "Слова знизу"};
    case P::wordPop: return {"wordPop", "Слова пружно"};
    case P::wordCycle: return {"wordCycle", "По одному слову"};
    case P::highlightPop: return {"highlightPop", "Підсвітка"};
    case P::highlightBlock: return {"highlightBlock", "Підсвітка-плашка"};
  }
  return {"none", "Вимк."};
}

}  // namespace

std::string_view toString(TextAnimation::Preset p) { return info(p).stored; }

std::optional<TextAnimation::Preset> textAnimationPresetFromString(std::string_view s) {
  for (auto p : kAllTextAnimationPresets)
    if (toString(p) == s) return p;
  return std::nullopt;
}

std::string_view displayName(TextAnimation::Preset p) { return info(p).shown; }

const std::vector<std::string>& agentValues() {
  static const std::vector<std::string> values = [] {
    std::vector<std::string> v{"off"};
    for (auto p : kAllTextAnimationPresets)
      if (p != TextAnimation::Preset::none) v.emplace_back(toString(p));
    return v;
  }();
  return values;
}

Json toJson(const TextAnimation& a) {
  Json j = Json::object();
  j["preset"] = std::string(toString(a.preset));
  j["perWordFrames"] = a.perWordFrames;
  if (a.highlight) j["highlight"] = toJson(*a.highlight);
  return j;
}

namespace decoding {
json::Decoded<TextAnimation> decodeTextAnimation(json::View j) {
  json::ObjectReader r(j);
  TextAnimation a;
  if (auto p = r.readEnum("preset", &textAnimationPresetFromString)) a.preset = *p;
  if (auto n = r.read<int64_t>("perWordFrames")) a.perWordFrames = *n;
  a.highlight = r.record("highlight", &decodeRGBA);
  return r.finish(std::move(a));
}
}  // namespace decoding

json::Decoded<TextAnimation> decodeTextAnimation(const Json& j) {
  return decoding::decodeTextAnimation(j);
}

Json toJson(const WordTiming& w) {
  Json j = Json::object();
  j["text"] = w.text;
  j["startFrame"] = w.startFrame;
  j["endFrame"] = w.endFrame;
  return j;
}

namespace decoding {
json::Decoded<WordTiming> decodeWordTiming(json::View j) {
  using json::Field;
  json::ObjectReader r(j);
  WordTiming w;
  if (auto t = r.read<std::string>("text", Field::required)) w.text = std::move(*t);
  if (auto s = r.read<int64_t>("startFrame", Field::required)) w.startFrame = *s;
  if (auto e = r.read<int64_t>("endFrame", Field::required)) w.endFrame = *e;
  return r.finish(std::move(w));
}
}  // namespace decoding

json::Decoded<WordTiming> decodeWordTiming(const Json& j) {
  return decoding::decodeWordTiming(j);
}

}  // namespace tremvalo
