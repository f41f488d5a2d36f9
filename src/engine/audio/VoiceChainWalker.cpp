#include "engine/audio/VoiceChainWalker.h"

#include <algorithm>
#include <set>

namespace tremvalo::VoiceChainWalker {

struct Memo::Walk {
  Memo& memo;
  const TimelineResolver& resolve;
  std::set<std::string> visited;
  std::set<std::string> seen;
  std::vector<ActiveChain> result;

  void walk(const Timeline& t, int depth) {
    if (depth > 8 || !visited.insert(t.id).second) return;
    // References into the map stay valid while nested walks add to it.
    const Walked& walked = memo.refresh(t);
    for (const Stops& stops : walked.stops)
      for (const Stop& s : *stops) {
        if (s.nested) {
          if (resolve)
            if (std::optional<Timeline> nested = resolve(s.mediaRef)) walk(*nested, depth + 1);
          continue;
        }
        if (seen.insert(s.mediaRef + "|" + s.chain.cacheSuffix()).second) result.push_back({s.mediaRef, s.chain});
      }
  }
};

namespace {

template <class Stop>
void readStops(const Track& track, size_t from, size_t to, std::vector<Stop>& out) {
  for (size_t i = from; i < to; ++i) {
    const Clip& clip = track.clips[i];
    if (clip.mediaType == ClipType::sequence || clip.sourceClipType == ClipType::sequence) {
      out.push_back({i, true, clip.mediaRef, {}});
      continue;
    }
    const VoiceChain chain = clip.voiceChain();
    if (chain.isActive()) out.push_back({i, false, clip.mediaRef, chain});
  }
}

}  // namespace

Memo::Stops Memo::restop(const Track& now, const Track* before, const Stops& beforeStops) {
  auto out = std::make_shared<std::vector<Stop>>();
  const CowList<Clip>& clips = now.clips;
  if (!before) {
    readStops(now, 0, clips.size(), *out);
    return settled(std::move(out));
  }
  // The clips both tracks still hold at the start and at the end are read
  // from the earlier walk; only those in between are read again.
  const CowList<Clip>& old = before->clips;
  const size_t n = clips.size();
  const size_t m = old.size();
  const size_t shorter = std::min(n, m);
  size_t head = 0;
  while (head < shorter && &clips[head] == &old[head]) ++head;
  size_t tail = 0;
  while (tail < shorter - head && &clips[n - 1 - tail] == &old[m - 1 - tail]) ++tail;
  for (const Stop& s : *beforeStops)
    if (s.clip < head) out->push_back(s);
  readStops(now, head, n - tail, *out);
  for (const Stop& s : *beforeStops)
    if (s.clip >= m - tail) {
      out->push_back(s);
      out->back().clip = s.clip + n - m;
    }
  return settled(std::move(out));
}

Memo::Stops Memo::settled(std::shared_ptr<std::vector<Stop>> stops) {
  // Most tracks have no stops: those share one empty list.
  static const Stops none = std::make_shared<const std::vector<Stop>>();
  if (stops->empty()) return none;
  return stops;
}

const Memo::Walked& Memo::refresh(const Timeline& timeline) {
  Walked& walked = timelines_[timeline.id];
  Walked next;
  next.tracks = timeline.tracks;
  next.stops.reserve(timeline.tracks.size());
  for (size_t i = 0; i < timeline.tracks.size(); ++i) {
    const Track& track = timeline.tracks[i];
    const CowList<Track>& held = std::as_const(walked.tracks);
    // A track walked before, wherever it stood then, is unchanged.
    size_t same = i < held.size() && &held[i] == &track ? i : held.size();
    for (size_t j = 0; same == held.size() && j < held.size(); ++j)
      if (&held[j] == &track) same = j;
    if (same < held.size()) next.stops.push_back(walked.stops[same]);
    else if (i < held.size()) next.stops.push_back(restop(track, &held[i], walked.stops[i]));
    else next.stops.push_back(restop(track, nullptr, nullptr));
  }
  walked = std::move(next);
  return walked;
}

std::vector<ActiveChain> Memo::activeChains(const Timeline& timeline, const TimelineResolver& resolveTimeline) {
  Walk w{*this, resolveTimeline, {}, {}, {}};
  w.walk(timeline, 0);
  std::erase_if(timelines_, [&](const auto& entry) { return !w.visited.contains(entry.first); });
  return std::move(w.result);
}

std::vector<ActiveChain> activeChains(const Timeline& timeline, const TimelineResolver& resolveTimeline) {
  return Memo().activeChains(timeline, resolveTimeline);
}

}  // namespace tremvalo::VoiceChainWalker
