#include "engine/transcription/Transcript.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace tremvalo {

bool TranscriptionWord::isTimed() const {
  return start && end && std::isfinite(*start) && std::isfinite(*end);
}

bool TranscriptionSegment::isTimed() const { return std::isfinite(start) && std::isfinite(end); }

TranscriptionResult TranscriptionResult::offsetting(double seconds) const {
  if (seconds == 0) return *this;
  TranscriptionResult r = *this;
  for (auto& w : r.words) {
    if (w.start) *w.start += seconds;
    if (w.end) *w.end += seconds;
  }
  for (auto& s : r.segments) {
    s.start += seconds;
    s.end += seconds;
  }
  return r;
}

std::string_view toString(TranscriptionProvider p) {
  return p == TranscriptionProvider::cloud ? "cloud" : "local";
}

std::optional<TranscriptionProvider> transcriptionProviderFromString(std::string_view s) {
  for (auto p : kAllTranscriptionProviders)
    if (toString(p) == s) return p;
  return std::nullopt;
}

std::string TranscriptionError::description() const {
  switch (kind) {
    case Kind::unsupportedLocale:
      return "Локальне розпізнавання не підтримує мову «" + detail +
             "». Якщо мовлення англійське чи іншою мовою, яку знає пристрій, оберіть її як мову мовлення; для "
             "інших мов задайте сервер транскрипції: " + kTranscriptionRoadSetting + ".";
    case Kind::modelInstallFailed:
      return "Could not install the on-device speech model: " + detail;
    case Kind::audioExtractionFailed:
      return "Audio extraction failed: " + detail;
    case Kind::analysisFailed:
      return "Transcription failed: " + detail;
    case Kind::decodeFailed:
      return "Could not parse transcription result.";
  }
  return {};
}

std::optional<std::string> otherLanguageWarning(const TranscriptionResult& r) {
  const size_t unnamed = r.languageAssumption ? r.languageAssumption->find(kNoDesktopLanguage) : std::string::npos;
  const bool wordless = r.wordlessSpeechShare && *r.wordlessSpeechShare > kOtherLanguageWordlessShare;
  if (!wordless && unnamed != std::string::npos)
    return "Мову мовлення не вказано, а робочий стіл її не називає (локаль " +
           r.languageAssumption->substr(unnamed + std::string_view(kNoDesktopLanguage).size()) +
           "), тож мовлення розпізнано як «" + r.language.value_or("?") +
           "». Якщо воно іншою мовою, вкажіть мову мовлення або оберіть хмарну транскрипцію: " +
           kTranscriptionRoadSetting + ".";
  if (!wordless) return std::nullopt;
  const int percent = static_cast<int>(std::lround(*r.wordlessSpeechShare * 100));
  return "Мовлення, можливо, іншою мовою, ніж «" + r.language.value_or("?") + "»: для " + std::to_string(percent) +
         " % мовлення розпізнавач не знайшов слів. Локальне розпізнавання не визначає мову: вкажіть мову мовлення "
         "або оберіть хмарну транскрипцію: " + kTranscriptionRoadSetting + ".";
}

void addLanguageNotes(const TranscriptionResult& r, std::vector<std::string>& assumptions,
                      std::vector<std::string>& warnings) {
  const auto addOnce = [](std::vector<std::string>& list, const std::optional<std::string>& text) {
    if (text && std::find(list.begin(), list.end(), *text) == list.end()) list.push_back(*text);
  };
  addOnce(assumptions, r.languageAssumption);
  addOnce(warnings, otherLanguageWarning(r));
}

Json toJson(const TranscriptionWord& w) {
  Json j = Json::object();
  j["text"] = w.text;
  if (w.start) j["start"] = *w.start;
  if (w.end) j["end"] = *w.end;
  if (w.speaker) j["speaker"] = *w.speaker;
  return j;
}

Json toJson(const TranscriptionSegment& s) {
  Json j = Json::object();
  j["text"] = s.text;
  j["start"] = s.start;
  j["end"] = s.end;
  if (s.speaker) j["speaker"] = *s.speaker;
  return j;
}

Json toJson(const TranscriptionResult& r) {
  Json j = Json::object();
  j["text"] = r.text;
  if (r.language) j["language"] = *r.language;
  Json words = Json::array();
  for (const auto& w : r.words) words.push_back(toJson(w));
  j["words"] = std::move(words);
  Json segments = Json::array();
  for (const auto& s : r.segments) segments.push_back(toJson(s));
  j["segments"] = std::move(segments);
  if (r.languageAssumption) j["languageAssumption"] = *r.languageAssumption;
  if (r.wordlessSpeechShare) j["wordlessSpeechShare"] = *r.wordlessSpeechShare;
  return j;
}

Json toJson(TranscriptionProvider p) { return std::string(toString(p)); }

json::Decoded<TranscriptionWord> decodeTranscriptionWord(const Json& j) {
  using json::Field;
  json::ObjectReader r(j);
  TranscriptionWord w;
  if (auto t = r.read<std::string>("text", Field::required)) w.text = std::move(*t);
  w.start = r.read<double>("start", Field::optional);
  w.end = r.read<double>("end", Field::optional);
  w.speaker = r.read<std::string>("speaker", Field::optional);
  return r.finish(std::move(w));
}

json::Decoded<TranscriptionSegment> decodeTranscriptionSegment(const Json& j) {
  using json::Field;
  json::ObjectReader r(j);
  TranscriptionSegment s;
  if (auto t = r.read<std::string>("text", Field::required)) s.text = std::move(*t);
  if (auto v = r.read<double>("start", Field::required)) s.start = *v;
  if (auto v = r.read<double>("end", Field::required)) s.end = *v;
  s.speaker = r.read<std::string>("speaker", Field::optional);
  return r.finish(std::move(s));
}

json::Decoded<TranscriptionResult> decodeTranscriptionResult(const Json& j) {
  using json::Field;
  json::ObjectReader r(j);
  TranscriptionResult t;
  if (auto v = r.read<std::string>("text", Field::required)) t.text = std::move(*v);
  t.language = r.read<std::string>("language", Field::optional);
  if (auto v = r.list("words", &decodeTranscriptionWord, Field::required)) t.words = std::move(*v);
  if (auto v = r.list("segments", &decodeTranscriptionSegment, Field::required))
    t.segments = std::move(*v);
  t.languageAssumption = r.read<std::string>("languageAssumption", Field::optional);
  t.wordlessSpeechShare = r.read<double>("wordlessSpeechShare", Field::optional);
  return r.finish(std::move(t));
}

json::Decoded<TranscriptionProvider> decodeTranscriptionProvider(const Json& j) {
  using json::DecodeError;
  if (!j.is_string())
    return unexpected(DecodeError{DecodeError::Kind::typeMismatch, "", "Expected to decode String"});
  if (auto p = transcriptionProviderFromString(j.get_ref<const std::string&>())) return *p;
  return unexpected(DecodeError{DecodeError::Kind::dataCorrupted, "",
                                "Cannot initialize TranscriptionProvider from invalid String value " +
                                    j.get<std::string>()});
}

}  // namespace tremvalo
