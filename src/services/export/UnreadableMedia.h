#pragma once
// Clips whose media an export cannot read: where they show on the
// timeline, and what the user is told about them. Main thread only (the
// resolver is read).
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/models/MediaResolver.h"
#include "core/models/Timeline.h"

namespace tremvalo::unreadable_media {

using ResolveTimeline = std::function<std::optional<Timeline>(const std::string& timelineId)>;

// A clip of a media entry, where it first shows on the timeline (a clip
// inside a nested timeline shows where the clip carrying it starts).
struct ClipPlace {
  std::string mediaRef;
  std::string name;  // the media entry's name, else its file's
  double seconds = 0;
};

// "0:05", "12:40", "1:02:03": whole seconds of a timeline time.
std::string clockText(double seconds);

// "Кліп «name» не вдалося прочитати з 0:05 — експорт зупинено."
std::string stoppedMessage(const ClipPlace& place);

// The earliest clip whose media in `refs` shows on the timeline; none
// when none of them does.
std::optional<ClipPlace> firstPlaceOf(const Timeline& timeline, const ResolveTimeline& resolveTimeline,
                                      const MediaResolver& resolver, const std::set<std::string>& refs);

// Every clip left out of an export for media in `refs`, by time.
std::vector<ClipPlace> placesOf(const Timeline& timeline, const ResolveTimeline& resolveTimeline,
                                const MediaResolver& resolver, const std::set<std::string>& refs);

// The clip whose file `path` (one of `files`: media id → file) stopped
// reading at `seconds`: the one showing then, else the first of that file;
// with an unknown file, the first clip of any file showing then.
std::optional<ClipPlace> placeAt(const Timeline& timeline, const ResolveTimeline& resolveTimeline,
                                 const MediaResolver& resolver, const std::map<std::string, std::string>& files,
                                 const std::string& path, double seconds);

}  // namespace tremvalo::unreadable_media
