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
//
// namedPath() is the part of this that reads the text alone.
std::optional<std::string> namedPath(const MediaSource& source, const std::optional<std::string>& projectPath) {
  if (!source.isProject()) {
    if (source.path.empty() || source.path.front() != '/' || files::namesProcByText(source.path))
      return std::nullopt;
    return source.path;
  }
  if (!projectPath || projectPath->empty()) return std::nullopt;
  return files::resolveInside(*projectPath, source.path);
}

std::optional<Place> placeOf(const MediaSource& source, const std::optional<std::string>& projectPath) {
  auto path = namedPath(source, projectPath);
  if (!path) return std::nullopt;
  if (!source.isProject()) {
    if (files::reachedThroughProc(*path)) return std::nullopt;  // through a link
    return Place{std::move(*path), Standing::unknown};
  }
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

MediaResolver::MediaResolver(ManifestProvider manifest, ProjectURLProvider projectURL, WithheldProvider withheld)
    : manifest_(std::move(manifest)), projectURL_(std::move(projectURL)), withheld_(std::move(withheld)) {}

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

// The entry, unless it is withheld: then it has no place at all.
std::optional<MediaManifestEntry> MediaResolver::placedEntry(std::string_view id) const {
  auto e = entry(id);
  if (e && withheld_ && withheld_(e->id)) return std::nullopt;
  return e;
}

std::optional<QUrl> MediaResolver::expectedURL(std::string_view id) const {
  auto path = expectedPath(id);
  if (!path) return std::nullopt;
  return filename::fileUrl(*path);
}

std::optional<QUrl> MediaResolver::namedURL(std::string_view id) const {
  auto e = placedEntry(id);
  if (!e) return std::nullopt;
  const auto projectPath = localPath(projectURL());
  auto path = namedPath(e->source, projectPath);
  if (!path) return std::nullopt;
  if (e->source.isProject()) files::confineToFolder(*projectPath);
  return filename::fileUrl(*path);
}

std::unordered_map<std::string, MediaResolver::Named> MediaResolver::namedEntries() const {
  MediaManifest m = manifest();
  const auto projectPath = localPath(projectURL());
  if (projectPath && !projectPath->empty()) files::confineToFolder(*projectPath);
  std::unordered_map<std::string, Named> out;
  out.reserve(m.entries.size());
  for (MediaManifestEntry& e : m.entries) {
    if (out.contains(e.id) || (withheld_ && withheld_(e.id))) continue;
    if (auto path = namedPath(e.source, projectPath)) {
      QUrl url = filename::fileUrl(*path);
      std::string id = e.id;
      out.emplace(std::move(id), Named{std::move(e), std::move(url)});
    }
  }
  return out;
}

std::optional<QUrl> MediaResolver::resolveURL(std::string_view id) const {
  auto e = placedEntry(id);
  auto place = e ? placeOf(e->source, localPath(projectURL())) : std::nullopt;
  if (!place || !somethingThere(*place)) return std::nullopt;
  return filename::fileUrl(place->path);
}

std::optional<std::string> MediaResolver::expectedPath(std::string_view id) const {
  auto e = placedEntry(id);
  auto place = e ? placeOf(e->source, localPath(projectURL())) : std::nullopt;
  if (!place) return std::nullopt;
  return std::move(place->path);
}

std::optional<std::string> MediaResolver::filePath(std::string_view id) const {
  auto e = placedEntry(id);
  auto place = e ? placeOf(e->source, localPath(projectURL())) : std::nullopt;
  if (!place || !regularThere(*place)) return std::nullopt;
  return std::move(place->path);
}

std::unordered_map<std::string, QUrl> MediaResolver::expectedURLMap(const std::vector<MediaManifestEntry>& entries,
                                                                    const std::optional<QUrl>& projectURL,
                                                                    const std::set<std::string>& withheld) {
  std::unordered_map<std::string, QUrl> out;
  out.reserve(entries.size());
  const auto projectPath = localPath(projectURL);
  for (const auto& e : entries)
    if (!withheld.contains(e.id))
      if (auto url = expectedURLOf(e.source, projectPath)) out.emplace(e.id, std::move(*url));
  return out;
}

std::unordered_map<std::string, QUrl> MediaResolver::namedURLMap(const std::vector<MediaManifestEntry>& entries,
                                                                 const std::optional<QUrl>& projectURL,
                                                                 const std::set<std::string>& withheld) {
  std::unordered_map<std::string, QUrl> out;
  out.reserve(entries.size());
  const auto projectPath = localPath(projectURL);
  if (projectPath && !projectPath->empty()) files::confineToFolder(*projectPath);
  for (const auto& e : entries)
    if (!withheld.contains(e.id))
      if (auto path = namedPath(e.source, projectPath)) out.emplace(e.id, filename::fileUrl(*path));
  return out;
}

// Media is there only as a regular file: a device, a FIFO or a folder
// named by an entry is never opened and shows as offline. A sequence
// names no file of its own and only has to exist.
bool MediaResolver::standsThere(const MediaSource& source, ClipType type,
                                const std::optional<std::string>& projectPath) {
  auto place = placeOf(source, projectPath);
  if (!place) return false;  // out of the package, through a link or /proc
  std::error_code ec;
  return type == ClipType::sequence ? std::filesystem::exists(place->path, ec) : files::isRegularFile(place->path);
}

std::set<std::string> MediaResolver::missingAssetIds(const std::vector<MediaManifestEntry>& entries,
                                                     const std::optional<std::string>& projectPath,
                                                     const std::set<std::string>& withheld) {
  std::set<std::string> missing;
  for (const auto& e : entries)
    if (isMissing(e, projectPath, withheld)) missing.insert(e.id);
  return missing;
}

bool MediaResolver::isMissing(const MediaManifestEntry& entry, const std::optional<std::string>& projectPath,
                              const std::set<std::string>& withheld) {
  if (withheld.contains(entry.id)) return true;
  auto place = placeOf(entry.source, projectPath);
  return !place || !somethingThere(*place);
}

}  // namespace tremvalo
