/*
 * Maps the reel duration and frame presets to their text names, labels and limits, and decodes a
 * reel idea from JSON. The two FromString functions search by calling toString() on the listed
 * presets, so both directions share one set of names. ReelIdea::decode() reads numbers and strings
 * through helpers that treat a missing key and a wrong type alike. It rejects an idea over its
 * overall shape or its segments, while the other fields fall back to defaults.
 */
#include "engine/reels/ReelRecords.h"

#include <algorithm>
#include <cmath>

#include <QString>

namespace tremvalo {

namespace {

// Goes through QString so that Unicode white space is trimmed too, not only ASCII blanks.
std::string trimmed(const std::string& s) { return QString::fromStdString(s).trimmed().toStdString(); }

// Integers are accepted and converted to double; a number written as a string, such as "12",
// counts as absent.
std::optional<double> number(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

std::optional<std::string> text(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::string_view toString(ReelDurationPreset p) {
  switch (p) {
    case ReelDurationPreset::automatic: return "auto";
    case ReelDurationPreset::s15to30: return "s15to30";
    case ReelDurationPreset::s30to60: return "s30to60";
    case ReelDurationPreset::s60to90: return "s60to90";
  }
  return "auto";
}

std::optional<ReelDurationPreset> reelDurationPresetFromString(std::string_view s) {
  // The match is exact and case-sensitive, and an unknown name gives none rather than automatic. A
  // new preset must also be in kAllReelDurationPresets to be found here.
  for (ReelDurationPreset p : kAllReelDurationPresets)
    if (toString(p) == s) return p;
  return std::nullopt;
}

std::string_view label(ReelDurationPreset p) {
  switch (p) {
    case ReelDurationPreset::automatic: return "Авто";
    case ReelDurationPreset::s15to30: return "15\u201330 с";
    case ReelDurationPreset::s30to60: return "30\u201360 с";
    case ReelDurationPreset::s60to90: return "60\u201390 с";
  }
  return "";
}

// Pairs with maxSeconds(): automatic spans 20 to 60 seconds, overlapping the two shorter presets.
// Neighbouring fixed ranges share their boundary, so 30 lies in both s15to30 and s30to60.
double minSeconds(ReelDurationPreset p) {
  switch (p) {
    case ReelDurationPreset::automatic: return 20;
    case ReelDurationPreset::s15to30: return 15;
    case ReelDurationPreset::s30to60: return 30;
    case ReelDurationPreset::s60to90: return 60;
  }
  return 20;
}

double maxSeconds(ReelDurationPreset p) {
  switch (p) {
    case ReelDurationPreset::automatic: return 60;
    case ReelDurationPreset::s15to30: return 30;
    case ReelDurationPreset::s30to60: return 60;
    case ReelDurationPreset::s60to90: return 90;
  }
  return 60;
}

std::string_view toString(ReelFrameTemplate t) {
  switch (t) {
    case ReelFrameTemplate::automatic: return "auto";
    case ReelFrameTemplate::speaker: return "speaker";
    case ReelFrameTemplate::duet: return "duet";
    case ReelFrameTemplate::screen: return "screen";
    case ReelFrameTemplate::fill: return "fill";
  }
  // A value outside the enumerators gets the same text as automatic, so a name is returned in
  // every case; label(), icon() and detail() return an empty text instead.
  return "auto";
}

std::optional<ReelFrameTemplate> reelFrameTemplateFromString(std::string_view s) {
  for (ReelFrameTemplate t : kAllReelFrameTemplates)
    if (toString(t) == s) return t;
  return std::nullopt;
}

std::string_view label(ReelFrameTemplate t) {
  switch (t) {
    case ReelFrameTemplate::automatic: return "Авто";
    case ReelFrameTemplate::speaker: return "Спікер крупно";
    case ReelFrameTemplate::duet: return "Два спікери";
    case ReelFrameTemplate::screen: return "Екран + зум";
    case ReelFrameTemplate::fill: return "Без кропу";
  }
  return "";
}

std::string_view icon(ReelFrameTemplate t) {
  switch (t) {
    case ReelFrameTemplate::automatic: return "wand.and.stars";
    case ReelFrameTemplate::speaker: return "person.crop.rectangle";
    case ReelFrameTemplate::duet: return "person.2.crop.square.stack";
    case ReelFrameTemplate::screen: return "rectangle.inset.filled.and.person.filled";
    case ReelFrameTemplate::fill: return "rectangle.portrait.on.rectangle.portrait";
  }
  return "";
}

std::string_view detail(ReelFrameTemplate t) {
  switch (t) {
    case ReelFrameTemplate::automatic:
      return "Комбінує шаблони по сценах: спікер, двоє, екран — з переходами-зумами між кадрами.";
    case ReelFrameTemplate::speaker: return "Стеження за обличчям із плавним наближенням.";
    case ReelFrameTemplate::duet: return "Обличчя одного спікера зверху, другого — знизу.";
    case ReelFrameTemplate::screen: return "Зум у ту частину екрана, про яку говорять.";
    case ReelFrameTemplate::fill: return "Ціле відео по ширині, зверху й знизу — розмите тло.";
  }
  return "";
}

std::optional<ReelIdea> ReelIdea::decode(const Json& object) {
  if (!object.is_object()) return std::nullopt;
  auto segments = object.find("segments");
  if (segments == object.end() || !segments->is_array()) return std::nullopt;
  ReelIdea idea;
  for (const Json& element : *segments) {
    // An element that is not an object rejects the whole idea, while an object with unusable
    // bounds is merely skipped below.
    if (!element.is_object()) return std::nullopt;
    const auto start = number(element, "start"), end = number(element, "end");
    // The strict comparison drops empty and reversed segments: of 5 to 12 and 9 to 9 only the
    // first is kept. Segments stay in input order and are neither sorted nor merged.
    if (start && end && *start < *end) idea.segments.push_back({*start, *end});
  }
  // An idea needs at least one usable segment, so code that receives one may rely on segments not
  // being empty.
  if (idea.segments.empty()) return std::nullopt;
  // The default title stands in for a missing or non-string value only; a title of blanks is
  // trimmed to an empty string.
  idea.title = trimmed(text(object, "title").value_or("Рілс"));
  idea.hook = trimmed(text(object, "hook").value_or(""));
  idea.reason = trimmed(text(object, "reason").value_or(""));
  // Clamped before it becomes an integer, so 1e300 or -inf stay defined.
  const double score = number(object, "score").value_or(0);
  // NaN passes through clamp unchanged and has no defined integer value, hence the separate test.
  // Otherwise 87.9 gives 87, 150 gives 100 and -3 gives 0.
  idea.score = std::isnan(score) ? 0 : static_cast<int64_t>(std::trunc(std::clamp(score, 0.0, 100.0)));
  // Keywords are taken all or nothing by type: a single non-string element leaves the list empty,
  // whereas empty strings are just left out. Unlike the title, they are not trimmed.
  auto keywords = object.find("focus_keywords");
  if (keywords != object.end() && keywords->is_array() &&
      std::all_of(keywords->begin(), keywords->end(), [](const Json& k) { return k.is_string(); }))
    for (const Json& k : *keywords)
      if (!k.get<std::string>().empty()) idea.focusKeywords.push_back(k.get<std::string>());
  return idea;
}

const CaptionTemplate& ReelsRequest::defaultCaptionTemplate() {
  const auto& all = CaptionTemplate::all();
  for (const CaptionTemplate& t : all)
    if (t.id == "brevank") return t;
  // Reached when no template has that id; front() requires the list to hold at least one template.
  return all.front();
}

}  // namespace tremvalo
