#pragma once
// The distinct (media, chain) pairs a timeline plays with voice
// processing, nested timelines included (down to depth 8, each timeline
// walked once per call, cycles included), in depth-first clip order; the
// same media with the same cacheSuffix is listed once, with the first
// clip's chain. Muted and hidden tracks count. Synchronous; the resolver is
// called on the caller's thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/models/Timeline.h"

namespace tremvalo::VoiceChainWalker {

struct ActiveChain {
  std::string mediaRef;
  VoiceChain chain;
  bool operator==(const ActiveChain&) const = default;
};

using TimelineResolver = std::function<std::optional<Timeline>(const std::string& timelineId)>;

std::vector<ActiveChain> activeChains(const Timeline& timeline, const TimelineResolver& resolveTimeline);

// The same walk, remembered from one call to the next: a later call reads
// only the tracks that are no longer the ones walked before, and in such a
// track only the clips between the start and the end it still shares with
// the track it replaced. So a walk after an edit costs what the edit
// changed, not the whole timeline.
//
// A memo holds the tracks it walked, as a copy of the timeline would: a
// held track or clip is cloned before it is written, so one found at the
// same address is the same, unchanged value. Timelines a call did not
// reach are let go. Not for use on more than one thread at a time.
class Memo {
 public:
  std::vector<ActiveChain> activeChains(const Timeline& timeline, const TimelineResolver& resolveTimeline);
  // Lets go of every held track; the next call reads its timelines afresh.
  void clear() { timelines_.clear(); }

 private:
  // A clip the walk stops at: a nested timeline, or one with an active chain.
  struct Stop {
    size_t clip = 0;
    bool nested = false;
    std::string mediaRef;
    VoiceChain chain;
  };
  using Stops = std::shared_ptr<const std::vector<Stop>>;
  struct Walked {
    CowList<Track> tracks;
    std::vector<Stops> stops;  // per track
  };
  struct Walk;

  const Walked& refresh(const Timeline& timeline);
  static Stops restop(const Track& now, const Track* before, const Stops& beforeStops);
  static Stops settled(std::shared_ptr<std::vector<Stop>> stops);

  std::unordered_map<std::string, Walked> timelines_;
};

}  // namespace tremvalo::VoiceChainWalker
