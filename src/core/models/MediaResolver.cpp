#include "core/models/MediaResolver.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/platform/base/FileOps.h"
#include "core/platform/base/OpenBeneath.h"
#include "core/platform/base/QtFileName.h"

namespace tremvalo {
namespace {

// What stands at an entry's place. A package's own file is opened beneath
// the package to tell (closed at once): no link out of it and no /proc
// link is followed, however long the chain. An external path is looked at
// by its name only when asked.
enum class Standing { file, other, absent, unknown };

struct Place {
  std::string path;
  Standing standing = Standing::unknown;
};

// The file-system path of an entry's file, or none when it has no place:
// a project-relative source without a package, or one that would leave it
// (by its text, or through a link inside the package), or an external
// path that is not absolute (it would name a place in whatever folder the
// process works in) or that is reached through /proc (a package from
// elsewhere names the user's home as /proc/self/cwd/…): such an entry is
// shown as missing, and nothing reads it. A package's path is handed out
// only once the package is confined, so that every reader opens it beneath
// the package too.
std::optional<Place> placeOf(const MediaSource& source, const std::optional<std::string>& projectPath) {
  if (!source.isProject()) {
    if (source.path.empty() || source.path.front() != '/' || files::reachedThroughProc(source.path))
      return std::nullopt;
    return Place{source.path, Standing::unknown};
  }
  if (!projectPath || projectPath->empty()) return std::nullopt;
  auto path = files::resolveInside(*projectPath, source.path);
  if (!path) return std::nullopt;
  files::confineToFolder(*projectPath);
  auto opened = files::openBeneath(*projectPath, source.path);
  if (opened) return Place{std::move(*path), Standing::file};
  switch (opened.error().code) {
    case ENOENT:
    case ENOTDIR: return Place{std::move(*path), Standing::absent};
    case EISDIR:
    case EINVAL: return Place{std::move(*path), Standing::other};
    default: return std::nullopt;  // out of the package, or through /proc
  }
}

bool somethingThere(const Place& place) {
  if (place.standing != Standing::unknown) return place.standing != Standing::absent;
  std::error_code ec;
  return !place.path.empty() && std::filesystem::exists(place.path, ec);
}

bool regularThere(const Place& place) {
  if (place.standing != Standing::unknown) return place.standing == Standing::file;
  return files::isRegularFile(place.path);
}

std::optional<std::string> localPath(const std::optional<QUrl>& url) {
  if (!url || !url->isLocalFile()) return std::nullopt;
  return filename::localPath(*url);
}

std::optional<QUrl> expectedURLOf(const MediaSource& source,
                                  const std::optional<std::string>& projectPath) {
  auto place = placeOf(source, projectPath);
  if (!place) return std::nullopt;
  return filename::fileUrl(place->path);
}

}  // namespace

MediaResolver::MediaResolver(ManifestProvider manifest, ProjectURLProvider projectURL)
    : manifest_(std::move(manifest)), projectURL_(std::move(projectURL)) {}

MediaManifest MediaResolver::manifest() const { return manifest_ ? manifest_() : MediaManifest{}; }

std::optional<QUrl> MediaResolver::projectURL() const {
  return projectURL_ ? projectURL_() : std::nullopt;
}

std::optional<MediaManifestEntry> MediaResolver::entry(std::string_view id) const {
  MediaManifest m = manifest();
  for (auto& e : m.entries)
    if (e.id == id) return std::move(e);
  return std::nullopt;
}

std::optional<QUrl> MediaResolver::expectedURL(std::string_view id) const {
  auto path = expectedPath(id);
  if (!path) return std::nullopt;
  return filename::fileUrl(*path);
}

std::optional<QUrl> MediaResolver::resolveURL(std::string_view id) const {
  auto e = entry(id);
  auto place = e ? placeOf(e->source, localPath(projectURL())) : std::nullopt;
  if (!place || !somethingThere(*place)) return std::nullopt;
  return filename::fileUrl(place->path);
}

std::optional<std::string> MediaResolver::expectedPath(std::string_view id) const {
  auto e = entry(id);
  auto place = e ? placeOf(e->source, localPath(projectURL())) : std::nullopt;
  if (!place) return std::nullopt;
  return std::move(place->path);
}

std::optional<std::string> MediaResolver::filePath(std::string_view id) const {
  auto e = entry(id);
  auto place = e ? placeOf(e->source, localPath(projectURL())) : std::nullopt;
  if (!place || !regularThere(*place)) return std::nullopt;
  return std::move(place->path);
}

std::unordered_map<std::string, QUrl> MediaResolver::expectedURLMap(
    const std::vector<MediaManifestEntry>& entries, const std::optional<QUrl>& projectURL) {
  std::unordered_map<std::string, QUrl> out;
  out.reserve(entries.size());
  const auto projectPath = localPath(projectURL);
  for (const auto& e : entries)
    if (auto url = expectedURLOf(e.source, projectPath)) out.emplace(e.id, std::move(*url));
  return out;
}

std::set<std::string> MediaResolver::missingAssetIds(const std::vector<MediaManifestEntry>& entries,
                                                     const std::optional<std::string>& projectPath) {
  std::set<std::string> missing;
  for (const auto& e : entries) {
    auto place = placeOf(e.source, projectPath);
    if (!place || !somethingThere(*place)) missing.insert(e.id);
  }
  return missing;
}

}  // namespace tremvalo
