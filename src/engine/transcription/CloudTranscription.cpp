#include "engine/transcription/CloudTranscription.h"

#include <cmath>
#include <filesystem>
#include <system_error>

#include "core/platform/base/OpenBeneath.h"
#include "core/platform/base/Uuid.h"
#include "core/platform/json/JsonReader.h"
#include "core/platform/net/HttpClient.h"
#include "engine/account/AccountService.h"
#include "engine/account/BackendConfig.h"

namespace tremvalo {
namespace fs = std::filesystem;

namespace TranscriptionBackend {
namespace {

constexpr std::chrono::seconds kTimeout{1800};
constexpr int64_t kMaxUploadBytes = int64_t(4) << 30;

std::string trimmedSpacesAndTabs(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

std::optional<std::string> optionalString(const Json& object, const char* key, bool& bad) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    bad = true;
    return std::nullopt;
  }
  return it->get<std::string>();
}

}  // namespace

std::vector<TranscriptionSegment> buildSegments(const std::vector<CloudWord>& entries) {
  std::vector<TranscriptionSegment> segments;
  std::vector<const CloudWord*> pending;
  const auto flush = [&] {
    if (pending.empty()) return;
    std::string text;
    for (size_t i = 0; i < pending.size(); ++i) text += (i ? " " : "") + pending[i]->text;
    segments.push_back({trimmedSpacesAndTabs(text), pending.front()->start, pending.back()->end, pending.front()->speaker});
    pending.clear();
  };
  for (const CloudWord& w : entries) {
    if (w.type != "word") continue;
    if (!pending.empty() &&
        (w.start - pending.back()->end > kSplitGapSeconds || w.speaker != pending.back()->speaker))
      flush();
    pending.push_back(&w);
    if (pending.size() == kMaxSegmentWords) flush();
  }
  flush();
  return segments;
}

QByteArray multipartForm(const QByteArray& boundary, const std::vector<std::pair<std::string, std::string>>& fields,
                         const QByteArray& fileField, const QByteArray& audio) {
  QByteArray body;
  const QByteArray crlf = "\r\n";
  for (const auto& [name, value] : fields) {
    body += "--" + boundary + crlf;
    body += "Content-Disposition: form-data; name=\"" + QByteArray::fromStdString(name) + "\"" + crlf + crlf;
    body += QByteArray::fromStdString(value) + crlf;
  }
  body += "--" + boundary + crlf;
  body += "Content-Disposition: form-data; name=\"" + fileField + "\"; filename=\"audio.wav\"" + crlf;
  body += "Content-Type: audio/wav" + crlf + crlf;
  body += audio + crlf;
  body += "--" + boundary + "--" + crlf;
  return body;
}

QByteArray multipartBody(const QByteArray& boundary, const std::optional<std::string>& language,
                         const QByteArray& audio) {
  std::vector<std::pair<std::string, std::string>> fields;
  if (language && !language->empty()) fields.emplace_back("language", *language);
  return multipartForm(boundary, fields, "audio", audio);
}

Expected<TranscriptionResult, std::string> decodeResponse(const QByteArray& body) {
  auto parsed = json::parse(std::string_view(body.constData(), static_cast<size_t>(body.size())));
  if (!parsed) return unexpected(std::string(json::kNotInTheCorrectFormat));
  const Json& root = *parsed;
  const std::string missing = json::kDataMissing;
  if (!root.is_object() || !root.contains("text") || !root["text"].is_string() || !root.contains("words") ||
      !root["words"].is_array())
    return unexpected(missing);
  bool bad = false;
  TranscriptionResult result;
  result.text = root["text"].get<std::string>();
  result.language = optionalString(root, "language", bad);
  std::vector<CloudWord> entries;
  for (const Json& w : root["words"]) {
    if (!w.is_object() || !w.contains("text") || !w["text"].is_string() || !w.contains("type") ||
        !w["type"].is_string() || !w.contains("start") || !w["start"].is_number() || !w.contains("end") ||
        !w["end"].is_number())
      return unexpected(missing);
    CloudWord e{w["text"].get<std::string>(), w["type"].get<std::string>(), w["start"].get<double>(),
                w["end"].get<double>(), optionalString(w, "speaker", bad)};
    entries.push_back(std::move(e));
  }
  if (bad) return unexpected(missing);
  for (const CloudWord& e : entries)
    if (e.type == "word") result.words.push_back({e.text, e.start, e.end, e.speaker});
  result.segments = buildSegments(entries);
  return result;
}

std::string refusalMessage(int status, const QByteArray& body) {
  auto parsed = json::parse(std::string_view(body.constData(), static_cast<size_t>(body.size())));
  if (parsed && parsed->is_object()) {
    auto it = parsed->find("detail");
    if (it != parsed->end() && it->is_string()) return it->get<std::string>();
  }
  return "Хмарна транскрипція не вдалася (HTTP " + std::to_string(status) + ").";
}

bool isLanguageTag(const std::string& tag) {
  if (tag.empty()) return false;
  size_t start = 0;
  bool first = true;
  while (start <= tag.size()) {
    const size_t dash = tag.find('-', start);
    const std::string sub = tag.substr(start, dash == std::string::npos ? std::string::npos : dash - start);
    if (sub.empty() || sub.size() > 8) return false;
    for (char c : sub) {
      const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      const bool digit = c >= '0' && c <= '9';
      if (!(letter || (digit && !first))) return false;
    }
    if (first && (sub.size() < 2 || sub.size() == 4)) return false;
    first = false;
    if (dash == std::string::npos) break;
    start = dash + 1;
  }
  return true;
}

TranscriptionTask<TranscriptionResult> transcribe(std::string audioPath, std::optional<std::string> language,
                                                  AccountService* account) {
  TranscriptionEndpointSettings settings = TranscriptionEndpointSettings::stored();
  if (settings.road == CloudTranscriptionRoad::endpoint)
    co_return co_await EndpointTranscription::transcribe(std::move(audioPath), std::move(language), std::move(settings));
  AccountService& acc = account ? *account : AccountService::shared();
  const std::optional<std::string> token = acc.token();
  if (!token) co_return unexpected(TranscriptionFailure::refused(kSignInMessage));
  // Opened once: a package's media beneath the package, never what a link
  // in it leads to.
  auto audio = files::readNamed(audioPath, kMaxUploadBytes);
  if (!audio) co_return unexpected(TranscriptionFailure::otherError(audio.error().message));
  const auto base = BackendConfig::serverURL();
  if (!base) co_return unexpected(TranscriptionFailure::otherError("No cloud backend is configured."));
  const QByteArray boundary = "trv-" + QByteArray::fromStdString(uuid::make()).toUpper();
  net::HttpRequest request;
  request.method = "POST";
  request.url = BackendConfig::endpoint(*base, QStringLiteral("api/desktop/transcribe"));
  request.headers.append(qMakePair(QByteArray("Authorization"), "Bearer " + QByteArray::fromStdString(*token)));
  request.headers.append(qMakePair(QByteArray("Content-Type"), "multipart/form-data; boundary=" + boundary));
  request.body = multipartBody(boundary, language, QByteArray::fromStdString(*audio));
  request.timeout = kTimeout;
  auto response = co_await net::HttpClient::shared().send(std::move(request));
  if (!response) co_return unexpected(TranscriptionFailure::otherError(response.error().message.toStdString()));
  if (response->status <= 0 || response->status >= 400)
    co_return unexpected(
        TranscriptionFailure::refused(refusalMessage(response->status, response->body), response->status));
  auto decoded = decodeResponse(response->body);
  if (!decoded) co_return unexpected(TranscriptionFailure::otherError(decoded.error()));
  co_return std::move(*decoded);
}

}  // namespace TranscriptionBackend

namespace CloudTranscription {

SecondsRange widened(const SecondsRange& range) {
  const double lower = std::max(std::floor(range.lower / kBlockSeconds) * kBlockSeconds, 0.0);
  const double c = std::ceil(range.upper / kBlockSeconds) * kBlockSeconds;
  return {lower, lower >= c ? lower + kBlockSeconds : c};
}

CloudTranscriptionRoad road() { return TranscriptionEndpointSettings::stored().road; }

TranscriptionProvider chosenProvider(const AccountService& account) {
  if (!needsAccount() || account.isSignedIn()) return TranscriptionProvider::cloud;
  return TranscriptionProvider::local;
}

std::optional<std::string> endpointProblem(const TranscriptionEndpointSettings& settings) {
  if (settings.road != CloudTranscriptionRoad::endpoint) return std::nullopt;
  if (settings.model.size() > TranscriptionEndpointSettings::kMaxModelBytes)
    return "Назва моделі транскрипції задовга: щонайбільше " +
           std::to_string(TranscriptionEndpointSettings::kMaxModelBytes) + " байтів.";
  if (settings.transcriptionsURL()) return std::nullopt;
  if (settings.base.find_first_not_of(" \t") == std::string::npos)
    return "Вкажіть адресу сервера транскрипції в Параметрах → Агент.";
  // Shown without what it carries: the password would stand on the screen.
  if (!QUrl(QString::fromStdString(settings.base)).userInfo().isEmpty())
    return "Адреса сервера транскрипції не може містити ім’я користувача чи пароль — ключ вводиться окремим полем: " +
           settings.shownAddress();
  return "Адреса сервера транскрипції має починатися з http:// або https:// і містити хост: " + settings.base;
}

std::optional<std::string> endpointProblem() { return endpointProblem(TranscriptionEndpointSettings::stored()); }

std::optional<std::string> languageIdentifier(const std::optional<std::string>& locale) {
  if (!locale) return std::nullopt;
  if (auto code = Transcription::localeCodes(*locale).language) return code;
  return locale;
}

TranscriptionTask<TranscriptionResult> transcribe(std::string path, std::optional<SecondsRange> range,
                                                  std::optional<std::string> preferredLocale,
                                                  std::optional<std::string> projectId, TranscriptCache* cache,
                                                  AccountService* account) {
  (void)projectId;  // does not shape the request, the key or the result
  TranscriptCache& transcripts = cache ? *cache : TranscriptCache::shared();
  const std::optional<SecondsRange> blocks = range ? std::optional(widened(*range)) : std::nullopt;
  const std::optional<std::string> language = languageIdentifier(preferredLocale);
  // The language goes into the form as it is: nothing else may pass.
  if (language && !language->empty() && !TranscriptionBackend::isLanguageTag(*language))
    co_return unexpected(TranscriptionFailure::refused("Мова транскрипції не розпізнана: " + *language));
  if (auto hit = co_await transcripts.cachedCloudTranscript(path, blocks, language)) co_return std::move(*hit);
  auto extracted = co_await Transcription::extractAudioTrack(path, blocks, "wav");
  if (!extracted) co_return unexpected(extracted.error());
  const std::string temp = *extracted;
  auto result = co_await TranscriptionBackend::transcribe(temp, language, account);
  std::error_code ec;
  fs::remove(temp, ec);  // a failed removal is ignored
  if (!result) co_return unexpected(result.error());
  TranscriptionResult shifted = result->offsetting(blocks ? blocks->lower : 0);
  co_await transcripts.storeCloudTranscript(shifted, path, blocks, language);
  co_return shifted;
}

}  // namespace CloudTranscription

}  // namespace tremvalo
