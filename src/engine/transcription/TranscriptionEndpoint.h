#pragma once
// Where the cloud road sends its audio: the Tremvalo account (the
// default) or an OpenAI-compatible transcription server the user names (a
// whisper server on this machine, a hosted one), with an optional key kept
// in the secret service. The choice is read when a transcription starts,
// so a change in the settings applies to the next request; blocks, cache
// and time shifting stay those of CloudTranscription.
//
// Data flow on the endpoint road
//   16 kHz mono WAV block → one multipart POST to
//   {base}/v1/audio/transcriptions (file, model, response_format=
//   verbose_json, timestamp_granularities[]=word, language when chosen;
//   "Authorization: Bearer <key>" when a key is set) → the verbose_json
//   words (top level, or inside the segments for servers that put them
//   there) → words trimmed, grouped into segments as on the account road;
//   without timed words the server's segments stand.
//
// The key is never logged and never shown: refusal texts have it masked.
// It goes over https, or plain http to this machine, only. No redirect is
// followed (the audio would go again to an address nobody checked): a 3xx
// answer is a refusal naming the setting.
// The reply is read within bounds (ReplyBounds), so a broken server can
// neither fill memory nor hold the transcription open without end.
// Servers give no speaker labels, so their transcripts carry none.
//
// Main thread.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <QByteArray>
#include <QUrl>

#include "core/platform/net/BoundedStream.h"
#include "core/platform/secrets/TremvaloKeychain.h"
#include "engine/transcription/Transcription.h"

namespace tremvalo {

enum class CloudTranscriptionRoad { account, endpoint };

struct TranscriptionEndpointSettings {
  static constexpr const char* kRoadKey = "cloudTranscriptionRoad";  // "account" or "endpoint"
  static constexpr const char* kBaseKey = "cloudTranscriptionEndpointBase";
  static constexpr const char* kModelKey = "cloudTranscriptionEndpointModel";
  static constexpr const char* kDefaultModel = "whisper-1";
  // A model's name, as servers name theirs; a longer one is refused.
  static constexpr size_t kMaxModelBytes = 256;

  CloudTranscriptionRoad road = CloudTranscriptionRoad::account;
  std::string base;  // as the user typed it
  std::string model = kDefaultModel;

  // The standard user defaults' values; an unknown road reads as the account.
  static TranscriptionEndpointSettings stored();
  void store() const;

  // {base}/v1/audio/transcriptions for an http or https address with a
  // host and no user name or password; a base that already ends in /v1 is
  // not doubled. None otherwise.
  std::optional<QUrl> transcriptionsURL() const;
  // host:port as the user reads it (no user info, no path).
  std::string shownAddress() const;
  // Why a key may not go to this address: as on every road that carries
  // one, plain http reaches this machine only. None for an address that
  // may carry it, or one with no usable URL (endpointProblem says why).
  std::optional<std::string> keyProblem() const;

  bool operator==(const TranscriptionEndpointSettings&) const = default;
};

// The endpoint's key. Kept in the secret service; when none answers, it is
// held for this session only and the caller is told so.
class TranscriptionEndpointKey {
 public:
  static constexpr const char* kEntry = "transcription-endpoint-key";

  static TranscriptionEndpointKey& shared();
  explicit TranscriptionEndpointKey(std::shared_ptr<TokenStore> store);

  QCoro::Task<std::optional<std::string>> load();
  // An empty key removes the stored one.
  QCoro::Task<TokenStore::SaveResult> save(std::string key);
  // Another store (a private one in tests); the session's key is dropped.
  void replaceStore(std::shared_ptr<TokenStore> store);

 private:
  std::shared_ptr<TokenStore> store_;
  std::optional<std::string> sessionOnly_;
};

namespace EndpointTranscription {

// Text fields in order, then the file part "file" named "audio.wav".
QByteArray formBody(const QByteArray& boundary, const std::vector<std::pair<std::string, std::string>>& fields,
                    const QByteArray& audio);

// A verbose_json body; a text for the user when it cannot be read.
Expected<TranscriptionResult, std::string> decodeVerboseJson(const QByteArray& body);

// The message of an error status: what the status means for the user,
// then the server's own message (its "error.message" or "detail"), with
// the key masked.
std::string refusalMessage(int status, const QByteArray& body, const std::optional<std::string>& key);

// How a reply is read. The server transcribes before it answers, so the
// head may take up to 30 minutes, as may the whole exchange; after the head
// the body must keep coming (60 s without data, or fewer than 60 bytes in
// a minute, end it) and may not exceed 64 MiB, where a transcript of hours
// is a few MiB. Of a refusal 4 MiB are kept. Tests shorten them.
struct ReplyBounds {
  net::StreamBounds stream{.transport = {.head = std::chrono::minutes(30),
                                         .idle = std::chrono::minutes(30),
                                         .total = std::chrono::minutes(30)}};
  int64_t maxBodyBytes = int64_t(64) << 20;
};

// Uploads one WAV file; times relative to its start.
TranscriptionTask<TranscriptionResult> transcribe(std::string audioPath, std::optional<std::string> language,
                                                  TranscriptionEndpointSettings settings,
                                                  TranscriptionEndpointKey* key = nullptr, ReplyBounds bounds = {});

}  // namespace EndpointTranscription

}  // namespace tremvalo
