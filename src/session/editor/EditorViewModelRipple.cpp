// Ripple edits of the session: deleting frame ranges, the selected gap or
// the selected clips, ripple trims and inserts, and the guards that keep
// sync-locked tracks and multicam groups aligned while they run.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "core/models/MediaAsset.h"
#include "core/platform/base/Checked.h"
#include "core/platform/base/FrameCount.h"
#include "core/platform/base/Log.h"
#include "engine/editor/OverwriteEngine.h"
#include "engine/editor/RippleEngine.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo {
namespace {

int64_t clipEnd(const Clip& c) { return checked::addSat(c.startFrame, c.durationFrames); }

bool straddles(const Clip& c, int64_t frame) { return c.startFrame < frame && frame < clipEnd(c); }

// A speed read from a project file may be 0, negative or NaN; the trim
// maths take it as the slowest speed playback uses instead of dividing by
// it. An infinite speed is left to the checked conversions, which refuse.
double usableSpeed(const Clip& c) { return c.speed >= 0.0001 ? c.speed : 0.0001; }

// Stills and texts have no source bounds: their trims may go negative.
bool hasSourceBounds(const Clip& c) { return c.mediaType != ClipType::image && c.mediaType != ClipType::text; }

bool overlapsAny(const Clip& c, const std::vector<FrameRange>& merged) {
  const int64_t end = clipEnd(c);
  // The merged ranges are sorted and apart: the first that ends after the
  // clip's start is the only candidate.
  auto it = std::upper_bound(merged.begin(), merged.end(), c.startFrame,
                             [](int64_t frame, const FrameRange& r) { return frame < r.end; });
  return it != merged.end() && it->start < end;
}

struct Room {
  int64_t room = 0;
  int64_t obstacle = 0;  // where what lies before the frame ends
};

// How far the track's clips from the frame on can move left before they
// meet what lies before the frame; none without clips from the frame on.
std::optional<Room> leftRoom(const Track& track, int64_t insertFrame) {
  std::optional<int64_t> first;
  int64_t obstacle = 0;
  for (const Clip& c : track.clips) {
    if (c.startFrame >= insertFrame) {
      first = first ? std::min(*first, c.startFrame) : c.startFrame;
    } else {
      obstacle = std::max(obstacle, clipEnd(c));
    }
  }
  if (!first) return std::nullopt;
  return Room{std::max<int64_t>(checked::subSat(*first, obstacle), 0), obstacle};
}

// Every clip at least a frame long, each starting where the one before
// it ends or later: clips are told apart by their start.
bool inOrderWithoutOverlaps(const Track& t) {
  int64_t end = INT64_MIN;
  for (const Clip& c : t.clips) {
    if (c.durationFrames < 1 || c.startFrame < end) return false;
    end = clipEnd(c);
  }
  return true;
}

// Tracks whose linked clips lie over the ranges, cleared range by range on
// a working copy held by start. Each step is what clearing the range on
// the timeline does: the same overwrite plan, trims and removals, and a
// cut through a clip splits it together with its partners on the other
// tracks, the right halves relinked to a group of their own. Clips and
// link groups are found through indexes instead of searching the whole
// timeline for every cut. Only for tracks in order without overlaps:
// cuts keep them so.
class LinkedLanes {
 public:
  LinkedLanes(const Timeline& timeline, const std::vector<size_t>& lanes) : lanes_(timeline.tracks.size()) {
    std::vector<bool> isLane(timeline.tracks.size(), false);
    for (size_t i : lanes) isLane[i] = true;
    std::unordered_set<std::string> ids;
    for (size_t i = 0; i < timeline.tracks.size(); ++i)
      for (const Clip& c : timeline.tracks[i].clips) {
        unique_ = ids.insert(c.id).second && unique_;
        if (!isLane[i]) {
          if (c.linkGroupId) ++groups_[*c.linkGroupId].elsewhere;
          continue;
        }
        lanes_[i].emplace(c.startFrame, c);
        where_[c.id] = {i, c.startFrame};
        if (c.linkGroupId) groups_[*c.linkGroupId].ids.push_back(c.id);
      }
  }

  // Clips are found by id: a timeline holding an id twice is cleared on
  // the timeline itself.
  bool usable() const { return unique_; }

  // Clears the range on the lane; the ids of the clips it removes are added.
  void clear(size_t lane, const FrameRange& range, std::vector<std::string>& removedIds) {
    Lane& clips = lanes_[lane];
    auto it = clips.upper_bound(range.start);
    if (it != clips.begin() && clipEnd(std::prev(it)->second) > range.start) --it;
    std::vector<Clip> candidates;
    for (; it != clips.end() && it->first < range.end; ++it) candidates.push_back(it->second);
    for (const OverwriteEngine::Action& action : OverwriteEngine::computeOverwrite(candidates, range.start, range.end)) {
      const std::string id = OverwriteEngine::clipId(action);
      auto at = find(id);
      if (!at) continue;
      if (std::holds_alternative<OverwriteEngine::Remove>(action)) {
        remove(id, removedIds);
      } else if (!std::holds_alternative<OverwriteEngine::Split>(action)) {
        Clip trimmed = (*at)->second;
        if (OverwriteEngine::applyTrim(trimmed, action)) put(lane, *at, std::move(trimmed));
      } else {
        // Cut at both ends of the range, partners with it, and drop the
        // middle on this lane.
        if (straddles((*at)->second, range.start)) split(lane, range.start);
        auto middle = clips.find(range.start);
        if (middle == clips.end() || middle->second.id == id) continue;
        const std::string middleId = middle->second.id;
        if (range.end < clipEnd(middle->second)) split(lane, range.end);
        remove(middleId, removedIds);
      }
    }
  }

  // The lane's clips in order, each moved left by the ranges wholly
  // before it; moves are counted.
  CowList<Clip> closed(size_t lane, const std::vector<FrameRange>& merged, int64_t& moved) {
    CowList<Clip> out;
    out.reserve(lanes_[lane].size());
    size_t before = 0;
    int64_t removed = 0;
    for (auto& [start, c] : lanes_[lane]) {
      for (; before < merged.size() && merged[before].end <= start; ++before)
        removed = checked::addSat(removed, merged[before].length());
      if (removed > 0) {
        c.startFrame = checked::subSat(c.startFrame, removed);
        ++moved;
      }
      out.push_back(std::move(c));
    }
    return out;
  }

 private:
  using Lane = std::map<int64_t, Clip>;
  struct Group {
    std::vector<std::string> ids;  // members on the lanes
    int64_t elsewhere = 0;         // members on other tracks, which no cut reaches
  };

  std::optional<Lane::iterator> find(const std::string& id) {
    auto w = where_.find(id);
    if (w == where_.end()) return std::nullopt;
    auto at = lanes_[w->second.first].find(w->second.second);
    if (at == lanes_[w->second.first].end() || at->second.id != id) return std::nullopt;
    return at;
  }
  void leave(const Clip& c) {
    if (!c.linkGroupId) return;
    auto& ids = groups_[*c.linkGroupId].ids;
    ids.erase(std::find(ids.begin(), ids.end(), c.id));
  }
  void put(size_t lane, Lane::iterator at, Clip c) {
    if (at->first == c.startFrame) {
      at->second = std::move(c);
      return;
    }
    lanes_[lane].erase(at);
    where_[c.id] = {lane, c.startFrame};
    lanes_[lane].emplace(c.startFrame, std::move(c));
  }
  void remove(const std::string& id, std::vector<std::string>& removedIds) {
    auto at = find(id);
    if (!at) return;
    leave((*at)->second);
    lanes_[where_[id].first].erase(*at);
    where_.erase(id);
    removedIds.push_back(id);
  }
  // Splits the lane's clip over the frame and its partners that reach over
  // it; with partners, the right halves form a new group.
  void split(size_t lane, int64_t frame) {
    Lane& clips = lanes_[lane];
    auto under = clips.upper_bound(frame);
    if (under == clips.begin() || !straddles(std::prev(under)->second, frame)) return;
    const Clip& first = std::prev(under)->second;
    std::vector<std::string> toSplit{first.id};
    bool partnered = false;
    if (first.linkGroupId) {
      const Group& group = groups_[*first.linkGroupId];
      for (const std::string& id : group.ids)
        if (id != first.id) toSplit.push_back(id);
      partnered = toSplit.size() > 1 || group.elsewhere > 0;
    }
    std::vector<std::string> made;
    for (const std::string& id : toSplit) {
      auto at = find(id);
      if (!at) continue;
      auto halves = EditorViewModel::splitValues((*at)->second, frame);
      if (!halves) continue;
      const size_t holder = where_[id].first;
      (*at)->second = std::move(halves->first);
      Clip& right = lanes_[holder].emplace(frame, std::move(halves->second)).first->second;
      where_[right.id] = {holder, frame};
      if (right.linkGroupId) groups_[*right.linkGroupId].ids.push_back(right.id);
      made.push_back(right.id);
    }
    if (!partnered || made.empty()) return;
    const std::string group = uuid::make();
    for (const std::string& id : made) {
      Clip& c = (*find(id))->second;
      leave(c);
      c.linkGroupId = group;
      groups_[group].ids.push_back(id);
    }
  }

  std::vector<Lane> lanes_;  // by track index; empty off the lanes
  std::unordered_map<std::string, std::pair<size_t, int64_t>> where_;  // clip id -> lane, start
  std::unordered_map<std::string, Group> groups_;
  bool unique_ = true;
};

}  // namespace

// ---- Shared pieces ----

int64_t EditorViewModel::applyShifts(const std::vector<ClipShift>& shifts) {
  if (shifts.empty()) return 0;
  // One pass over the timeline instead of a lookup per shift: a long
  // timeline closes thousands of clips at once. A clip named twice takes
  // the later shift and counts twice, as applying them one by one would.
  std::unordered_map<std::string, std::pair<int64_t, int64_t>> wanted;  // id -> (start, times named)
  wanted.reserve(shifts.size());
  for (const ClipShift& s : shifts) {
    auto& entry = wanted[s.clipId];
    entry.first = s.newStartFrame;
    ++entry.second;
  }
  int64_t applied = 0;
  for (const Track& t : activeTimeline().tracks)
    for (const Clip& c : t.clips)
      if (auto it = wanted.find(c.id); it != wanted.end()) applied += it->second.second;
  if (applied == 0) return 0;
  // Every applied shift counts as one render revision; observers hear the
  // final value once.
  timelineRenderRevision_ += applied - 1;
  mutateActiveTimeline([&](Timeline& t) {
    const auto shifted = [&](const Clip& c) { return wanted.contains(c.id); };
    t.tracks.updateIf([&](const Track& track) { return std::any_of(track.clips.begin(), track.clips.end(), shifted); },
                      [&](Track& track) {
                        track.clips.updateIf(shifted, [&](Clip& c) { c.startFrame = wanted.at(c.id).first; });
                      });
  });
  return applied;
}

std::optional<std::string> EditorViewModel::validateShifts(int64_t trackIndex,
                                                           const std::vector<ClipShift>& shifts) const {
  const auto& tracks = activeTimeline().tracks;
  if (shifts.empty() || !checked::validIndex(trackIndex, tracks.size())) return std::nullopt;
  const std::string label = "\"" + timelineTrackDisplayLabel(trackIndex) + "\"";
  std::unordered_map<std::string, int64_t> moved;
  for (const ClipShift& s : shifts) moved[s.clipId] = s.newStartFrame;
  std::vector<std::pair<int64_t, int64_t>> spans;  // new start, new end
  for (const Clip& c : tracks[trackIndex].clips) {
    auto it = moved.find(c.id);
    const int64_t start = it != moved.end() ? it->second : c.startFrame;
    if (start < 0) return "Sync-locked track " + label + " would move past the timeline start.";
    spans.emplace_back(start, checked::addSat(start, c.durationFrames));
  }
  std::stable_sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 1; i < spans.size(); ++i)
    if (spans[i].first < spans[i - 1].second) return "Sync-locked track " + label + " doesn't have room to ripple.";
  return std::nullopt;
}

std::optional<std::string> EditorViewModel::multicamAtomicityViolation(
    const std::set<std::string>& shiftingTrackIds) const {
  const auto& tracks = activeTimeline().tracks;
  // Group -> the indexes of the tracks holding its clips, groups in the
  // order first met.
  std::vector<std::pair<std::string, std::vector<int64_t>>> groups;
  for (size_t i = 0; i < tracks.size(); ++i)
    for (const Clip& c : tracks[i].clips) {
      if (!c.multicamGroupId) continue;
      auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == *c.multicamGroupId; });
      if (it == groups.end()) {
        groups.push_back({*c.multicamGroupId, {static_cast<int64_t>(i)}});
      } else if (it->second.back() != static_cast<int64_t>(i)) {
        it->second.push_back(static_cast<int64_t>(i));
      }
    }
  for (const auto& [groupId, indexes] : groups) {
    std::string labels;
    size_t inside = 0;
    for (int64_t i : indexes) {
      if (shiftingTrackIds.contains(tracks[i].id)) {
        ++inside;
      } else {
        labels += (labels.empty() ? "" : ", ") + timelineTrackDisplayLabel(i);
      }
    }
    if (inside == 0 || inside == indexes.size()) continue;
    const MulticamSource* group = multicamGroup(groupId);
    return "Can't shift part of multicam group \"" + (group ? group->name : std::string("Multicam")) +
           "\" \u2014 " + labels + " would stay behind and desync.";
  }
  return std::nullopt;
}

std::optional<std::string> EditorViewModel::multicamManualRippleViolation(
    const std::set<std::string>& shiftingTrackIds, int64_t atFrame) const {
  if (auto text = multicamAtomicityViolation(shiftingTrackIds)) return text;
  for (const Track& t : activeTimeline().tracks) {
    if (!shiftingTrackIds.contains(t.id)) continue;
    auto cut = std::find_if(t.clips.begin(), t.clips.end(),
                            [&](const Clip& c) { return c.multicamGroupId && straddles(c, atFrame); });
    if (cut == t.clips.end()) continue;
    if (const MulticamSource* group = multicamGroup(*cut->multicamGroupId))
      return "Can't ripple through multicam group \"" + group->name +
             "\" \u2014 split its clips at the edit point, or remove silence/words to cut time.";
  }
  return std::nullopt;
}

void EditorViewModel::refuseRipple(const std::string& reason) {
  refuseWithToast(reason);
  Log::editor().notice("ripple blocked: " + reason);
}

// ---- Range deletion ----

EditorViewModel::RippleRangesOutcome EditorViewModel::rippleDeleteRangesOnTrack(
    int64_t trackIndex, const std::vector<FrameRange>& ranges, const std::set<int64_t>& ignoreSyncLockTrackIndices) {
  const auto& tracks = activeTimeline().tracks;
  if (!checked::validIndex(trackIndex, tracks.size()))
    return RippleRangesOutcome::refused("Track index out of range: " + std::to_string(trackIndex));
  std::set<std::string> ignored;
  for (int64_t i : ignoreSyncLockTrackIndices)
    if (checked::validIndex(i, tracks.size())) ignored.insert(tracks[i].id);

  std::vector<FrameRange> kept;
  for (const FrameRange& r : ranges)
    if (r.length() >= 1) kept.push_back(r);
  const std::vector<FrameRange> merged = RippleEngine::mergeRanges(std::move(kept));
  if (merged.empty()) return RippleRangesOutcome::refused("No non-empty ranges to delete");
  int64_t removedFrames = 0;
  for (const FrameRange& r : merged) removedFrames = checked::addSat(removedFrames, r.length());

  const std::string anchorId = tracks[trackIndex].id;
  std::set<std::string> shifting{anchorId};
  for (const Track& t : tracks)
    if (t.syncLocked && !ignored.contains(t.id)) shifting.insert(t.id);

  // Partners of cut clips pull their tracks in, and theirs in turn. The
  // tracks holding each link group are gathered once.
  std::unordered_map<std::string, std::vector<size_t>> groupTracks;
  for (size_t i = 0; i < tracks.size(); ++i)
    for (const Clip& c : tracks[i].clips)
      if (c.linkGroupId) {
        auto& holders = groupTracks[*c.linkGroupId];
        if (holders.empty() || holders.back() != i) holders.push_back(i);
      }
  std::set<std::string> frontier = shifting;
  while (!frontier.empty()) {
    std::set<std::string> next;
    for (const Track& t : tracks) {
      if (!frontier.contains(t.id)) continue;
      for (const Clip& c : t.clips) {
        if (!c.linkGroupId || !overlapsAny(c, merged)) continue;
        for (size_t holderIndex : groupTracks[*c.linkGroupId]) {
          const std::string& holder = tracks[holderIndex].id;
          if (shifting.insert(holder).second) next.insert(holder);
        }
      }
    }
    frontier = std::move(next);
  }

  if (auto text = multicamAtomicityViolation(shifting)) {
    setMediaPanelToast(MediaPanelToast::warning(*text));
    return RippleRangesOutcome::refused(*text);
  }

  std::set<std::string> earlierIds;
  for (const Clip& c : tracks[trackIndex].clips) earlierIds.insert(c.id);

  int64_t shiftedClips = 0;
  // One track in one pass: each clip is cut by the ranges over it in
  // order, exactly as clearing them one by one would cut it, and every
  // piece moves left by the ranges wholly before it; the track is written
  // once. Only for a track in order without overlaps whose clips over the
  // ranges are unlinked: those cuts touch nothing beyond the track. Tracks
  // with linked clips over the ranges are cleared on LinkedLanes.
  std::vector<std::string> removedIds;
  const auto sweepTrack = [&](int64_t index) {
    const auto& clips = activeTimeline().tracks[static_cast<size_t>(index)].clips;
    CowList<Clip> out;
    out.reserve(clips.size() + merged.size());
    // Pieces come in start order: the frames removed before each one are
    // a running total.
    size_t before = 0;
    int64_t removed = 0;
    const auto advanceTo = [&](int64_t frame) {
      for (; before < merged.size() && merged[before].end <= frame; ++before)
        removed = checked::addSat(removed, merged[before].length());
    };
    const auto place = [&](Clip piece) {
      advanceTo(piece.startFrame);
      if (removed > 0) {
        piece.startFrame = checked::subSat(piece.startFrame, removed);
        ++shiftedClips;
      }
      out.push_back(std::move(piece));
    };
    // The clips ending by the first range stay as they are, shared with
    // the timeline before the edit.
    auto untouched = std::partition_point(clips.begin(), clips.end(),
                                          [&](const Clip& c) { return clipEnd(c) <= merged.front().start; });
    out.insert(out.end(), clips.begin(), untouched);
    std::vector<Clip> one(1);
    size_t first = 0;  // the first range not wholly before the clip
    for (size_t i = static_cast<size_t>(untouched - clips.begin()); i < clips.size(); ++i) {
      const Clip& c = clips[i];
      while (first < merged.size() && merged[first].end <= c.startFrame) ++first;
      if (first == merged.size() || merged[first].start >= clipEnd(c)) {
        place(c);
        continue;
      }
      Clip rest = c;
      bool left = true;
      for (size_t j = first; left && j < merged.size() && merged[j].start < clipEnd(rest); ++j) {
        one[0] = std::move(rest);
        const std::vector<OverwriteEngine::Action> plan =
            OverwriteEngine::computeOverwrite(one, merged[j].start, merged[j].end);
        rest = std::move(one[0]);
        if (plan.empty()) continue;
        const OverwriteEngine::Action& action = plan.front();
        if (std::holds_alternative<OverwriteEngine::Remove>(action)) {
          if (rest.id == c.id) removedIds.push_back(c.id);
          left = false;
        } else if (std::holds_alternative<OverwriteEngine::Split>(action)) {
          // Cut at the range's start, then the middle at its end; the
          // middle goes and the right part may meet the next range.
          auto halves = splitValues(rest, merged[j].start);
          if (!halves) continue;
          place(std::move(halves->first));
          auto tail = splitValues(halves->second, merged[j].end);
          left = tail.has_value();
          if (tail) rest = std::move(tail->second);
        } else {
          OverwriteEngine::applyTrim(rest, action);
        }
      }
      if (left) place(std::move(rest));
    }
    mutateActiveTimeline([&](Timeline& t) { t.tracks[static_cast<size_t>(index)].clips = std::move(out); });
  };
  const auto linkedOver = [&](const Track& t) {
    return std::any_of(t.clips.begin(), t.clips.end(),
                       [&](const Clip& c) { return c.linkGroupId && overlapsAny(c, merged); });
  };

  withTimelineSwap("Ripple Delete", true, [&] {
    // Every range refers to the timeline as it was: nothing moves until
    // every range is cleared on every track. A linked clip cut by a range
    // splits its partners on their tracks too: those tracks are cleared
    // range by range in the order of their ids, then closed. Tracks that
    // are out of order or overlap are cleared on the timeline itself; when
    // one of them holds linked clips over the ranges, so are all tracks
    // that do, since their cuts reach each other.
    std::set<std::string> swept, cleared;
    std::vector<size_t> lanes;
    bool linkedLanes = true;
    for (size_t i = 0; i < activeTimeline().tracks.size(); ++i) {
      const Track& t = activeTimeline().tracks[i];
      if (!shifting.contains(t.id)) continue;
      const bool orderly = inOrderWithoutOverlaps(t), linked = linkedOver(t);
      if (orderly && !linked) {
        swept.insert(t.id);
      } else if (orderly) {
        lanes.push_back(i);
      } else {
        cleared.insert(t.id);
        linkedLanes = linkedLanes && !linked;
      }
    }
    std::optional<LinkedLanes> work;
    if (linkedLanes && !lanes.empty()) work.emplace(activeTimeline(), lanes);
    if (!work || !work->usable()) {
      for (size_t i : lanes) cleared.insert(activeTimeline().tracks[i].id);
      lanes.clear();
      work.reset();
    }
    for (const std::string& id : shifting) {
      auto index = activeTimeline().trackIndex(id);
      if (!index) continue;
      if (swept.contains(id)) {
        sweepTrack(*index);
      } else if (std::find(lanes.begin(), lanes.end(), static_cast<size_t>(*index)) != lanes.end()) {
        for (const FrameRange& r : merged) work->clear(static_cast<size_t>(*index), r, removedIds);
      } else {
        for (const FrameRange& r : merged) clearRegion(*index, r.start, r.end, false, {});
      }
    }
    for (size_t i : lanes) {
      CowList<Clip> clips = work->closed(i, merged, shiftedClips);
      mutateActiveTimeline([&](Timeline& t) { t.tracks[i].clips = std::move(clips); });
    }
    for (size_t i = 0; i < activeTimeline().tracks.size(); ++i) {
      if (!cleared.contains(activeTimeline().tracks[i].id)) continue;
      const auto shifts = RippleEngine::computeRippleShiftsForRanges(activeTimeline().tracks[i].clips, merged);
      shiftedClips += applyShifts(shifts);
      sortClips(static_cast<int64_t>(i));
    }
    if (std::any_of(removedIds.begin(), removedIds.end(),
                    [&](const std::string& id) { return selectedClipIds_.contains(id); })) {
      std::set<std::string> selection = selectedClipIds_;
      for (const std::string& id : removedIds) selection.erase(id);
      setSelectedClipIds(std::move(selection));
    }
  });

  RippleRangesReport report;
  report.removedFrames = removedFrames;
  report.clearedTracks = static_cast<int64_t>(shifting.size());
  report.shiftedClips = shiftedClips;
  const auto& now = activeTimeline().tracks;
  auto anchor = std::find_if(now.begin(), now.end(), [&](const Track& t) { return t.id == anchorId; });
  report.anchorTrackIndex = anchor != now.end() ? anchor - now.begin() : trackIndex;
  if (checked::validIndex(report.anchorTrackIndex, now.size())) {
    std::set<std::string> stillThere;
    for (const Clip& c : now[report.anchorTrackIndex].clips) {
      report.resultingFragments.push_back({c.id, c.startFrame, c.durationFrames});
      stillThere.insert(c.id);
    }
    std::stable_sort(report.resultingFragments.begin(), report.resultingFragments.end(),
                     [](const auto& a, const auto& b) { return a.startFrame < b.startFrame; });
    for (const std::string& id : earlierIds)
      if (!stillThere.contains(id)) report.removedClipIds.push_back(id);
  }
  return RippleRangesOutcome::ok(std::move(report));
}

// ---- Selected gap and clips ----

void EditorViewModel::rippleDeleteSelectedGap() {
  if (!selectedGap_) return;
  const GapSelection gap = *selectedGap_;
  const int64_t length = gap.range.length();
  const auto& tracks = activeTimeline().tracks;
  if (!checked::validIndex(gap.trackIndex, tracks.size()) || length <= 0) return;
  const auto& own = tracks[gap.trackIndex].clips;
  if (std::any_of(own.begin(), own.end(), [&](const Clip& c) {
        return c.startFrame < gap.range.end && gap.range.start < clipEnd(c);
      })) {
    // Something was placed there since: the gap is gone.
    setSelectedGap(std::nullopt);
    return;
  }

  std::vector<int64_t> moving;
  std::set<std::string> movingIds;
  for (size_t i = 0; i < tracks.size(); ++i)
    if (static_cast<int64_t>(i) == gap.trackIndex || tracks[i].syncLocked) {
      moving.push_back(static_cast<int64_t>(i));
      movingIds.insert(tracks[i].id);
    }
  if (auto text = multicamManualRippleViolation(movingIds, gap.range.end)) {
    refuseRipple(*text);
    return;
  }
  std::vector<ClipShift> all;
  for (int64_t i : moving) {
    auto shifts = RippleEngine::computeRippleShiftsForRanges(tracks[i].clips, {gap.range});
    if (i != gap.trackIndex)
      if (auto text = validateShifts(i, shifts)) {
        refuseRipple(*text);
        return;
      }
    all.insert(all.end(), std::make_move_iterator(shifts.begin()), std::make_move_iterator(shifts.end()));
  }
  // A uniform move to the left keeps every track in order: no re-sort.
  withTimelineSwap("Ripple Delete", true, [&] { applyShifts(all); });
  setSelectedGap(std::nullopt);
}

void EditorViewModel::rippleDeleteSelectedClips() {
  const std::set<std::string> ids = selectedClipIds_;
  if (ids.empty()) return;
  const auto& tracks = activeTimeline().tracks;
  std::vector<FrameRange> removed;
  std::vector<bool> holdsSelected(tracks.size(), false);
  std::set<std::string> movingIds;
  for (size_t i = 0; i < tracks.size(); ++i) {
    for (const Clip& c : tracks[i].clips)
      if (ids.contains(c.id)) {
        removed.push_back(RippleEngine::span(c));
        holdsSelected[i] = true;
      }
    if (holdsSelected[i] || tracks[i].syncLocked) movingIds.insert(tracks[i].id);
  }
  for (const FrameRange& span : removed)
    if (auto text = multicamManualRippleViolation(movingIds, span.end)) {
      refuseRipple(*text);
      return;
    }

  std::vector<ClipShift> all;
  for (size_t i = 0; i < tracks.size(); ++i) {
    std::vector<ClipShift> shifts;
    if (holdsSelected[i]) {
      // Only the places of its own clips close; not checked for room.
      shifts = RippleEngine::computeRippleShifts(tracks[i].clips, ids);
    } else if (tracks[i].syncLocked) {
      shifts = RippleEngine::computeRippleShiftsForRanges(tracks[i].clips, removed);
      if (auto text = validateShifts(static_cast<int64_t>(i), shifts)) {
        refuseRipple(*text);
        return;
      }
    }
    all.insert(all.end(), std::make_move_iterator(shifts.begin()), std::make_move_iterator(shifts.end()));
  }
  withTimelineSwap("Ripple Delete", false, [&] {
    removeClips(ids, true);
    applyShifts(all);
  });
}

void EditorViewModel::rippleDeleteSelected() {
  if (selectedGap_) {
    rippleDeleteSelectedGap();
  } else {
    rippleDeleteSelectedClips();
  }
}

// ---- Ripple trim ----

std::optional<EditorViewModel::RippleTrimPlan> EditorViewModel::planRippleTrim(const std::string& clipId,
                                                                               TrimEdge edge, int64_t deltaFrames,
                                                                               bool propagateToLinked) const {
  if (deltaFrames == 0) return std::nullopt;
  auto at = findClip(clipId);
  if (!at) return std::nullopt;
  const Timeline& active = activeTimeline();
  const Clip& primary = active.tracks[static_cast<size_t>(at->trackIndex)].clips[static_cast<size_t>(at->clipIndex)];
  const int64_t primaryEnd = clipEnd(primary);

  std::vector<const Clip*> targets{&primary};
  // Track index -> the first target in that track's clip order: this runs
  // on every redraw of a drag, so tracks are not searched for targets.
  std::map<int64_t, int64_t> firstTargetAt{{at->trackIndex, at->clipIndex}};
  // The partners in one pass, in the order linkedPartnerIds lists them.
  if (propagateToLinked && primary.linkGroupId)
    for (size_t ti = 0; ti < active.tracks.size(); ++ti) {
      const auto& clips = active.tracks[ti].clips;
      for (size_t ci = 0; ci < clips.size(); ++ci) {
        const Clip& c = clips[ci];
        if (c.linkGroupId != primary.linkGroupId || c.id == clipId) continue;
        targets.push_back(&c);
        auto [it, fresh] = firstTargetAt.emplace(static_cast<int64_t>(ti), static_cast<int64_t>(ci));
        if (!fresh) it->second = std::min(it->second, static_cast<int64_t>(ci));
      }
    }

  // The source each target can give or take: a partner with less source
  // left limits all targets alike.
  std::optional<int64_t> chosen;
  for (const Clip* c : targets) {
    const double v = usableSpeed(*c);
    auto src = checked::roundToInt<int64_t>(v * static_cast<double>(deltaFrames));
    if (!src) return std::nullopt;
    auto newTrim = edge == TrimEdge::end ? checked::sub(c->trimEndFrame, *src) : checked::add(c->trimStartFrame, *src);
    if (!newTrim) return std::nullopt;
    if (hasSourceBounds(*c)) newTrim = std::max<int64_t>(*newTrim, 0);
    const int64_t change = *newTrim - (edge == TrimEdge::end ? c->trimEndFrame : c->trimStartFrame);
    auto timelineChange = checked::roundToInt<int64_t>(static_cast<double>(change) / v);
    if (!timelineChange) return std::nullopt;
    // Source taken away at either edge shortens the clip.
    const int64_t candidate = -*timelineChange;
    if (!chosen || std::llabs(candidate) < std::llabs(*chosen)) chosen = candidate;
  }
  int64_t delta = *chosen;

  std::optional<int64_t> blockedAtFrame;
  if (delta < 0) {
    std::optional<Room> least;
    for (size_t i = 0; i < active.tracks.size(); ++i) {
      const Track& t = active.tracks[i];
      if (!t.syncLocked || firstTargetAt.contains(static_cast<int64_t>(i))) continue;
      auto room = leftRoom(t, primaryEnd);
      if (room && (!least || room->room < least->room)) least = room;
    }
    if (least && delta < -least->room) {
      delta = -least->room;
      blockedAtFrame = least->obstacle;
    }
  }
  if (delta == 0 && !blockedAtFrame) return std::nullopt;

  RippleTrimPlan plan;
  plan.durationDelta = delta;
  plan.blockedAtFrame = blockedAtFrame;
  for (const Clip* c : targets) {
    const double v = usableSpeed(*c);
    auto src = checked::roundToInt<int64_t>(v * static_cast<double>(edge == TrimEdge::end ? delta : -delta));
    if (!src) return std::nullopt;
    RippleTrimPlan::Resize r{c->id, c->trimStartFrame, c->trimEndFrame, 0};
    int64_t& trim = edge == TrimEdge::end ? r.trimEnd : r.trimStart;
    auto moved = edge == TrimEdge::end ? checked::sub(trim, *src) : checked::add(trim, *src);
    if (!moved) return std::nullopt;
    trim = hasSourceBounds(*c) ? std::max<int64_t>(*moved, 0) : *moved;
    r.duration = std::max<int64_t>(1, checked::addSat(c->durationFrames, delta));
    plan.resizes.push_back(std::move(r));
  }
  // A track holding a target ripples from that target's end, the other
  // sync-locked tracks from the dragged clip's end.
  for (size_t i = 0; i < active.tracks.size(); ++i) {
    const Track& t = active.tracks[i];
    auto first = firstTargetAt.find(static_cast<int64_t>(i));
    const bool holdsTarget = first != firstTargetAt.end();
    if (!holdsTarget && !t.syncLocked) continue;
    const int64_t insertFrame = holdsTarget ? clipEnd(t.clips[static_cast<size_t>(first->second)]) : primaryEnd;
    plan.runs.push_back({static_cast<int64_t>(i), insertFrame});
  }
  return plan;
}

std::vector<ClipShift> EditorViewModel::RippleTrimPlan::shifts(const Timeline& timeline) const {
  std::vector<ClipShift> out;
  for (const Run& run : runs) {
    if (!checked::validIndex(run.trackIndex, timeline.tracks.size())) continue;
    for (const Clip& c : timeline.tracks[static_cast<size_t>(run.trackIndex)].clips)
      if (c.startFrame >= run.fromFrame &&
          std::none_of(resizes.begin(), resizes.end(), [&](const auto& r) { return r.clipId == c.id; }))
        out.push_back({c.id, checked::addSat(c.startFrame, durationDelta)});
  }
  return out;
}

void EditorViewModel::applyRippleResize(const RippleTrimPlan::Resize& resize, TrimEdge edge) {
  auto at = findClip(resize.clipId);
  if (!at) return;
  const Clip& clip = storedClip(*at);
  // Source given up or taken at the head moves the content under the
  // fixed start edge: keyframes and blur regions follow the content.
  int64_t head = 0;
  if (edge == TrimEdge::start)
    head = checked::roundClamped<int64_t>(static_cast<double>(resize.trimStart - clip.trimStartFrame) / usableSpeed(clip));
  const int64_t oldLength = clip.durationFrames;
  changeStoredClip(*at, [&](Clip& c) {
    c.trimStartFrame = resize.trimStart;
    c.trimEndFrame = resize.trimEnd;
    c.durationFrames = resize.duration;
    OverwriteEngine::keepContentInPlace(c, head, oldLength);
  });
}

void EditorViewModel::rippleTrimClip(const std::string& clipId, TrimEdge edge, int64_t deltaFrames,
                                     bool propagateToLinked) {
  auto at = findClip(clipId);
  if (!at) return;
  const Timeline& active = activeTimeline();
  std::set<std::string> shiftingIds{active.tracks[at->trackIndex].id};
  for (const Track& t : active.tracks)
    if (t.syncLocked) shiftingIds.insert(t.id);
  const Clip& clip = storedClip(*at);
  const int64_t editFrame = edge == TrimEdge::end ? clipEnd(clip) : clip.startFrame;
  if (auto text = multicamManualRippleViolation(shiftingIds, editFrame)) {
    refuseRipple(*text);
    return;
  }
  auto plan = planRippleTrim(clipId, edge, deltaFrames, propagateToLinked);
  if (!plan) return;
  const std::vector<ClipShift> shifts = plan->shifts(activeTimeline());
  std::set<std::string> affected;
  for (const auto& r : plan->resizes) affected.insert(r.clipId);
  for (const ClipShift& s : shifts) affected.insert(s.clipId);
  withTimelineSwap("Ripple Trim", true, [&] {
    for (const auto& r : plan->resizes) applyRippleResize(r, edge);
    applyShifts(shifts);
    for (size_t i = 0; i < activeTimeline().tracks.size(); ++i) {
      const auto& clips = activeTimeline().tracks[i].clips;
      if (std::any_of(clips.begin(), clips.end(), [&](const Clip& c) { return affected.contains(c.id); }))
        sortClips(static_cast<int64_t>(i));
    }
  });
}

// ---- Ripple insert ----

std::set<std::string> EditorViewModel::rippleInsertShiftingTrackIds(int64_t trackIndex) const {
  const auto& tracks = activeTimeline().tracks;
  std::set<std::string> ids{tracks[trackIndex].id};
  for (const Track& t : tracks)
    if (t.syncLocked) ids.insert(t.id);
  return ids;
}

std::vector<std::string> EditorViewModel::rippleInsertClips(const std::vector<RippleInsertSpec>& specs,
                                                            int64_t trackIndex, int64_t atFrame) {
  if (!checked::validIndex(trackIndex, activeTimeline().tracks.size()) || specs.empty()) return {};
  if (auto text = multicamManualRippleViolation(rippleInsertShiftingTrackIds(trackIndex), atFrame)) {
    refuseRipple(*text);
    return {};
  }
  std::optional<int64_t> total = 0;
  for (const RippleInsertSpec& s : specs) total = total ? checked::add(*total, s.durationFrames) : std::nullopt;
  if (!total) return {};  // lengths beyond the frame range insert nothing

  std::vector<std::string> ids;
  withTimelineSwap(specs.size() == 1 ? "Ripple Insert Clip (Agent)" : "Ripple Insert Clips (Agent)", true, [&] {
    std::optional<int64_t> audioTrack;
    const bool carriesSound = std::any_of(specs.begin(), specs.end(), [](const RippleInsertSpec& s) {
      return s.asset && s.asset->hasAudio() &&
             (s.asset->type() == ClipType::video || s.asset->type() == ClipType::sequence);
    });
    if (activeTimeline().tracks[trackIndex].type == ClipType::video && carriesSound) {
      const auto& tracks = activeTimeline().tracks;
      auto audio = std::find_if(tracks.begin(), tracks.end(), [](const Track& t) { return t.type == ClipType::audio; });
      // A new track lands below all others: the indexes above stay.
      audioTrack = audio != tracks.end() ? audio - tracks.begin() : insertTrack(zones().count, ClipType::audio);
    }
    std::set<int64_t> shifting{trackIndex};
    if (audioTrack) shifting.insert(*audioTrack);
    for (size_t i = 0; i < activeTimeline().tracks.size(); ++i)
      if (activeTimeline().tracks[i].syncLocked) shifting.insert(static_cast<int64_t>(i));

    for (int64_t i : shifting) {
      const auto& clips = activeTimeline().tracks[i].clips;
      auto cut = std::find_if(clips.begin(), clips.end(), [&](const Clip& c) { return straddles(c, atFrame); });
      if (cut != clips.end()) splitClip(cut->id, atFrame);
    }
    for (int64_t i : shifting)
      applyShifts(RippleEngine::computeRipplePush(activeTimeline().tracks[i].clips, atFrame, *total, {}));

    int64_t cursor = atFrame;
    for (const RippleInsertSpec& s : specs) {
      if (s.asset) {
        for (std::string& id : placeClip(*s.asset, trackIndex, cursor, s.durationFrames, true, audioTrack,
                                         std::nullopt, s.trimStartFrame, s.trimEndFrame))
          ids.push_back(std::move(id));
      }
      cursor = checked::addSat(cursor, s.durationFrames);
    }
  });
  return ids;
}

std::vector<std::string> EditorViewModel::rippleInsertClips(const std::vector<MediaAssetRef>& assets,
                                                            int64_t trackIndex, int64_t atFrame,
                                                            const SourceSegments& segments) {
  if (!checked::validIndex(trackIndex, activeTimeline().tracks.size())) return {};
  if (auto text = multicamManualRippleViolation(rippleInsertShiftingTrackIds(trackIndex), atFrame)) {
    refuseRipple(*text);
    return {};
  }
  const double fps = static_cast<double>(activeTimeline().fps);
  std::vector<int64_t> lengths;
  int64_t total = 0;
  for (const MediaAssetRef& a : assets) {
    double seconds = a ? a->duration() : 0;
    if (a)
      if (auto it = segments.find(a->id()); it != segments.end()) seconds = it->second.upperBound - it->second.lowerBound;
    // Truncated: 1.75 s at 30 fps is 52 frames. Never below one frame.
    const int64_t frames = std::max<int64_t>(1, wholeFramesIn(seconds, fps).value_or(1));
    lengths.push_back(frames);
    total = checked::addSat(total, frames);
  }

  std::vector<std::string> ids;
  withTimelineSwap("Ripple Insert Clips", true, [&] {
    for (size_t i = 0; i < activeTimeline().tracks.size(); ++i) {
      if (static_cast<int64_t>(i) != trackIndex && !activeTimeline().tracks[i].syncLocked) continue;
      applyShifts(RippleEngine::computeRipplePush(activeTimeline().tracks[i].clips, atFrame, total, {}));
    }
    int64_t cursor = atFrame;
    for (size_t k = 0; k < assets.size(); ++k) {
      const MediaAssetRef& a = assets[k];
      if (a) {
        std::optional<SourceSegment> segment;
        if (auto it = segments.find(a->id()); it != segments.end()) segment = it->second;
        for (std::string& id : placeClip(*a, trackIndex, cursor, lengths[k], true, std::nullopt, segment))
          ids.push_back(std::move(id));
      }
      cursor = checked::addSat(cursor, lengths[k]);
    }
    if (checked::validIndex(trackIndex, activeTimeline().tracks.size())) sortClips(trackIndex);
  });
  return ids;
}

std::optional<EditorViewModel::RippleInsertPreviewPlan> EditorViewModel::planRippleInsertPreview(
    const DropPlan& dropPlan, int64_t atFrame) const {
  using Target = TrackDropTarget;
  const auto& tracks = activeTimeline().tracks;
  // Per track, not per clip: a drag redraws this with every clip behind
  // the drop frame moving.
  std::map<int64_t, int64_t> trackPush;
  std::vector<std::pair<Target, int64_t>> newTrackPush;

  auto addPush = [&](const std::optional<Target>& target, const std::optional<Target>& shiftedBy, int64_t amount) {
    if (!target || amount <= 0) return;
    std::set<int64_t> affected;
    if (target->kind == Target::Kind::newTrackAt) {
      auto it = std::find_if(newTrackPush.begin(), newTrackPush.end(), [&](const auto& e) { return e.first == *target; });
      if (it == newTrackPush.end()) {
        newTrackPush.emplace_back(*target, amount);
      } else {
        it->second = checked::addSat(it->second, amount);
      }
    } else {
      int64_t i = target->index;
      // The audio target was counted with the new visual track in place.
      if (shiftedBy && shiftedBy->kind == Target::Kind::newTrackAt && shiftedBy->index < i) --i;
      if (checked::validIndex(i, tracks.size())) affected.insert(i);
    }
    for (size_t i = 0; i < tracks.size(); ++i)
      if (tracks[i].syncLocked) affected.insert(static_cast<int64_t>(i));
    for (int64_t i : affected) trackPush[i] = checked::addSat(trackPush[i], amount);
  };
  addPush(dropPlan.visualTarget, std::nullopt, dropPlan.visualDurationFrames());
  addPush(audioTargetAfterVisualInsertion(dropPlan), dropPlan.visualTarget,
          dropPlan.audioOnlyDurationFrames());
  if (trackPush.empty() && newTrackPush.empty()) return std::nullopt;

  RippleInsertPreviewPlan plan;
  for (const auto& [index, push] : trackPush) plan.gapsByTrack[index] = {atFrame, checked::addSat(atFrame, push)};
  for (const auto& [target, push] : newTrackPush)
    plan.gapsByNewTrack.emplace_back(target, FrameRange{atFrame, checked::addSat(atFrame, push)});
  plan.trackOffsets = std::move(trackPush);
  plan.fromFrame = atFrame;
  return plan;
}

}  // namespace tremvalo
