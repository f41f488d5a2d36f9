#pragma once
// 3D colour lookup tables read from .cube text files.
//
// parse() turns the text into a table of normalised RGBA floats laid out as
// the tetrahedral kernel reads them. load() serves parsed tables from a
// process-wide cache whose entries hold only while the file is unchanged
// (same size, modification time and inode), so a file replaced under the
// same name is read again. store() copies a picked file into the
// per-project LUT store after checking that it parses.
//
// Threading: parse and load may run on any thread (load is called per
// frame by the render workers); the cache lock is held only to look up and
// to insert, never while reading or parsing. store runs on the main thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/base/Expected.h"

namespace tremvalo::LUTLoader {

struct CubeLUT {
  int dimension = 0;        // N points per axis, 2…64
  std::vector<float> data;  // N³ entries of R, G, B, A; red index fastest, then green, then blue
  bool operator==(const CubeLUT&) const = default;
};

// Larger files are not read: a real 64-point table is a few MiB.
inline constexpr int64_t kMaxFileBytes = 64 * 1024 * 1024;

// None unless the text is a valid 3D table.
std::optional<CubeLUT> parse(std::string_view text);

// The parsed table of the file at `path` (the string as given, not
// normalised), or null when the file is missing, not a regular file, too
// large or not a valid table.
std::shared_ptr<const CubeLUT> load(const std::string& path);
// Drops every cached table (tests).
void clearCache();

struct LUTStoreError {
  enum class Kind { noFile, invalid, fileSystem };
  Kind kind = Kind::fileSystem;
  std::string payload;  // the path, the file's name, or the system's message
  std::string description() const;
};

// Where the tables of `projectId` are stored ("default" without one):
// "TremvaloStudio/luts/<id>" under the user's data folder. None when the id
// is not a plain folder name or there is no data folder.
std::optional<std::string> storeFolder(const std::optional<std::string>& projectId);

// Copies the table at `path` (a leading "~" is the home folder) into the
// project's store folder and returns the new path: "<store folder>/<first
// 16 hex digits of the content's SHA-256>/<the file's own name>". So a
// second, different table of the same name gets its own copy and never
// changes the grade of clips using the first, and identical contents
// share one copy. Reads one bounded regular file (kMaxFileBytes) and
// parses it before anything is written.
Expected<std::string, LUTStoreError> store(const std::string& path,
                                           const std::optional<std::string>& projectId);

}  // namespace tremvalo::LUTLoader
