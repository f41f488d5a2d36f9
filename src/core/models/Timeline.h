#pragma once
// A timeline is one edit: a canvas, a whole-number frame rate and a stack
// of tracks holding clips. Every frame value inside it is in its own fps.
// Timelines nest: a clip whose sourceClipType is sequence names another
// timeline of the project by id.
//
// Nothing here keeps clips sorted or free of overlap; the editing
// operations do. Queries sort for themselves where order matters.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/models/Clip.h"
#include "core/models/ClipType.h"
#include "core/models/CowList.h"
#include "core/platform/base/Uuid.h"
#include "core/platform/json/Json.h"
#include "core/platform/json/JsonReader.h"

namespace tremvalo {

// Overlay lanes (texts, captions) lie over the programme; tools looking
// for the main storyline skip them.
enum class TrackRole { content, overlay };

std::string_view toString(TrackRole r);
std::optional<TrackRole> trackRoleFromString(std::string_view s);

struct Track {
  std::string id = uuid::make();
  ClipType type = ClipType::video;  // clips go on it by isCompatible
  bool muted = false;
  bool hidden = false;
  bool syncLocked = true;  // ripple edits on other lanes shift this one along
  TrackRole role = TrackRole::content;
  CowList<Clip> clips;  // copies share unchanged clips
  double displayHeight = 50;  // view points, 32...200 when read

  bool operator==(const Track&) const = default;

  // The clips forming an unbroken run that starts exactly at `fromEnd`
  // (leaving out `excludeId`): what must move with a clip whose end moved.
  //   [excluded: 0..30][a: 30..60][b: 60..90]   [c: 95..]   -> {a, b}
  std::set<std::string> contiguousClipIds(
      int64_t fromEnd, const std::optional<std::string>& excludeId = std::nullopt) const;
};

struct Timeline {
  std::string id = uuid::make();
  std::string name = "Timeline 1";
  int64_t fps = 30;
  int64_t width = 1920;
  int64_t height = 1080;
  bool settingsConfigured = false;  // canvas size and rate settled
  std::optional<std::string> folderId;
  CowList<Track> tracks;  // stacking order, index 0 first; copies share unchanged tracks

  bool operator==(const Timeline&) const = default;

  // The largest clip end over every track (hidden and muted included), 0
  // without clips. Ends beyond 64 bits saturate.
  int64_t totalFrames() const;
  // True when an audio track holds a clip (audio clips elsewhere don't count).
  bool hasAudioClips() const;
  // The index of the first track with this id.
  std::optional<int64_t> trackIndex(const std::string& trackId) const;

  // Looks a timeline of the project up by id; null when there is none.
  // The returned timeline must outlive the walk and its result.
  using Resolve = std::function<const Timeline*(const std::string& id)>;
  using Include = std::function<bool(const Timeline&)>;

  // The timelines nested inside this one, directly or further down,
  // breadth first in the order found, each at most once, never this one.
  // Cycles end the walk; maxDepth 1 gives the direct children only.
  std::vector<const Timeline*> reachableTimelines(
      const Resolve& resolve, int64_t maxDepth = std::numeric_limits<int64_t>::max(),
      const Include& include = nullptr) const;
};

// Where the user was looking in a timeline.
struct TimelineViewState {
  int64_t playheadFrame = 0;
  double zoomScale = 1;      // view points per frame
  double scrollOffsetX = 0;  // view points

  bool operator==(const TimelineViewState&) const = default;
};

Json toJson(const Track& t);
Json toJson(const Timeline& t);
Json toJson(const TimelineViewState& v);

// A track fails only on a missing or unknown type; a stored clip that fails
// to decode is left out (the track still loads).
json::Decoded<Track> decodeTrack(const Json& j);
// Fails on a missing or unreadable fps, width, height or tracks, or on a
// failing track.
json::Decoded<Timeline> decodeTimeline(const Json& j);
// As above, and on success adds to *droppedClips the number of stored clips
// that failed to decode and were left out.
json::Decoded<Track> decodeTrackCountingDrops(const Json& j, size_t* droppedClips);
json::Decoded<Timeline> decodeTimelineCountingDrops(const Json& j, size_t* droppedClips);
// Strict: all three fields are required.
json::Decoded<TimelineViewState> decodeTimelineViewState(const Json& j);

}  // namespace tremvalo
