#pragma once
// The folders the storage page counts as the cache, and the walks over
// them. Walks block on the file system: run them off the main thread.
//
// Only an absolute path strictly inside the user's cache or data base is
// ever emptied or measured (none while HOME is unset), and links are never
// followed: a link inside a cache folder is removed as a link, and what it
// points at is neither counted nor touched.
#include <cstdint>
#include <string>
#include <vector>

namespace tremvalo::storage {

// The six cache folders, in order: generated image clips, the media
// visual cache, transcripts, enhanced audio, voice activity and speaker
// voices. The transcript folder lies outside the cache root and is
// created here when missing.
const std::vector<std::string>& cacheFolders();

// Whether `path` may be measured or emptied: absolute, without "." or
// ".." parts, strictly inside the cache or data base, with HOME set.
bool isManagedLocation(const std::string& path);

// Bytes of the regular files under `folder` at every depth; links and
// unreadable entries count 0, as does a folder that is not managed.
int64_t treeBytes(const std::string& folder);
int64_t totalBytes(const std::vector<std::string>& folders);

// Removes every entry directly inside `folder` (hidden ones too), keeping
// the folder; entries that cannot be removed stay.
void emptyFolder(const std::string& folder);

}  // namespace tremvalo::storage
