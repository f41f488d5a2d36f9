#pragma once
// The transcript of a media file (or of a range of it) as every
// transcription path delivers it and every reader consumes it.
//
// Time base: all times are seconds on the source file's own time line,
// counted from the file's start. A transcript of a range already carries
// whole-file times (its producer shifted it with offsetting()), so readers
// never add a range start themselves.
//
// A word is timed only when both times are present and finite; readers
// that need timing skip every other word, and a non-finite time is never
// turned into a frame.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/json/Json.h"
#include "core/platform/json/JsonReader.h"

namespace tremvalo {

struct TranscriptionWord {
  std::string text;  // punctuation attached as delivered
  std::optional<double> start;
  std::optional<double> end;
  std::optional<std::string> speaker;

  bool operator==(const TranscriptionWord&) const = default;
  // Both times present and finite.
  bool isTimed() const;
};

struct TranscriptionSegment {
  std::string text;
  double start = 0;
  double end = 0;
  std::optional<std::string> speaker;

  bool operator==(const TranscriptionSegment&) const = default;
  bool isTimed() const;  // both times finite
};

struct TranscriptionResult {
  std::string text;
  std::optional<std::string> language;  // BCP-47 on the device; as reported by the cloud
  std::vector<TranscriptionWord> words;
  std::vector<TranscriptionSegment> segments;
  // On the device, when no language was asked for: which one was assumed
  // and why ("assumed en-US: no language given and the desktop's locale
  // is C").
  std::optional<std::string> languageAssumption;
  // On the device: the share (0…1) of the recognised utterances' time the
  // recogniser put no word to. The device does not detect the language;
  // speech in another one leaves much of itself wordless.
  std::optional<double> wordlessSpeechShare;

  bool operator==(const TranscriptionResult&) const = default;

  // Every present word time and every segment time moved by `seconds`
  // (negative too); texts, speakers and order unchanged.
  TranscriptionResult offsetting(double seconds) const;
};

// Above this wordless share the speech is taken to be in another language
// than the one recognised. Measured with espeak-ng voices through the en-US
// models: English sentences 0.22…0.43 (14), Ukrainian sentences 0.15…0.83
// (14, ten of them above 0.45); three-sentence passages English 0.34 and
// 0.37, Ukrainian 0.39, 0.51 and 0.59. The threshold keeps every English
// one a plain transcript; Ukrainian the recogniser fills with English
// words ("eat eat eat…") passes unremarked. The words' lattice posteriors
// tell nothing here: English sentences average 0.15…0.65, Ukrainian
// 0.01…0.73, the language model being sure of the "the"s it hears.
inline constexpr double kOtherLanguageWordlessShare = 0.45;

// How a language assumption ends when the desktop names no language (its
// locale is C or POSIX) and American English stood in: a guess.
inline constexpr const char* kNoDesktopLanguage = " and the desktop's locale is ";

// The note that a transcript may be in another language than it was
// recognised in, naming where the cloud road is chosen: when the
// recogniser's measure gives cause, or the language was a guess for want
// of any (the measure misses a third of Ukrainian speech); none otherwise.
std::optional<std::string> otherLanguageWarning(const TranscriptionResult& r);
// The transcript's language assumption and its other-language warning,
// each added to its list unless the list already holds that text.
void addLanguageNotes(const TranscriptionResult& r, std::vector<std::string>& assumptions,
                      std::vector<std::string>& warnings);

enum class TranscriptionProvider { local, cloud };

inline constexpr std::array<TranscriptionProvider, 2> kAllTranscriptionProviders = {
    TranscriptionProvider::local, TranscriptionProvider::cloud};

std::string_view toString(TranscriptionProvider p);
// "local" or "cloud" exactly; any other spelling is none.
std::optional<TranscriptionProvider> transcriptionProviderFromString(std::string_view s);

// Failures of on-device transcription. `detail` is the identifier, the
// underlying description or the message, as the kind needs.
// Where the road of a transcription is chosen (the cloud: the account or
// the user's own server; else this machine), as refusals name it.
inline constexpr const char* kTranscriptionRoadSetting = "Параметри → Агент → «Хмарна транскрипція»";

struct TranscriptionError {
  enum class Kind { unsupportedLocale, modelInstallFailed, audioExtractionFailed, analysisFailed, decodeFailed };
  Kind kind = Kind::analysisFailed;
  std::string detail;

  bool operator==(const TranscriptionError&) const = default;
  // The text the user sees; a language the device lacks is refused in the
  // interface's language, naming where the cloud road is chosen.
  std::string description() const;
};

// Keys in field order; absent optional fields are left out.
Json toJson(const TranscriptionWord& w);
Json toJson(const TranscriptionSegment& s);
Json toJson(const TranscriptionResult& r);
Json toJson(TranscriptionProvider p);

// Strict for required fields; an optional key may be absent or null but
// not of the wrong type; unknown keys are ignored.
json::Decoded<TranscriptionWord> decodeTranscriptionWord(const Json& j);
json::Decoded<TranscriptionSegment> decodeTranscriptionSegment(const Json& j);
json::Decoded<TranscriptionResult> decodeTranscriptionResult(const Json& j);
json::Decoded<TranscriptionProvider> decodeTranscriptionProvider(const Json& j);

}  // namespace tremvalo
