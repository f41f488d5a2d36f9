#pragma once
// Where projects live, putting a file into place over an existing one, the
// editor's panel arrangements, and the divisor used to print aspect ratios.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/base/Expected.h"

namespace tremvalo {

namespace Project {

// The default projects folder: the user's documents folder (XDG, usually
// ~/Documents) + "Tremvalo Studio". New projects and project-registry.json
// go there.
std::string storageDirectory();

// Creates that folder with any missing parents. An existing folder is
// fine; a failure is ignored (the registry then reads nothing and project
// creation reports its own error). Any thread.
void ensureStorageDirectory();

}  // namespace Project

struct FileIOError {
  enum class Kind {
    fileTooLarge,  // size and maxBytes are set
    fileSystem,    // code and message are set
  };
  Kind kind = Kind::fileSystem;
  int64_t size = 0;
  int64_t maxBytes = 0;
  int code = 0;         // errno
  std::string message;  // the system's text, with the paths

  static FileIOError fileTooLarge(int64_t size, int64_t maxBytes);
  // "file exceeds max size (12 > 10 bytes)", or the system's text.
  std::string description() const;

  bool operator==(const FileIOError&) const = default;
};

// Both operations create the destination's folder as needed, refuse a
// source larger than maxBytes (equal passes), and never remove what is at
// the destination before the new file is in place: it is replaced by a
// rename, or across file systems by a copy to a temporary file beside it
// that is then renamed over it.
namespace FileIO {

// Hands the file over: after the call, successful or not, nothing is left
// at `from`.
Expected<void, FileIOError> moveReplacingDestination(const std::string& from, const std::string& to,
                                                     std::optional<int64_t> maxBytes = std::nullopt);

// Leaves `from` as it is; on failure the destination is untouched too.
Expected<void, FileIOError> copyReplacingDestination(const std::string& from, const std::string& to,
                                                     std::optional<int64_t> maxBytes = std::nullopt);

// Whether a file name is that of the temporary a copy writes beside its
// destination: ".<name>.tmp-" and six ASCII letters or digits.
bool isCopyTemporaryName(std::string_view name);

// Removes the temporaries that copies cut short (a quit, a crash) left in
// the folder `relative` names beneath `package`: regular files of that
// naming, opened beneath the package with no link followed, that no copy
// still holds (each copy keeps a lock on its own until it is in place).
// Call with the package's lock held, off the main thread. How many went.
size_t sweepCopyTemporaries(const std::string& package, std::string_view relative);

}  // namespace FileIO

// The editor window's panel arrangements, stored under the user-defaults
// key "layoutPreset".
enum class LayoutPreset {
  default_,  // "default" (a C++ keyword)
  media,
  vertical,
};

inline constexpr std::array<LayoutPreset, 3> kAllLayoutPresets = {
    LayoutPreset::default_, LayoutPreset::media, LayoutPreset::vertical};

std::string_view toString(LayoutPreset preset);
// Exact stored text only ("Media" names nothing).
std::optional<LayoutPreset> layoutPresetFromString(std::string_view text);

// Euclid's algorithm with the remainder taking the dividend's sign:
// gcd(a, 0) is a, gcd(0, 0) is 0; non-negative for non-negative inputs.
int64_t gcd(int64_t a, int64_t b);

}  // namespace tremvalo
