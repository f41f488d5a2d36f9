#pragma once
// The distinct (media, chain) pairs a timeline plays with voice
// processing, nested timelines included (down to depth 8, each timeline
// walked once per call, cycles included), in depth-first clip order; the
// same media with the same cacheSuffix is listed once, with the first
// clip's chain. Muted and hidden tracks count. Synchronous; the resolver is
// called on the caller's thread.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "models/Timeline.h"

namespace tremvalo::VoiceChainWalker {

struct ActiveChain {
  std::string mediaRef;
  VoiceChain chain;
  bool operator==(const ActiveChain&) const = default;
};

using TimelineResolver = std::function<std::optional<Timeline>(const std::string& timelineId)>;

std::vector<ActiveChain> activeChains(const Timeline& timeline, const TimelineResolver& resolveTimeline);

}  // namespace tremvalo::VoiceChainWalker
