#pragma once
// Finds where the file of a media id lies for the open project. The two
// providers are asked afresh on every query, so answers follow the current
// manifest and package location; instance queries run on the main thread,
// the static ones anywhere.
//
// A project-relative path resolves only inside the package: one that is
// absolute, climbs out with "..", or leads out through a link inside the
// package (the file itself, or a folder on its way) has no location and
// counts as missing. An external path must be absolute. A package's file is
// told by opening it beneath the package (files::openBeneath), and the
// package is confined (files::confineToFolder) before any path inside it
// is handed out, so that the readers, which take paths, open it beneath
// the package too. An entry the session withholds (an external file the
// user has not vouched for) has no location either and counts as missing,
// without anything looking at its file.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <QUrl>

#include "core/models/MediaManifest.h"

namespace tremvalo {

class MediaResolver {
 public:
  using ManifestProvider = std::function<MediaManifest()>;
  using ProjectURLProvider = std::function<std::optional<QUrl>()>;
  // Whether the entry with this id is withheld.
  using WithheldProvider = std::function<bool(const std::string& id)>;

  // A provider left empty answers an empty library, no location and
  // nothing withheld.
  MediaResolver(ManifestProvider manifest, ProjectURLProvider projectURL, WithheldProvider withheld = {});

  // The first entry with this id.
  std::optional<MediaManifestEntry> entry(std::string_view id) const;
  // Where the file should be, whether or not it exists.
  std::optional<QUrl> expectedURL(std::string_view id) const;
  // The same by the source's text alone, touching no file: for the main
  // thread, whose every look at a file may be held by a mount that
  // stopped answering. An entry leading out through a link has one here;
  // the library's check on the media reads marks it missing.
  std::optional<QUrl> namedURL(std::string_view id) const;
  // namedURL() of every entry at once, with its entry (the first of an id;
  // withheld ones left out): one look at the manifest for many ids.
  struct Named {
    MediaManifestEntry entry;
    QUrl url;
  };
  std::unordered_map<std::string, Named> namedEntries() const;
  // The expected location, only when something (file or folder) is there.
  std::optional<QUrl> resolveURL(std::string_view id) const;
  // The expected location as a file-system path, in the file's own bytes.
  std::optional<std::string> expectedPath(std::string_view id) const;
  // The expected path, only when a regular file (or a link to one) is
  // there: what the readers of media take.
  std::optional<std::string> filePath(std::string_view id) const;

  // Expected locations by id, for callers that need many at once; entries
  // without a location are left out, and a repeated id keeps its first.
  static std::unordered_map<std::string, QUrl> expectedURLMap(const std::vector<MediaManifestEntry>& entries,
                                                              const std::optional<QUrl>& projectURL,
                                                              const std::set<std::string>& withheld = {});
  // The same by the sources' text alone, touching no file, for the main
  // thread: a package's entry reached through a link out of it is told
  // only by standsThere(). The package is confined here, so every reader
  // of these paths opens them beneath it.
  static std::unordered_map<std::string, QUrl> namedURLMap(const std::vector<MediaManifestEntry>& entries,
                                                           const std::optional<QUrl>& projectURL,
                                                           const std::set<std::string>& withheld = {});
  // Whether the file a source names is there to be used: touches it, so
  // it is asked on a media-read worker.
  static bool standsThere(const MediaSource& source, ClipType type, const std::optional<std::string>& projectPath);
  // Ids whose files do not exist, project-relative ones without a
  // projectPath and withheld ones included.
  static std::set<std::string> missingAssetIds(const std::vector<MediaManifestEntry>& entries,
                                               const std::optional<std::string>& projectPath,
                                               const std::set<std::string>& withheld = {});
  // The same question for one entry (this touches its file).
  static bool isMissing(const MediaManifestEntry& entry, const std::optional<std::string>& projectPath,
                        const std::set<std::string>& withheld = {});

 private:
  MediaManifest manifest() const;
  std::optional<QUrl> projectURL() const;

  std::optional<MediaManifestEntry> placedEntry(std::string_view id) const;

  ManifestProvider manifest_;
  ProjectURLProvider projectURL_;
  WithheldProvider withheld_;
};

}  // namespace tremvalo
