/*
 * Lists the cache folders, measures them and empties them, with one path check in front of both
 * walks. treeBytes() and emptyFolder() ask isManagedLocation() first and return 0 or do nothing
 * when it refuses, so a caller may pass a path on without testing it. File system failures arrive
 * as error codes and lead to a smaller total or an entry left in place.
 */
#include "views/settings/StorageFolders.h"

#include <cstdlib>
#include <filesystem>

#include <QStandardPaths>

#include "core/platform/cache/DiskCache.h"
#include "engine/transcription/TranscriptCache.h"
#include "services/app/AppServices.h"

namespace tremvalo::storage {

namespace fs = std::filesystem;

namespace {

std::string base(QStandardPaths::StandardLocation location) {
  return QStandardPaths::writableLocation(location).toStdString();
}

// Compares part by part instead of as text: with root /home/u/.cache, the path /home/u/.cache/a is
// inside, /home/u/.cache2 differs at the last part, and /home/u/.cache itself has no part left
// over.
bool strictlyInside(const fs::path& path, const fs::path& root) {
  // An empty, relative or bare "/" root admits nothing.
  if (root.empty() || !root.is_absolute() || root == root.root_path()) return false;
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return p != path.end() && !p->empty();
}

}  // namespace

const std::vector<std::string>& cacheFolders() {
  // Built by the first caller, on whichever thread that is; later calls get the same list and do
  // not create the transcript folder again.
  static const std::vector<std::string> folders = [] {
    std::vector<std::string> list;
    list.push_back(DiskCache::named("ImageVideos").directory);
    list.push_back(DiskCache::named("MediaVisualCache").directory);
    const std::string transcripts = TranscriptCache::directory();
    // Creation passes the same check as the walks. A failure is ignored and the path is listed
    // either way.
    if (isManagedLocation(transcripts)) {
      std::error_code ignored;
      fs::create_directories(transcripts, ignored);
    }
    list.push_back(transcripts);
    list.push_back(DiskCache::named("EnhancedAudio").directory);
    list.push_back(DiskCache::named("AudioAnalysis").directory);
    list.push_back(DiskCache::named("SpeakerVoices").directory);
    return list;
  }();
  return folders;
}

bool isManagedLocation(const std::string& text) {
  const char* home = std::getenv("HOME");
  if (!home || !*home || text.empty()) return false;
  const fs::path path(text);
  if (!path.is_absolute()) return false;
  // Parts are matched as written, so a ".." after the base would pass the prefix test and still
  // lead out of it.
  for (const fs::path& part : path)
    if (part == "." || part == "..") return false;
  return strictlyInside(path, base(QStandardPaths::GenericCacheLocation)) ||
         strictlyInside(path, base(QStandardPaths::GenericDataLocation));
}

int64_t treeBytes(const std::string& folder) {
  if (!isManagedLocation(folder)) return 0;
  std::error_code error;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
  if (error) return 0;
  int64_t total = 0;
  for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
    // A failed step ends the walk; the bytes summed so far are returned.
    if (error) break;
    std::error_code statusError;
    // symlink_status: a link counts as itself (0), never as its target
    if (!fs::is_regular_file(it->symlink_status(statusError)) || statusError) continue;
    std::error_code sizeError;
    const auto size = it->file_size(sizeError);
    if (!sizeError) total += int64_t(size);
  }
  return total;
}

int64_t totalBytes(const std::vector<std::string>& folders) {
  int64_t total = 0;
  for (const std::string& folder : folders) total += treeBytes(folder);
  return total;
}

void emptyFolder(const std::string& folder) {
  if (!isManagedLocation(folder)) return;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return;
  // Collected before anything is removed, because it is unspecified whether an open directory
  // iterator still reports entries deleted meanwhile.
  std::vector<fs::path> entries;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    entries.push_back(it->path());
  }
  for (const fs::path& entry : entries) {
    std::error_code ignored;
    // remove_all removes a link itself and does not descend through links
    fs::remove_all(entry, ignored);
  }
}

}  // namespace tremvalo::storage
