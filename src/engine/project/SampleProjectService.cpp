/*
 * Finds sample packages already on disk and decodes a sample's summary from JSON. cachedURL()
 * takes the folder from cacheRoot(), turns the slug into a folder name with safeName(), checks
 * that name and then lists the folder for a package. A step that fails ends the lookup with no
 * result instead of an error.
 */
#include "engine/project/SampleProjectService.h"

#include <QFile>
#include <QStandardPaths>
#include <filesystem>

#include "core/platform/base/FileOps.h"

namespace fs = std::filesystem;

namespace tremvalo {

std::string SampleProjectService::SampleError::description() const {
  switch (kind) {
    case Kind::http: return "Server returned HTTP " + std::to_string(status) + ".";
    case Kind::notConfigured: return "Backend not configured.";
    case Kind::malformed: return "The sample response was malformed.";
  }
  return "Backend not configured.";
}

SampleProjectService& SampleProjectService::shared() {
  // Created on first use and never deleted, so the reference stays valid even while other static
  // objects are destroyed at exit.
  static SampleProjectService* service = new SampleProjectService;
  return *service;
}

std::optional<std::string> SampleProjectService::cacheRoot() {
  auto location = [](QStandardPaths::StandardLocation which) {
    return QFile::encodeName(QStandardPaths::writableLocation(which)).toStdString();
  };
  std::string base = location(QStandardPaths::GenericDataLocation);
  std::error_code ec;
  if (!base.empty()) fs::create_directories(base, ec);
  if (base.empty() || ec) {
    // Never a fixed name in the shared temporary folder, where another
    // user could plant a package: the runtime folder is private (0700).
    base = location(QStandardPaths::RuntimeLocation);
    if (base.empty()) return std::nullopt;
  }
  return base + "/TremvaloStudio/Samples";
}

std::string SampleProjectService::safeName(const std::string& slug) {
  std::string name = slug;
  // Separators are replaced before the trim, so "/Demo/" becomes "Demo" and "a/b" becomes "a b".
  // Different slugs can share a name: "a:b" gives "a b" too.
  for (char& c : name)
    if (c == '/' || c == ':' || c == '\\') c = ' ';
  const size_t first = name.find_first_not_of(" \t");
  if (first == std::string::npos) return "Sample";
  const size_t last = name.find_last_not_of(" \t");
  return name.substr(first, last - first + 1);
}

std::optional<std::string> SampleProjectService::cachedURL(const std::string& slug) const {
  const std::optional<std::string> root = cacheRoot();
  if (!root) return std::nullopt;
  // "." and ".." survive safeName() and would name the samples folder
  // itself or the folder above it.
  const std::string name = safeName(slug);
  if (!files::isSafeFileName(name)) return std::nullopt;
  const std::optional<std::string> folder = files::resolveInside(*root, name);
  if (!folder) return std::nullopt;
  std::error_code ec;
  // The error_code forms keep a missing or unreadable folder from throwing. Directory order is
  // unspecified, so with several packages it is not fixed which one is returned.
  for (fs::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".tremvalo") return it->path().string();
  return std::nullopt;
}

json::Decoded<SampleProjectService::Summary> decodeSampleSummary(const Json& value) {
  using json::Field;
  json::ObjectReader r(value);
  SampleProjectService::Summary s;
  // No read returns early: a required field without a value leaves an empty string in s, and the
  // result comes from finish().
  s.slug = r.read<std::string>("slug", Field::required).value_or("");
  s.title = r.read<std::string>("title", Field::required).value_or("");
  s.posterUrl = r.read<std::string>("posterUrl", Field::optional);
  return r.finish(std::move(s));
}

}  // namespace tremvalo
