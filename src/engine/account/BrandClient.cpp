/*
 * Reads and changes the user's brand kits on the backend. The kit operations build a path and a
 * body and hand them to request, which adds the bearer token, sends, and parses the reply into a
 * State, so a change yields the kit list in its reply. The uploads first read the file into
 * memory. setEnabled sends its own request and does not look at the reply body. Failures come back
 * as an empty optional, so a caller cannot tell a missing sign-in from a refused or malformed
 * reply.
 */
#include "engine/account/BrandClient.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <cmath>
#include <cstdio>

#include "core/platform/json/JsonWriter.h"
#include "core/platform/net/HttpClient.h"
#include "engine/account/AccountService.h"
#include "engine/account/BackendConfig.h"

namespace tremvalo::BrandClient {

namespace {

// Applies to everything sent through request, uploads included; the longer limit below is for
// setEnabled alone.
constexpr std::chrono::milliseconds kKitTimeout{30000};
constexpr std::chrono::milliseconds kSwitchTimeout{60000};

// A missing key and a value of another type both give the fallback. Callers pass the field's
// current value, so an id sent as the number 7 leaves the field at its default.
std::string text(const Json& object, const char* key, std::string fallback) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

Kit kitFrom(const Json& object) {
  Kit kit;
  kit.id = text(object, "id", kit.id);
  kit.name = text(object, "name", kit.name);
  kit.accent = text(object, "accent", kit.accent);
  kit.text = text(object, "text", kit.text);
  kit.bg = text(object, "bg", kit.bg);
  kit.font = text(object, "font", kit.font);
  if (auto it = object.find("palette"); it != object.end() && it->is_array()) {
    std::vector<std::string> palette;
    // The palette is taken whole or not at all: ["#ffffff", 3] keeps the default palette instead
    // of a shortened one, while an empty array replaces it.
    bool allText = true;
    for (const Json& colour : *it) {
      if (!colour.is_string()) allText = false;
      else palette.push_back(colour.get<std::string>());
    }
    if (allText) kit.palette = std::move(palette);
  }
  if (auto it = object.find("has_logo"); it != object.end() && it->is_boolean()) kit.hasLogo = it->get<bool>();
  if (auto it = object.find("assets"); it != object.end() && it->is_array()) {
    std::vector<Asset> assets;
    // As with the palette, one entry that is not an object discards the whole list, and the kit
    // keeps its default assets.
    bool allObjects = true;
    for (const Json& item : *it) {
      if (!item.is_object()) {
        allObjects = false;
        continue;
      }
      Asset asset;
      asset.id = text(item, "id", asset.id);
      asset.name = text(item, "name", asset.name);
      if (auto size = item.find("size"); size != item.end() && size->is_number()) {
        // A whole number written as 2048.0 arrives as a double and becomes 2048; 2048.5 leaves the
        // default. The 9e18 bound stays below the int64_t maximum of about 9.22e18, since
        // converting a double outside that range is undefined.
        if (size->is_number_integer())
          asset.size = size->get<int64_t>();
        else if (const double d = size->get<double>(); std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9e18)
          asset.size = static_cast<int64_t>(d);
      }
      assets.push_back(std::move(asset));
    }
    if (allObjects) kit.assets = std::move(assets);
  }
  return kit;
}

// The token, read on the main thread when the request starts.
std::optional<std::string> currentToken() { return AccountService::shared().token(); }

// A segment of the path with everything but the unreserved set encoded.
QString segment(const std::string& id) {
  // Encoding keeps an id inside its own path segment: "a/b" becomes "a%2Fb". A "?" in an id is
  // encoded too, so request does not mistake it for the start of the query.
  return QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(id)));
}

QCoro::Task<std::optional<QByteArray>> readUpload(QString file) {
  const QFileInfo info(file);
  // The size is checked before opening, so an oversized file is refused without reading it.
  if (!info.isFile() || info.size() > kMaxUploadBytes) co_return std::nullopt;
  QFile in(file);
  if (!in.open(QIODevice::ReadOnly)) co_return std::nullopt;
  // One byte past the limit is asked for, so a file that grew after the size check is refused
  // rather than cut off.
  QByteArray bytes = in.read(kMaxUploadBytes + 1);
  if (bytes.size() > kMaxUploadBytes) co_return std::nullopt;
  co_return bytes;
}

}  // namespace

std::optional<State> parse(const QByteArray& body) {
  // The last argument turns exceptions off; malformed text gives a discarded value, tested next.
  const Json root = Json::parse(body.begin(), body.end(), nullptr, false);
  if (root.is_discarded() || !root.is_object()) return std::nullopt;
  const auto items = root.find("items");
  if (items == root.end() || !items->is_array()) return std::nullopt;
  State state;
  for (const Json& item : *items) {
    // Stricter than the fields inside a kit: a single item that is not an object rejects the whole
    // reply, so no partial list is shown as complete.
    if (!item.is_object()) return std::nullopt;
    state.items.push_back(kitFrom(item));
  }
  // The switch and the active id are optional; when absent or of another type they keep the
  // defaults of State.
  if (auto it = root.find("enabled"); it != root.end() && it->is_boolean()) state.enabled = it->get<bool>();
  if (auto it = root.find("active_id"); it != root.end() && it->is_string()) state.activeId = it->get<std::string>();
  return state;
}

QString mime(const QString& path) {
  // Only the last extension counts and the content is not examined: "Logo.PNG" gives image/png,
  // "a.tar.gz" falls through to the generic type.
  const QString extension = QFileInfo(path).suffix().toLower();
  static const std::pair<const char*, const char*> types[] = {
      {"png", "image/png"},         {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"webp", "image/webp"},
      {"pdf", "application/pdf"},   {"ttf", "font/ttf"},   {"otf", "font/otf"},    {"txt", "text/plain"},
      {"md", "text/markdown"},
  };
  for (const auto& [ext, type] : types)
    if (extension == QLatin1String(ext)) return QString::fromLatin1(type);
  return QStringLiteral("application/octet-stream");
}

// An invalid colour becomes "#ffffff", and alpha is dropped. A channel of 0.5 scales to 127.5,
// rounds to 128 and is written as 80. The clamp holds each channel to two digits, so the text and
// its terminator fill the eight bytes exactly.
QString hex(const QColor& color) {
  QColor srgb = color.isValid() ? color.toRgb() : QColor(Qt::white);
  const auto channel = [](double v) { return static_cast<int>(std::round(std::clamp(v, 0.0, 1.0) * 255.0)); };
  char out[8];
  std::snprintf(out, sizeof out, "#%02x%02x%02x", channel(srgb.redF()), channel(srgb.greenF()), channel(srgb.blueF()));
  return QString::fromLatin1(out);
}

// These are the same keys kitFrom reads the colours from, so the two must change together.
QString roleKey(ColorRole role) {
  switch (role) {
    case ColorRole::accent: return QStringLiteral("accent");
    case ColorRole::text: return QStringLiteral("text");
    case ColorRole::bg: return QStringLiteral("bg");
  }
  return QString();
}

const std::vector<std::string>& fonts() {
  static const std::vector<std::string> list{"Noto Sans", "Noto Serif", "DejaVu Sans", "Liberation Sans", "Inter"};
  return list;
}

// The result is plain ASCII and fits a query value: "a&b.png" becomes "a%26b.png", so the "&" does
// not start another parameter.
QByteArray encodedFileName(const QString& name) { return QUrl::toPercentEncoding(name); }

QCoro::Task<std::optional<State>> request(QString path, QByteArray method, std::optional<Json> body,
                                          std::optional<std::pair<QByteArray, QByteArray>> raw) {
  // Token and address are read before the first suspension, so the request keeps the token it
  // started with even if the account changes while it waits.
  const std::optional<std::string> token = currentToken();
  const std::optional<QUrl> base = BackendConfig::serverURL();
  if (!token || !base) co_return std::nullopt;
  // The query is split off because endpoint treats its argument as a path, where a "?" would be
  // encoded. The part after it must already be percent-encoded, as strict mode does not repair it.
  const qsizetype mark = path.indexOf('?');
  QUrl url = BackendConfig::endpoint(*base, mark < 0 ? path : path.left(mark));
  if (mark >= 0) url.setQuery(path.mid(mark + 1), QUrl::StrictMode);
  net::HttpRequest out;
  out.method = method;
  out.url = url;
  out.timeout = kKitTimeout;
  out.headers.append(qMakePair(QByteArray("Authorization"), "Bearer " + QByteArray::fromStdString(*token)));
  // A JSON body takes precedence over raw bytes. With neither, as for load, activate and the
  // deletions, no Content-Type is sent.
  if (body) {
    auto encoded = json::write(*body);
    if (!encoded) co_return std::nullopt;
    out.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    out.body = QByteArray::fromStdString(*encoded);
  } else if (raw) {
    out.headers.append(qMakePair(QByteArray("Content-Type"), raw->second));
    out.body = raw->first;
  }
  auto reply = co_await net::HttpClient::shared().send(std::move(out));
  // Only 200 counts as success; a 201 or 204 also gives an empty result. A 401 ends here too,
  // without touching the sign-in.
  if (!reply || reply->status != 200) co_return std::nullopt;
  co_return parse(reply->body);
}

QCoro::Task<std::optional<State>> load() { return request(QStringLiteral("api/brandkits"), "GET"); }

// Not a coroutine itself: it returns the task of request, whose by-value parameters live in that
// coroutine's own frame, so nothing refers to the locals here after the return.
QCoro::Task<std::optional<State>> create(std::string name) {
  Json body = Json::object();
  body["name"] = name;
  return request(QStringLiteral("api/brandkits"), "POST", std::move(body));
}

QCoro::Task<std::optional<State>> remove(std::string kitId) {
  return request(QStringLiteral("api/brandkits/") + segment(kitId), "DELETE");
}

QCoro::Task<std::optional<State>> update(std::string kitId, std::vector<std::pair<std::string, std::string>> fields,
                                         std::optional<std::vector<std::string>> palette) {
  Json body = Json::object();
  // Only the given fields are sent, and a key listed twice keeps its last value. An absent palette
  // is left out, whereas an empty one is sent as [].
  for (const auto& [key, value] : fields) body[key] = value;
  if (palette) body["palette"] = *palette;
  return request(QStringLiteral("api/brandkits/") + segment(kitId), "PUT", std::move(body));
}

QCoro::Task<std::optional<State>> activate(std::string kitId) {
  return request(QStringLiteral("api/brandkits/") + segment(kitId) + QStringLiteral("/activate"), "POST");
}

QCoro::Task<std::optional<State>> uploadLogo(std::string kitId, QString file) {
  // Checked before the file is read, to spare the work when nobody is signed in; request reads the
  // token again for the sending.
  if (!currentToken()) co_return std::nullopt;
  auto bytes = co_await readUpload(file);
  if (!bytes) co_return std::nullopt;
  co_return co_await request(QStringLiteral("api/brandkits/") + segment(kitId) + QStringLiteral("/logo"), "POST",
                             std::nullopt, std::pair{*bytes, mime(file).toLatin1()});
}

QCoro::Task<std::optional<State>> deleteLogo(std::string kitId) {
  return request(QStringLiteral("api/brandkits/") + segment(kitId) + QStringLiteral("/logo"), "DELETE");
}

QCoro::Task<std::optional<State>> uploadAsset(std::string kitId, QString file) {
  if (!currentToken()) co_return std::nullopt;
  auto bytes = co_await readUpload(file);
  if (!bytes) co_return std::nullopt;
  // Only the last component of the local path is sent as the name, not the directories.
  const QString path = QStringLiteral("api/brandkits/") + segment(kitId) + QStringLiteral("/assets?name=") +
                       QString::fromLatin1(encodedFileName(QFileInfo(file).fileName()));
  co_return co_await request(path, "POST", std::nullopt, std::pair{*bytes, mime(file).toLatin1()});
}

QCoro::Task<std::optional<State>> deleteAsset(std::string kitId, std::string assetId) {
  return request(QStringLiteral("api/brandkits/") + segment(kitId) + QStringLiteral("/assets/") + segment(assetId),
                 "DELETE");
}

QCoro::Task<std::optional<bool>> setEnabled(bool on) {
  const std::optional<std::string> token = currentToken();
  const std::optional<QUrl> base = BackendConfig::serverURL();
  if (!token || !base) co_return std::nullopt;
  net::HttpRequest out;
  out.method = "PUT";
  out.url = BackendConfig::endpoint(*base, QStringLiteral("api/brandkit/enabled"));
  out.timeout = kSwitchTimeout;
  out.headers.append(qMakePair(QByteArray("Authorization"), "Bearer " + QByteArray::fromStdString(*token)));
  out.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
  out.body = on ? QByteArray(R"({"enabled":true})") : QByteArray(R"({"enabled":false})");
  auto reply = co_await net::HttpClient::shared().send(std::move(out));
  if (!reply || reply->status != 200) co_return std::nullopt;
  // Returns the value asked for, not one reported by the backend. Test the optional itself first:
  // an empty result means failure, while a contained false means the switch was turned off.
  co_return on;
}

}  // namespace tremvalo::BrandClient
