#pragma once
// project.json read in pieces.
//
// A large project is mostly its clips. Read whole, the file's bytes and its
// parsed form would be alive beside the records being made from them; read
// in pieces, only the records are: the bytes come in a chunk at a time, the
// clips are parsed and decoded a short run at a time and let go, and what
// is left of the file (its timelines and tracks without their clips, the
// other records of the root) is parsed once at the end, each track's
// "clips" there being [n], the number of the list read for it.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/models/Clip.h"
#include "core/models/CowList.h"
#include "core/models/FileCoding.h"
#include "core/models/ProjectFile.h"
#include "core/models/Timeline.h"
#include "core/platform/json/JsonView.h"

namespace tremvalo::decoding {

// The clip lists of a file read in pieces, in the order they were read.
struct ClipLists {
  struct List {
    CowList<Clip> clips;
    size_t dropped = 0;  // elements that did not decode as clips
    bool taken = false;
  };
  std::vector<List> lists;
  // A track's "clips" was not a list number, or named one twice.
  bool misread = false;

  // The list a track's "clips" value names (none when absent or not a
  // list, as for a track read whole), adding its dropped clips to *dropped.
  std::optional<CowList<Clip>> take(std::optional<json::View> value, size_t* dropped) {
    if (!value || !value->is_array()) return std::nullopt;
    auto elements = value->elements();
    auto first = elements.begin();
    std::optional<int64_t> n;
    if (value->size() == 1) n = json::asInt64(*first);
    if (!n || *n < 0 || static_cast<size_t>(*n) >= lists.size() || lists[*n].taken) {
      misread = true;
      return std::nullopt;
    }
    List& list = lists[*n];
    list.taken = true;
    *dropped += list.dropped;
    return std::move(list.clips);
  }
};

// The track and timeline decoders, taking a file read in pieces' clip
// lists from `lists` (when set) instead of decoding them.
json::Decoded<Track> decodeTrackCountingDrops(json::View j, size_t* droppedClips, ClipLists* lists);
json::Decoded<Timeline> decodeTimelineCountingDrops(json::View j, size_t* droppedClips, ClipLists* lists);

// decodeProjectFile on a parsed root: a project root, or else a single
// timeline; clip lists from `lists` when set.
json::Decoded<ProjectFile> decodeProjectFileAt(json::View root, ClipLists* lists);

// What opening a project file may cost, in bounds far above any real
// project (ours nest a dozen levels, hold some sixty values a clip and
// write each clip in some 500 bytes): a file beyond them is refused before
// it is parsed whole, so that no shape of bytes (long runs of tiny values
// or tiny clips, deep nesting, huge clips) costs more than a small
// multiple of its size in memory.
struct ReadLimits {
  size_t maxDepth = 64;
  // Values outside the clip lists, which are parsed whole: containers and
  // the separators between elements.
  size_t maxValues = size_t(1) << 23;
  // A clip's record costs about the same however few bytes it is written
  // in, and a value inside one may cost some tens of bytes: beyond a first
  // allowance, each clip and each value in the clip lists must come with
  // this many bytes of the file, on average.
  size_t freeClips = 100'000;
  size_t bytesPerClip = 320;
  size_t freeClipValues = size_t(1) << 23;
  size_t bytesPerClipValue = 4;
  size_t maxClipBytes = size_t(16) << 20;

  // Whether `count` things, each `bytesEach` of the first `bytes` of a
  // file on average past the first `free`, fit.
  static bool fits(size_t count, size_t free, size_t bytesEach, size_t bytes) {
    return count <= free || count - free <= bytes / bytesEach;
  }
};

// Why the JSON bytes exceed the limits' nesting or count of values
// ("nested deeper than 64 levels"); none when they do not. A file read
// whole (one that does not read in pieces) is parsed whole with its clips,
// each value costing some tens of bytes: it is held to the tighter count.
inline constexpr size_t kMaxValuesReadWhole = size_t(1) << 21;
std::optional<std::string> exceededLimits(std::string_view bytes, const ReadLimits& limits = {});
// Why a parsed project of `bytes` bytes holds more clips than the limits
// take for its size; none when it does not.
std::optional<std::string> exceededClipLimit(json::View root, size_t bytes, const ReadLimits& limits = {});

// Reads up to `capacity` next bytes of the file into `buffer`: the count
// read, 0 at its end, or -1 when reading failed.
using ReadBytes = std::function<std::ptrdiff_t(char* buffer, size_t capacity)>;

// The project the bytes `read` gives hold, read in pieces: what
// decodeProjectFile reads from the same bytes. None where they do not
// read that way: a read failure, bytes that are not JSON or not a project,
// and files beyond the common form (escaped keys).
// Reading them whole then gives the outcome. A file beyond the limits is
// none too, with the reason in *refusal when given: it is not to be read
// whole either.
std::optional<ProjectFile> streamProjectFile(const ReadBytes& read, std::string* refusal = nullptr,
                                             const ReadLimits& limits = {});

}  // namespace tremvalo::decoding
