#pragma once
// The signed-in user's brand kits on the cloud backend: each operation
// sends at most one request and answers the account's whole brand-kit
// state as the server replied with it (a caller replaces its copy), or
// none. None is the only failure answer: no token, an unreadable file, a
// transport failure or time-out, any status but 200, a body that does not
// parse. Nothing is logged, kept or retried.
//
// Kit and asset ids travel as percent-encoded path segments and brand-file
// names with the unreserved characters only ("a&b.pdf" is sent as
// "a%26b.pdf"). An upload must be a regular file of at most 64 MiB,
// checked before it is read. Main thread: the token is read there and the
// exchange is awaited there.
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QColor>
#include <QString>
#include <qcoro/qcorotask.h>

#include "core/platform/json/Json.h"

namespace tremvalo::BrandClient {

inline constexpr qint64 kMaxUploadBytes = 64ll * 1024 * 1024;

struct Asset {
  std::string id;
  std::string name = "file";
  int64_t size = 0;
  bool operator==(const Asset&) const = default;
};

struct Kit {
  std::string id;
  std::string name = "Мій бренд";
  std::string accent = "#c9a96a";
  std::string text = "#ffffff";
  std::string bg = "#0a0a0c";
  std::string font = "Noto Sans";
  std::vector<std::string> palette;
  bool hasLogo = false;
  std::vector<Asset> assets;
  bool operator==(const Kit&) const = default;
};

struct State {
  bool enabled = true;
  std::optional<std::string> activeId;
  std::vector<Kit> items;
  bool operator==(const State&) const = default;
};

enum class ColorRole { accent, text, bg };

// The reply of a kit operation; none unless "items" is an array of objects.
std::optional<State> parse(const QByteArray& body);
// The content type sent for a file, by its extension.
QString mime(const QString& path);
// "#rrggbb" in lower case, sRGB, halves rounded away from zero.
QString hex(const QColor& color);
QString roleKey(ColorRole role);

// One kit request: `path` relative to the base address, which may end in
// a query ("api/brandkits/K/assets?name=a%26b.pdf"); the token, a 30 s
// limit, and an optional JSON body or raw bytes with their content type.
// Only a 200 answer is parsed.
QCoro::Task<std::optional<State>> request(QString path, QByteArray method, std::optional<Json> body = std::nullopt,
                                          std::optional<std::pair<QByteArray, QByteArray>> raw = std::nullopt);

QCoro::Task<std::optional<State>> load();
QCoro::Task<std::optional<State>> create(std::string name);
QCoro::Task<std::optional<State>> remove(std::string kitId);
QCoro::Task<std::optional<State>> update(std::string kitId, std::vector<std::pair<std::string, std::string>> fields,
                                         std::optional<std::vector<std::string>> palette);
QCoro::Task<std::optional<State>> activate(std::string kitId);
QCoro::Task<std::optional<State>> uploadLogo(std::string kitId, QString file);
QCoro::Task<std::optional<State>> deleteLogo(std::string kitId);
QCoro::Task<std::optional<State>> uploadAsset(std::string kitId, QString file);
QCoro::Task<std::optional<State>> deleteAsset(std::string kitId, std::string assetId);
QCoro::Task<std::optional<bool>> setEnabled(bool on);

// The fonts a kit may use, in the order they are offered.
const std::vector<std::string>& fonts();
// A file name as the brand-file upload's query sends it: UTF-8, every
// byte outside the unreserved set percent-encoded.
QByteArray encodedFileName(const QString& name);

}  // namespace tremvalo::BrandClient
