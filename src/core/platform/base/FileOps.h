#pragma once
// File writes that never leave a half-written file behind, and the rule
// for relative paths read from files: they resolve inside their base
// folder or not at all.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/base/Expected.h"

namespace tremvalo::files {

struct FileError {
  int code = 0;         // errno value, 0 when not from the system
  std::string message;  // readable text, includes the path
};

// Writes the bytes to a temporary file in the destination's folder,
// flushes it to disk and renames it over the destination, so readers see
// either the old file or the complete new one. The folder must exist.
// New files get mode 0644 (less the umask).
Expected<void, FileError> writeAtomically(const std::string& path, std::string_view bytes);

// The whole file, or an error. Refuses anything that is not a regular
// file, and files larger than maxBytes when given.
Expected<std::string, FileError> readAll(const std::string& path,
                                         std::optional<int64_t> maxBytes = std::nullopt);
// The same, from a descriptor already open (`path` only names it in
// errors); read from its start whatever its position.
Expected<std::string, FileError> readAllFrom(int fd, const std::string& path,
                                             std::optional<int64_t> maxBytes = std::nullopt);

// True when path names an existing regular file (after following links).
bool isRegularFile(const std::string& path);

// The path of `relative` inside `base`, or none when `relative` is empty,
// absolute, or has a ".." component (it would not stay inside). "."
// components and repeated slashes are dropped.
std::optional<std::string> resolveInside(const std::string& base, std::string_view relative);

// Whether `file` may be written as a plain file directly in `folder`: it
// names a file of that folder itself, the folder is a real folder or not
// made yet (never a link or a file), and `file` is neither a folder nor a
// link. Every writer into a package's media folder asks first: a linked
// folder would carry the bytes out of the package.
bool isPlainFileIn(const std::string& folder, const std::string& file);
// Why isPlainFileIn turns the file away, naming the folder; none when not.
std::optional<std::string> plainFileRefusal(const std::string& folder, const std::string& file);

// Whether `inner` is `outer` or lies below it, by their components as
// written (lexically normalised; links are not followed).
bool isWithin(const std::filesystem::path& inner, const std::filesystem::path& outer);

// True when `path`, resolved as the kernel does, follows a link inside `base`
// and ends outside it (any spelling of `base` counts): see FileOps.cpp.
bool leavesThroughLink(const std::string& base, const std::string& path);

// True when resolving `path` as the kernel does passes through a link of
// /proc (/proc/self/cwd/…, /proc/<pid>/root/…, a link to either) or ends
// inside /proc. What one file names of another is never reached that way:
// /proc/self/cwd names the user's home without knowing the user's name.
bool reachedThroughProc(const std::string& path);

// True when a cache or store file name built from an id is a single plain
// path component: not empty, not "." or "..", no "/" and no NUL.
bool isSafeFileName(std::string_view name);

}  // namespace tremvalo::files
