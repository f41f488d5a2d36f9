/*
 * Gathers voice chains in one recursive walk; the timelines entered and the pairs listed live in a
 * Walk made for each call.
 */
#include "audio/VoiceChainWalker.h"

#include <set>

namespace tremvalo::VoiceChainWalker {
namespace {

struct Walk {
  const TimelineResolver& resolve;
  std::set<std::string> visited;
  std::set<std::string> seen;
  std::vector<ActiveChain> result;

  void walk(const Timeline& t, int depth) {
    // The depth test comes first, so a timeline met too deep is not marked as visited and can
    // still be walked from a shallower place. Marking before the clips are read is what ends a
    // cycle.
    if (depth > 8 || !visited.insert(t.id).second) return;
    for (const Track& track : t.tracks)
      for (const Clip& clip : track.clips) {
        if (clip.mediaType == ClipType::sequence || clip.sourceClipType == ClipType::sequence) {
          if (resolve)
            if (std::optional<Timeline> nested = resolve(clip.mediaRef)) walk(*nested, depth + 1);
          continue;
        }
        const VoiceChain chain = clip.voiceChain();
        if (!chain.isActive()) continue;
        if (seen.insert(clip.mediaRef + "|" + chain.cacheSuffix()).second) result.push_back({clip.mediaRef, chain});
      }
  }
};

}  // namespace

std::vector<ActiveChain> activeChains(const Timeline& timeline, const TimelineResolver& resolveTimeline) {
  Walk w{resolveTimeline, {}, {}, {}};
  w.walk(timeline, 0);
  return std::move(w.result);
}

}  // namespace tremvalo::VoiceChainWalker
