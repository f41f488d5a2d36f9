#pragma once
// The rules of the per-user cache folder: where it is, how large it may
// grow, how it is trimmed (least recently used first) and the file
// identity tag cache users put into their keys, so that an entry stops
// matching once its source file changes.
//
// Everything is static, keeps no state of its own beyond the root and the
// preference reader, and may be called from any thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tremvalo {

struct DiskCache {
  // One cache user's own folder under the root.
  std::string directory;

  bool operator==(const DiskCache&) const = default;

  // The cache user's folder `name` under the root, created with any missing
  // parents (failure ignored: the user's reads and writes then fail).
  static DiskCache named(const std::string& name);
  // The file `name` in this cache's folder, or none when the name is not a
  // single plain file name (names are built from ids and keys).
  std::optional<std::string> filePath(std::string_view name) const;

  // A preference read as a number; none when absent or not a number.
  using PreferenceReader = std::function<std::optional<double>(const std::string& key)>;

  static constexpr int64_t kDefaultLimitBytes = 8589934592;  // 8 GiB

  // The generic cache location + "TremvaloStudio" (~/.cache/TremvaloStudio),
  // fixed on first use. Not created here: each cache user creates its own
  // folder, and with it the root.
  static std::string rootDirectory();
  // Replaces the root (tests).
  static void setRootDirectory(std::string root);

  // Installs the reader of the user defaults; until then the preference
  // counts as unset.
  static void setPreferenceReader(PreferenceReader reader);
  // "cacheLimitBytes", read afresh on every call: a negative value counts
  // as 0 (no trimming), an absent one as 8 GiB.
  static int64_t limitBytes();

  // Deletes the least recently used regular files (by access date) under
  // `folder` until they total at most `limit` bytes; returns the bytes
  // freed. A limit below 1 trims nothing. Folders emptied stay.
  static int64_t evict(const std::string& folder, int64_t limit);
  // Everything under `folder`, in bytes (folders themselves count 0).
  static int64_t bytes(const std::string& folder);
  // "<size>_<whole seconds since 1970 of the modification date>", e.g.
  // "512_90"; "0_0" when the file's attributes cannot be read.
  static std::string sizeMtimeTag(const std::string& path);
  // A media ref as it stands first in a cache file name: the ref itself
  // when it is 1 to 64 letters, digits or hyphens (UUIDs are), else "h"
  // and 16 hex digits of its hash. The name part never holds "_", so the
  // files of one media (named ref + "_" + …) never match another's.
  static std::string mediaRefNamePart(std::string_view mediaRef);
};

}  // namespace tremvalo
