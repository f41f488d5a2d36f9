#include "engine/transcription/TranscriptionEndpoint.h"

#include <QFuture>
#include <QPromise>
#include <chrono>
#include <qcoro/qcorofuture.h>

#include "core/platform/base/OpenBeneath.h"
#include "core/platform/base/Uuid.h"
#include "core/platform/defaults/UserDefaults.h"
#include "core/platform/json/JsonReader.h"
#include "core/platform/net/HttpClient.h"
#include "engine/account/BackendConfig.h"
#include "engine/transcription/CloudTranscription.h"

namespace tremvalo {

namespace {

constexpr int64_t kMaxUploadBytes = int64_t(4) << 30;
// A server's own message is shown, not a page of it.
constexpr size_t kMaxServerMessage = 300;

QString key(const char* name) { return QString::fromLatin1(name); }

std::string trimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

std::string masked(std::string text, const std::optional<std::string>& secret) {
  if (!secret || secret->empty()) return text;
  for (size_t at = text.find(*secret); at != std::string::npos; at = text.find(*secret, at + 3))
    text.replace(at, secret->size(), "•••");
  return text;
}

// The server's own words for a failure: OpenAI's error object, else a
// FastAPI-style "detail" string, else an "error" string.
std::optional<std::string> serverMessage(const QByteArray& body) {
  auto parsed = json::parse(std::string_view(body.constData(), static_cast<size_t>(body.size())));
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& root = *parsed;
  if (auto e = root.find("error"); e != root.end()) {
    if (e->is_object())
      if (auto m = e->find("message"); m != e->end() && m->is_string()) return m->get<std::string>();
    if (e->is_string()) return e->get<std::string>();
  }
  if (auto d = root.find("detail"); d != root.end() && d->is_string()) return d->get<std::string>();
  return std::nullopt;
}

const char* kUnreadable = "Сервер транскрипції повернув відповідь, яку не вдалося прочитати (очікувався verbose_json).";

bool readWord(const Json& w, TranscriptionWord& out) {
  if (!w.is_object()) return false;
  auto text = w.find("word");
  if (text == w.end()) text = w.find("text");
  auto start = w.find("start");
  auto end = w.find("end");
  if (text == w.end() || !text->is_string() || start == w.end() || !start->is_number() || end == w.end() ||
      !end->is_number())
    return false;
  out = {trimmed(text->get<std::string>()), start->get<double>(), end->get<double>(), std::nullopt};
  return true;
}

// What came back: the body of a 2xx answer, or the status and kept body of
// any other, or why the reply was not read to its end.
struct Reply {
  int status = 0;
  bool refused = false;
  QByteArray body;
  std::optional<net::BoundedStreamError> error;
  bool tooLarge = false;
};

QFuture<Reply> readReply(const net::HttpRequest& request, const EndpointTranscription::ReplyBounds& bounds) {
  struct Exchange {
    QPromise<Reply> promise;
    Reply reply;
    std::unique_ptr<net::BoundedStream> stream;
    bool done = false;
    void finish() {
      if (done) return;
      done = true;
      promise.addResult(std::move(reply));
      promise.finish();
      // Later: this runs inside the stream's own callbacks, which hold the exchange.
      if (stream) {
        stream->abort();
        stream.release()->deleteLater();
      }
    }
  };
  auto exchange = std::make_shared<Exchange>();
  exchange->promise.start();
  QFuture<Reply> future = exchange->promise.future();
  net::BoundedStream::Callbacks callbacks;
  callbacks.accept = [](int status, const net::Headers&) { return status >= 200 && status < 300; };
  callbacks.onPiece = [exchange, max = bounds.maxBodyBytes](const QByteArray& piece) {
    if (exchange->reply.body.size() + piece.size() > max) {
      exchange->reply.body.clear();
      exchange->reply.tooLarge = true;
      return exchange->finish();
    }
    exchange->reply.body += piece;
  };
  callbacks.onFinished = [exchange](net::BoundedStream::Outcome outcome) {
    exchange->reply.status = outcome.status;
    exchange->reply.refused = outcome.refused;
    if (outcome.refused) exchange->reply.body = std::move(outcome.refusedBody);
    exchange->reply.error = std::move(outcome.error);
    exchange->finish();
  };
  exchange->stream = net::BoundedStream::open(net::HttpClient::shared(), request, bounds.stream, std::move(callbacks));
  if (exchange->done) exchange->stream.release()->deleteLater();
  return future;
}

QString seconds(std::chrono::milliseconds d) { return QString::number(double(d.count()) / 1000.0); }

// The text for a reply that was not read to its end.
std::string unreadReply(const Reply& reply, const std::string& address,
                        const EndpointTranscription::ReplyBounds& bounds) {
  const std::string server = "Сервер транскрипції " + address;
  const auto tooLarge = [&] {
    return server + " надіслав завелику відповідь (понад " +
           QString::number(double(bounds.maxBodyBytes) / double(1 << 20)).toStdString() + " МіБ), її не прочитано.";
  };
  if (reply.tooLarge) return tooLarge();
  using Kind = net::BoundedStreamError::Kind;
  switch (reply.error->kind) {
    case Kind::silent:
      return server + " перестав надсилати відповідь: нічого не надходило " +
             seconds(bounds.stream.silence).toStdString() + " с.";
    case Kind::slow:
      return server + " надсилає відповідь надто повільно: менше " +
             std::to_string(bounds.stream.minBytesPerWindow) + " байтів за " +
             seconds(bounds.stream.slowWindow).toStdString() + " с.";
    case Kind::lineTooLong: return tooLarge();
    case Kind::transport: break;
  }
  return server + " недоступний: " + reply.error->message.toStdString();
}

}  // namespace

TranscriptionEndpointSettings TranscriptionEndpointSettings::stored() {
  UserDefaults& d = UserDefaults::standard();
  TranscriptionEndpointSettings s;
  s.road = d.stringForKey(key(kRoadKey)) == QStringLiteral("endpoint") ? CloudTranscriptionRoad::endpoint
                                                                      : CloudTranscriptionRoad::account;
  s.base = d.stringForKey(key(kBaseKey)).value_or(QString()).toStdString();
  const std::string model = trimmed(d.stringForKey(key(kModelKey)).value_or(QString()).toStdString());
  if (!model.empty()) s.model = model;
  return s;
}

void TranscriptionEndpointSettings::store() const {
  UserDefaults& d = UserDefaults::standard();
  d.setString(key(kRoadKey), road == CloudTranscriptionRoad::endpoint ? QStringLiteral("endpoint")
                                                                      : QStringLiteral("account"));
  d.setString(key(kBaseKey), QString::fromStdString(trimmed(base)));
  d.setString(key(kModelKey), QString::fromStdString(trimmed(model)));
}

std::optional<QUrl> TranscriptionEndpointSettings::transcriptionsURL() const {
  QUrl url(QString::fromStdString(trimmed(base)), QUrl::StrictMode);
  // No user info: as on the other roads, a password never travels in the
  // address, where it would be stored and shown in the clear.
  if (!url.isValid() || (url.scheme() != QStringLiteral("http") && url.scheme() != QStringLiteral("https")) ||
      url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
    return std::nullopt;
  QString path = url.path();
  while (path.endsWith(QLatin1Char('/'))) path.chop(1);
  if (!path.endsWith(QStringLiteral("/v1"))) path += QStringLiteral("/v1");
  url.setPath(path + QStringLiteral("/audio/transcriptions"));
  return url;
}

std::string TranscriptionEndpointSettings::shownAddress() const {
  const QUrl url(QString::fromStdString(trimmed(base)));
  if (url.host().isEmpty()) return trimmed(base);
  return (url.port() > 0 ? url.host() + QLatin1Char(':') + QString::number(url.port()) : url.host()).toStdString();
}

std::optional<std::string> TranscriptionEndpointSettings::keyProblem() const {
  const std::optional<QUrl> url = transcriptionsURL();
  if (!url || BackendConfig::isUsableBase(*url)) return std::nullopt;
  return std::string(BackendConfig::kKeyNeedsHttps);
}

TranscriptionEndpointKey& TranscriptionEndpointKey::shared() {
  static auto* keys = new TranscriptionEndpointKey(std::make_shared<TremvaloKeychain>(kEntry));  // lives for the process
  return *keys;
}

TranscriptionEndpointKey::TranscriptionEndpointKey(std::shared_ptr<TokenStore> store) : store_(std::move(store)) {}

void TranscriptionEndpointKey::replaceStore(std::shared_ptr<TokenStore> store) {
  store_ = std::move(store);
  sessionOnly_.reset();
}

QCoro::Task<std::optional<std::string>> TranscriptionEndpointKey::load() {
  if (sessionOnly_) {
    std::optional<std::string> copy = sessionOnly_;  // co_return of a member would move it away
    co_return copy;
  }
  co_return co_await store_->loadToken();
}

QCoro::Task<TokenStore::SaveResult> TranscriptionEndpointKey::save(std::string secret) {
  sessionOnly_.reset();
  if (secret.empty()) {
    co_await store_->clearToken();
    co_return TokenStore::SaveResult{true, false, {}};
  }
  TokenStore::SaveResult result = co_await store_->saveToken(secret);
  if (!result.stored) sessionOnly_ = std::move(secret);
  co_return result;
}

namespace EndpointTranscription {

QByteArray formBody(const QByteArray& boundary, const std::vector<std::pair<std::string, std::string>>& fields,
                    const QByteArray& audio) {
  return TranscriptionBackend::multipartForm(boundary, fields, "file", audio);
}

Expected<TranscriptionResult, std::string> decodeVerboseJson(const QByteArray& body) {
  auto parsed = json::parse(std::string_view(body.constData(), static_cast<size_t>(body.size())));
  if (!parsed || !parsed->is_object()) return unexpected(std::string(kUnreadable));
  const Json& root = *parsed;
  auto text = root.find("text");
  if (text == root.end() || !text->is_string()) return unexpected(std::string(kUnreadable));
  TranscriptionResult result;
  result.text = text->get<std::string>();
  if (auto l = root.find("language"); l != root.end() && l->is_string()) result.language = l->get<std::string>();
  const auto segments = root.find("segments");
  const bool hasSegments = segments != root.end() && segments->is_array();
  std::vector<TranscriptionWord> words;
  const auto take = [&](const Json& list) {
    for (const Json& w : list) {
      TranscriptionWord word;
      if (!readWord(w, word)) return false;
      if (!word.text.empty()) words.push_back(std::move(word));
    }
    return true;
  };
  if (auto top = root.find("words"); top != root.end() && top->is_array()) {
    if (!take(*top)) return unexpected(std::string(kUnreadable));
  } else if (hasSegments) {
    for (const Json& s : *segments)
      if (s.is_object())
        if (auto inner = s.find("words"); inner != s.end() && inner->is_array() && !take(*inner))
          return unexpected(std::string(kUnreadable));
  }
  if (!words.empty()) {
    std::vector<TranscriptionBackend::CloudWord> entries;
    for (const TranscriptionWord& w : words) entries.push_back({w.text, "word", *w.start, *w.end, std::nullopt});
    result.words = std::move(words);
    result.segments = TranscriptionBackend::buildSegments(entries);
  } else if (hasSegments) {
    for (const Json& s : *segments) {
      if (!s.is_object() || !s.contains("text") || !s["text"].is_string() || !s.contains("start") ||
          !s["start"].is_number() || !s.contains("end") || !s["end"].is_number())
        return unexpected(std::string(kUnreadable));
      const std::string t = trimmed(s["text"].get<std::string>());
      if (!t.empty()) result.segments.push_back({t, s["start"].get<double>(), s["end"].get<double>(), std::nullopt});
    }
  }
  return result;
}

std::string refusalMessage(int status, const QByteArray& body, const std::optional<std::string>& secret) {
  const std::string code = "(HTTP " + std::to_string(status) + ")";
  std::string message;
  if (status == 401 || status == 403)
    message = "Сервер транскрипції не прийняв ключ " + code + ". Перевірте ключ у Параметрах → Агент.";
  else if (status == 429)
    message = "Сервер транскрипції обмежив запити " + code + ". Спробуйте пізніше.";
  else if (status == 404)
    message = "Сервер транскрипції не знає цієї адреси " + code + ". Перевірте адресу в Параметрах → Агент.";
  else
    message = "Сервер транскрипції відповів помилкою " + code + ".";
  if (std::optional<std::string> own = serverMessage(body)) {
    std::string text = trimmed(*own);
    if (text.size() > kMaxServerMessage) text = text.substr(0, kMaxServerMessage) + "…";
    if (!text.empty()) message += " " + text;
  }
  return masked(std::move(message), secret);
}

TranscriptionTask<TranscriptionResult> transcribe(std::string audioPath, std::optional<std::string> language,
                                                  TranscriptionEndpointSettings settings,
                                                  TranscriptionEndpointKey* keys, ReplyBounds bounds) {
  const std::optional<QUrl> url = settings.transcriptionsURL();
  if (!url || settings.model.size() > TranscriptionEndpointSettings::kMaxModelBytes) {
    settings.road = CloudTranscriptionRoad::endpoint;
    co_return unexpected(TranscriptionFailure::refused(CloudTranscription::endpointProblem(settings).value_or("")));
  }
  TranscriptionEndpointKey& store = keys ? *keys : TranscriptionEndpointKey::shared();
  const std::optional<std::string> secret = co_await store.load();
  if (secret && !secret->empty())
    if (std::optional<std::string> problem = settings.keyProblem())
      co_return unexpected(TranscriptionFailure::refused(*problem + " (" + CloudTranscription::kRoadSetting + ")."));
  // Opened once: a package's media beneath the package, never what a link
  // in it leads to.
  auto audio = files::readNamed(audioPath, kMaxUploadBytes);
  if (!audio) co_return unexpected(TranscriptionFailure::otherError(audio.error().message));
  std::vector<std::pair<std::string, std::string>> fields = {
      {"model", settings.model.empty() ? std::string(TranscriptionEndpointSettings::kDefaultModel) : settings.model},
      {"response_format", "verbose_json"},
      {"timestamp_granularities[]", "word"}};
  if (language && !language->empty()) fields.emplace_back("language", *language);
  const QByteArray boundary = "trv-" + QByteArray::fromStdString(uuid::make()).toUpper();
  net::HttpRequest request;
  request.method = "POST";
  request.url = *url;
  if (secret && !secret->empty())
    request.headers.append(qMakePair(QByteArray("Authorization"), "Bearer " + QByteArray::fromStdString(*secret)));
  request.headers.append(qMakePair(QByteArray("Content-Type"), "multipart/form-data; boundary=" + boundary));
  request.body = formBody(boundary, fields, QByteArray::fromStdString(*audio));
  request.followRedirects = false;
  const Reply reply = co_await readReply(request, bounds);
  if (reply.tooLarge || reply.error) {
    std::string text = masked(unreadReply(reply, settings.shownAddress(), bounds), secret);
    if (reply.tooLarge) co_return unexpected(TranscriptionFailure::refused(std::move(text)));
    co_return unexpected(TranscriptionFailure::otherError(std::move(text)));
  }
  if (reply.status >= 300 && reply.status < 400)
    co_return unexpected(TranscriptionFailure::refused(
        "Сервер транскрипції " + settings.shownAddress() + " переадресовує запит (HTTP " +
            std::to_string(reply.status) + "), а за переадресацією аудіо не надсилається. Вкажіть кінцеву адресу (" +
            CloudTranscription::kRoadSetting + ").",
        reply.status));
  if (reply.refused)
    co_return unexpected(
        TranscriptionFailure::refused(refusalMessage(reply.status, reply.body, secret), reply.status));
  auto decoded = decodeVerboseJson(reply.body);
  if (!decoded) co_return unexpected(TranscriptionFailure::refused(decoded.error()));
  co_return std::move(*decoded);
}

}  // namespace EndpointTranscription

}  // namespace tremvalo
