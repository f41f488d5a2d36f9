#pragma once
// Transcription by the cloud road: the account backend's service (with
// speaker labels), or the OpenAI-compatible server the settings name
// instead (TranscriptionEndpoint.h); the choice is read per request.
//
// Data flow
//   range widened to whole 120 s blocks → transcript cache (per file
//   version, block range and language) → on a miss: extraction to a
//   private 16 kHz mono 16-bit WAV → one multipart POST to
//   <server>/api/desktop/transcribe (1800 s limit) → words of type "word",
//   grouped into segments → shifted onto the file's time line → cached.
//
// Threading contract: main-thread tasks. The upload body is built in
// memory; any number of uploads may be in flight. The temporary WAV is
// removed on every exit.
//
// Refusals (not signed in, an error status, a language that is not a
// BCP-47 tag) are ToolErrors; an error status is kept beside its message.
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>

#include "engine/transcription/TranscriptCache.h"
#include "engine/transcription/Transcription.h"
#include "engine/transcription/TranscriptionEndpoint.h"

namespace tremvalo {

class AccountService;

namespace TranscriptionBackend {

struct CloudWord {
  std::string text;
  std::string type;
  double start = 0;
  double end = 0;
  std::optional<std::string> speaker;
};

inline constexpr const char* kSignInMessage = "Увійдіть у Tremvalo, щоб транскрибувати через хмару.";
inline constexpr double kSplitGapSeconds = 0.8;
inline constexpr size_t kMaxSegmentWords = 40;

// Words (type "word" only) grouped at gaps over 0.8 s, speaker changes and
// every 40 words.
std::vector<TranscriptionSegment> buildSegments(const std::vector<CloudWord>& entries);

// A form of text parts in order, then one WAV file part named "audio.wav"
// under `fileField`, then the closing line.
QByteArray multipartForm(const QByteArray& boundary, const std::vector<std::pair<std::string, std::string>>& fields,
                         const QByteArray& fileField, const QByteArray& audio);

// The form: the optional language part, the "audio" part, the closing line.
QByteArray multipartBody(const QByteArray& boundary, const std::optional<std::string>& language,
                         const QByteArray& audio);

// A response body decoded strictly; the decoder's text on failure.
Expected<TranscriptionResult, std::string> decodeResponse(const QByteArray& body);

// The message of a refused request: the body's "detail" string, else the
// status text.
std::string refusalMessage(int status, const QByteArray& body);

// True for a well-formed BCP-47 tag (subtags of 1–8 letters or digits,
// the first of letters).
bool isLanguageTag(const std::string& tag);

// Uploads one WAV file by the road the settings choose; times relative to
// its start.
TranscriptionTask<TranscriptionResult> transcribe(std::string audioPath, std::optional<std::string> language,
                                                  AccountService* account = nullptr);

}  // namespace TranscriptionBackend

namespace CloudTranscription {

inline constexpr double kBlockSeconds = 120;

// The range widened outward to whole blocks (at least one, never below 0).
SecondsRange widened(const SecondsRange& range);

// The road the next request takes.
CloudTranscriptionRoad road();
// Whether the next request needs the signed-in account.
inline bool needsAccount() { return road() == CloudTranscriptionRoad::account; }
// The one choice of road for every transcription that may go either way:
// the cloud when the user's own server is chosen (whether or not anyone
// is signed in) or when the account is signed in; else this machine's
// recogniser.
TranscriptionProvider chosenProvider(const AccountService& account);
// Where that choice is made, as refusals name it.
inline constexpr const char* kRoadSetting = kTranscriptionRoadSetting;
// Why the endpoint road cannot be asked (no usable address); none when it
// can, or on the account road.
std::optional<std::string> endpointProblem(const TranscriptionEndpointSettings& settings);
std::optional<std::string> endpointProblem();

// The language sent for a locale: its language code, else the identifier.
std::optional<std::string> languageIdentifier(const std::optional<std::string>& locale);

TranscriptionTask<TranscriptionResult> transcribe(std::string path, std::optional<SecondsRange> range,
                                                  std::optional<std::string> preferredLocale,
                                                  std::optional<std::string> projectId,
                                                  TranscriptCache* cache = nullptr, AccountService* account = nullptr);

}  // namespace CloudTranscription

}  // namespace tremvalo
