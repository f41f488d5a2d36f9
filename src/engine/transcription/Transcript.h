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

  bool operator==(const TranscriptionResult&) const = default;

  // Every present word time and every segment time moved by `seconds`
  // (negative too); texts, speakers and order unchanged.
  TranscriptionResult offsetting(double seconds) const;
};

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
