// Structural clip edits that change which clips a timeline holds and
// where: split, overwrite clearing, moves, adding and removing clips,
// speed changes, media replacement and media deletion.
#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "core/models/MediaAsset.h"
#include "core/platform/base/Checked.h"
#include "core/platform/base/FrameCount.h"
#include "core/platform/undo/UndoManager.h"
#include "engine/editor/OverwriteEngine.h"
#include "session/editor/EditorViewModel.h"
#include "session/editor/TimelineEdits.h"

namespace tremvalo {
namespace {

int64_t clipEnd(const Clip& c) { return checked::addSat(c.startFrame, c.durationFrames); }

bool spansStrictly(const Clip& c, int64_t frame) { return c.startFrame < frame && frame < clipEnd(c); }

// An asset's length on a timeline: its seconds (the segment's span when it
// has one) times the rate, truncated, at least one frame.
int64_t dropLength(const MediaAsset& asset, int64_t fps, const EditorViewModel::SourceSegments& segments) {
  auto segment = segments.find(asset.id());
  const double seconds =
      segment != segments.end() ? segment->second.upperBound - segment->second.lowerBound : asset.duration();
  return std::max<int64_t>(1, wholeFramesIn(seconds, static_cast<double>(fps)).value_or(1));
}

}  // namespace

// ---- Shared helpers ----

bool EditorViewModel::registrationOn() const { return !undoManager_ || undoManager_->isUndoRegistrationEnabled(); }

void EditorViewModel::nameStep(const std::string& name) {
  // With registration off nothing was registered, and a name would land on
  // the user's previous step instead.
  if (undoManager_ && undoManager_->isUndoRegistrationEnabled()) setUndoActionName(name);
}

void EditorViewModel::mutateClipsOrInPlace(const std::set<std::string>& ids, const std::string& actionName,
                                           ClipChange body) {
  if (registrationOn()) {
    mutateClips(ids, actionName, body);
    return;
  }
  const Timeline& active = activeTimeline();
  for (size_t t = 0; t < active.tracks.size(); ++t)
    for (size_t c = 0; c < active.tracks[t].clips.size(); ++c)
      if (ids.contains(active.tracks[t].clips[c].id))
        changeStoredClip({static_cast<int64_t>(t), static_cast<int64_t>(c)}, body);
}

void EditorViewModel::asUndoGroup(const std::string& actionName, ChangeRef<void()> body) {
  // Inside an enclosing edit nothing is registered, and a group would only
  // cut short the step this turn is collecting.
  QPointer<UndoManager> manager;
  if (registrationOn()) manager = undoManager_;
  if (manager) manager->beginUndoGrouping();
  body();
  if (!manager) return;
  manager->endUndoGrouping();
  setUndoActionName(actionName);
}

void EditorViewModel::asOneStep(const std::string& actionName, bool refreshVisuals, ChangeRef<void()> change) {
  // Inside an enclosing edit the swap would only copy and compare the
  // whole timeline to record nothing; the enclosing edit records it.
  if (!registrationOn()) {
    change();
    return;
  }
  withTimelineSwap(actionName, refreshVisuals, change);
}

bool EditorViewModel::isTrackSorted(int64_t trackIndex) const {
  const auto& clips = activeTimeline().tracks[trackIndex].clips;
  return std::is_sorted(clips.begin(), clips.end(),
                        [](const Clip& a, const Clip& b) { return a.startFrame < b.startFrame; });
}

void EditorViewModel::insertClipSorted(int64_t trackIndex, Clip clip) {
  if (!isTrackSorted(trackIndex)) {
    mutateActiveTimeline([&](Timeline& t) { t.tracks[trackIndex].clips.push_back(std::move(clip)); });
    sortClips(trackIndex);
    return;
  }
  // Where appending and a stable sort would put it, without moving the
  // whole track: after every clip that starts at or before it.
  mutateActiveTimeline([&](Timeline& t) {
    auto& clips = t.tracks[trackIndex].clips;
    auto at = std::upper_bound(std::as_const(clips).begin(), std::as_const(clips).end(), clip.startFrame,
                               [](int64_t start, const Clip& c) { return start < c.startFrame; });
    clips.insert(at, std::move(clip));
  });
}

void EditorViewModel::sortUnsortedTracks() {
  for (size_t t = 0; t < activeTimeline().tracks.size(); ++t)
    if (!isTrackSorted(static_cast<int64_t>(t))) sortClips(static_cast<int64_t>(t));
}

// ---- Split ----

std::optional<std::pair<Clip, Clip>> EditorViewModel::splitValues(const Clip& clip, int64_t atFrame) {
  if (!spansStrictly(clip, atFrame)) return std::nullopt;
  // start < atFrame < end, so d lies strictly between 0 and the length.
  const int64_t d = atFrame - clip.startFrame;
  Clip right = OverwriteEngine::tailPiece(clip, d);
  right.id = uuid::make();
  return std::pair<Clip, Clip>{OverwriteEngine::headPiece(clip, d), std::move(right)};
}

std::optional<EditorViewModel::SplitRight> EditorViewModel::splitSingleClip(const std::string& clipId,
                                                                             int64_t atFrame) {
  auto at = findClip(clipId);
  if (!at) return std::nullopt;
  auto halves = splitValues(storedClip(*at), atFrame);
  if (!halves) return std::nullopt;
  SplitRight right{halves->second.id, at->trackIndex};
  changeStoredClip(*at, [&](Clip& c) { c = std::move(halves->first); });
  insertClipSorted(at->trackIndex, std::move(halves->second));
  return right;
}

void EditorViewModel::splitClipsInPlace(const std::vector<SplitPoint>& points, std::vector<std::string>& rightIds) {
  for (const SplitPoint& point : points) {
    if (!checked::validIndex(point.trackIndex, activeTimeline().tracks.size())) continue;
    const auto& clips = activeTimeline().tracks[point.trackIndex].clips;
    auto under =
        std::find_if(clips.begin(), clips.end(), [&](const Clip& c) { return spansStrictly(c, point.atFrame); });
    if (under == clips.end()) continue;
    std::vector<std::string> toSplit{under->id};
    if (under->linkGroupId) {
      std::vector<std::string> partners = linkedPartnerIds(under->id);
      toSplit.insert(toSplit.end(), partners.begin(), partners.end());
    }
    std::vector<std::string> made;
    std::set<int64_t> madeOn;
    for (const std::string& id : toSplit)
      if (auto right = splitSingleClip(id, point.atFrame)) {
        made.push_back(std::move(right->id));
        madeOn.insert(right->trackIndex);
      }
    // Right halves stay linked to each other, never to a left half.
    if (toSplit.size() >= 2 && !made.empty()) {
      const std::string group = uuid::make();
      const auto relink = [&](Clip& c) { c.linkGroupId = group; };
      if (registrationOn()) {
        mutateClips({made.begin(), made.end()}, "Split Clip", relink);
      } else {
        // In place, on the tracks the halves were put on only. A right half
        // starts at the cut, so only the clips that start there are told
        // apart by id.
        const Timeline& active = activeTimeline();
        for (const int64_t t : madeOn) {
          // Read through the timeline each time: a write may give the
          // track a copy of its own.
          for (size_t c = 0; c < active.tracks[static_cast<size_t>(t)].clips.size(); ++c) {
            const Clip& clip = active.tracks[static_cast<size_t>(t)].clips[c];
            if (clip.startFrame == point.atFrame && std::find(made.begin(), made.end(), clip.id) != made.end())
              changeStoredClip({t, static_cast<int64_t>(c)}, relink);
          }
        }
      }
    }
    rightIds.insert(rightIds.end(), made.begin(), made.end());
  }
}

std::vector<std::string> EditorViewModel::splitClips(const std::vector<SplitPoint>& points) {
  std::vector<std::string> rightIds;
  const std::string name = points.size() < 2 ? "Split Clip" : "Split Clips";
  // A group of its own, never merged with other edits of the same turn;
  // inside it one swap: undo puts the unsplit clips back, redo splits them
  // again, and the preview hears of both.
  asUndoGroup(name, [&] { asOneStep(name, true, [&] { splitClipsInPlace(points, rightIds); }); });
  return rightIds;
}

std::vector<std::string> EditorViewModel::splitClip(const std::string& clipId, int64_t atFrame) {
  auto at = findClip(clipId);
  if (!at || !spansStrictly(storedClip(*at), atFrame)) return {};
  return splitClips({{at->trackIndex, atFrame}});
}

void EditorViewModel::splitAtPlayhead() {
  const std::set<std::string> selected = selectedClipIds_;
  for (const std::string& id : selected) {
    const int64_t frame = currentFrame_;
    auto at = findClip(id);
    // A partner split by an earlier clip now ends at the playhead.
    if (at && spansStrictly(storedClip(*at), frame)) splitClips({{at->trackIndex, frame}});
  }
}

// ---- Overwrite ----

void EditorViewModel::clearRegion(int64_t trackIndex, int64_t start, int64_t end, bool prune,
                                  const std::set<std::string>& excluding) {
  if (!checked::validIndex(trackIndex, activeTimeline().tracks.size())) return;
  // Only clips over the region can take part in the plan: the rest of the
  // track is not copied for it.
  std::vector<Clip> candidates;
  for (const Clip& c : activeTimeline().tracks[trackIndex].clips)
    if (c.startFrame < end && start < clipEnd(c) && !excluding.contains(c.id)) candidates.push_back(c);
  // Planned once; each step then runs against what the previous ones left.
  const std::vector<OverwriteEngine::Action> plan = OverwriteEngine::computeOverwrite(candidates, start, end);
  const auto runStep = [&](const OverwriteEngine::Action& action) {
    const std::string& id = OverwriteEngine::clipId(action);
    if (std::holds_alternative<OverwriteEngine::Remove>(action)) {
      removeClips({id}, prune);
      return;
    }
    auto at = findClip(id);
    if (!at) return;
    const Clip& clip = storedClip(*at);
    // Inside an enclosing edit the clip just found is changed where it
    // lies, without a second search of the timeline.
    const auto trimClip = [&](ClipChange body) {
      if (registrationOn())
        mutateClips({id}, "Trim Clip", body);
      else
        changeStoredClip(*at, body);
    };
    // The trims keep what every remaining frame shows; a cut that no longer
    // lies inside the clip is skipped.
    if (!std::holds_alternative<OverwriteEngine::Split>(action)) {
      Clip trimmed = clip;
      if (OverwriteEngine::applyTrim(trimmed, action)) trimClip([&](Clip& c) { c = trimmed; });
    } else {
      // The clip reaches beyond the region on both sides: cut at both ends
      // (its partners with it) and drop the middle on this track.
      const int64_t track = at->trackIndex;
      splitClip(id, start);
      if (!checked::validIndex(track, activeTimeline().tracks.size())) return;
      const auto& clips = activeTimeline().tracks[track].clips;
      auto middle =
          std::find_if(clips.begin(), clips.end(), [&](const Clip& c) { return c.startFrame == start && c.id != id; });
      if (middle == clips.end()) return;
      const std::string middleId = middle->id;
      if (end < clipEnd(*middle)) splitClip(middleId, end);
      removeClips({middleId}, prune);
    }
  };
  for (const OverwriteEngine::Action& action : plan) {
    // Outside an enclosing edit each step is an undo step of its own.
    const char* name = std::holds_alternative<OverwriteEngine::Remove>(action)  ? "Remove Clip"
                       : std::holds_alternative<OverwriteEngine::Split>(action) ? "Split Clip"
                                                                                : "Trim Clip";
    asUndoGroup(name, [&] { runStep(action); });
  }
}

std::optional<std::string> EditorViewModel::moveClips(const std::vector<ClipMove>& moves) {
  if (moves.empty()) return std::nullopt;
  struct Resolved {
    Clip clip;
    int64_t toTrack = 0;
    int64_t toFrame = 0;
  };
  std::vector<Resolved> resolved;
  std::vector<ClipMove> planned;
  const Timeline& active = activeTimeline();
  for (const ClipMove& move : moves) {
    auto at = findClip(move.clipId);
    if (!at || !checked::validIndex(move.toTrack, active.tracks.size())) continue;
    if (!isCompatible(active.tracks[at->trackIndex].type, active.tracks[move.toTrack].type)) continue;
    const Clip& clip = storedClip(*at);
    const int64_t toFrame = std::max<int64_t>(move.toFrame, 0);
    // A landing whose end does not fit a frame number is no move.
    if (!checked::add(toFrame, clip.durationFrames)) continue;
    resolved.push_back({clip, move.toTrack, toFrame});
    planned.push_back({move.clipId, move.toTrack, toFrame});
  }
  if (resolved.empty()) return std::nullopt;
  if (auto refusal = multicamMoveViolation(planned)) {
    refuseWithToast(*refusal);
    return refusal;
  }

  asOneStep(moves.size() == 1 ? "Move Clip" : "Move Clips", true, [&] {
    for (const Resolved& move : resolved) {
      auto at = findClip(move.clip.id);
      if (!at) continue;
      mutateActiveTimeline([&](Timeline& t) {
        auto& clips = t.tracks[at->trackIndex].clips;
        clips.erase(clips.begin() + at->clipIndex);
      });
    }
    std::vector<std::string> destinations;
    for (const Resolved& move : resolved) destinations.push_back(activeTimeline().tracks[move.toTrack].id);
    // Every span is cleared before any clip lands, so moved clips never
    // cut each other.
    for (size_t i = 0; i < resolved.size(); ++i) {
      if (auto track = activeTimeline().trackIndex(destinations[i]))
        clearRegion(*track, resolved[i].toFrame, resolved[i].toFrame + resolved[i].clip.durationFrames, false, {});
    }
    for (size_t i = 0; i < resolved.size(); ++i) {
      auto track = activeTimeline().trackIndex(destinations[i]);
      if (!track) continue;
      Clip landed = resolved[i].clip;
      landed.startFrame = resolved[i].toFrame;
      insertClipSorted(*track, std::move(landed));
    }
    sortUnsortedTracks();
    pruneEmptyTracks();
  });
  return std::nullopt;
}

// ---- Add and remove ----

void EditorViewModel::addClips(const std::vector<MediaAssetRef>& assets, int64_t trackIndex, int64_t startFrame,
                               std::optional<int64_t> linkedAudioTrackIndex, const SourceSegments& segments) {
  const Timeline& active = activeTimeline();
  if (!checked::validIndex(trackIndex, active.tracks.size())) return;
  const std::string targetId = active.tracks[trackIndex].id;
  std::optional<std::string> audioId;
  if (linkedAudioTrackIndex && checked::validIndex(*linkedAudioTrackIndex, active.tracks.size()))
    audioId = active.tracks[*linkedAudioTrackIndex].id;

  asOneStep("Add Clips", true, [&] {
    const int64_t fps = activeTimeline().fps;
    std::vector<int64_t> lengths;
    int64_t total = 0;
    for (const MediaAssetRef& asset : assets) {
      lengths.push_back(asset ? dropLength(*asset, fps, segments) : 0);
      total = checked::addSat(total, lengths.back());
    }
    const int64_t end = checked::addSat(startFrame, total);
    clearRegion(trackIndex, startFrame, end, false, {});
    if (audioId) {
      if (auto audio = activeTimeline().trackIndex(*audioId)) clearRegion(*audio, startFrame, end, false, {});
    }
    if (!activeTimeline().trackIndex(targetId)) {
      pruneEmptyTracks();
      return;
    }
    int64_t cursor = startFrame;
    for (size_t i = 0; i < assets.size(); ++i) {
      if (!assets[i]) continue;
      // Found again each time: placing linked audio may add a track.
      auto target = activeTimeline().trackIndex(targetId);
      auto audio = audioId ? activeTimeline().trackIndex(*audioId) : std::nullopt;
      auto segment = segments.find(assets[i]->id());
      placeClip(*assets[i], *target, cursor, lengths[i], true, audio,
                segment != segments.end() ? std::optional<SourceSegment>(segment->second) : std::nullopt);
      cursor = checked::addSat(cursor, lengths[i]);
    }
    sortClips(*activeTimeline().trackIndex(targetId));
    pruneEmptyTracks();
  });
}

void EditorViewModel::removeClips(const std::set<std::string>& asked, bool prune) {
  // A copy: callers pass the selection itself, which is emptied below.
  const std::set<std::string> ids = asked;
  int64_t found = 0;
  for (const Track& t : activeTimeline().tracks)
    for (const Clip& c : t.clips) found += ids.contains(c.id) ? 1 : 0;
  if (found == 0) return;

  std::set<std::string> selection = selectedClipIds_;
  for (const std::string& id : ids) selection.erase(id);
  setSelectedClipIds(std::move(selection));

  asOneStep(found == 1 ? "Remove Clip" : "Remove Clips", true, [&] {
    for (size_t i = 0; i < activeTimeline().tracks.size(); ++i) {
      const auto& clips = activeTimeline().tracks[i].clips;
      if (std::none_of(clips.begin(), clips.end(), [&](const Clip& c) { return ids.contains(c.id); })) continue;
      mutateActiveTimeline([&](Timeline& t) { t.tracks[i].clips.eraseIf([&](const Clip& c) { return ids.contains(c.id); }); });
    }
    if (prune) pruneEmptyTracks();
  });
}

// ---- Speed ----

namespace {

// A clip's length at `newSpeed`, from `base` (the clip before the
// gesture): any number of live steps ends where one direct change would.
// None where the length does not fit.
std::optional<int64_t> speedLength(const Clip& base, double newSpeed) {
  auto length = checked::roundToInt<int64_t>(static_cast<double>(base.durationFrames) * base.speed / newSpeed);
  if (!length) return std::nullopt;
  return std::max<int64_t>(1, *length);
}

// The clip at `newSpeed` and `newLength`, its word timings, keyframes and
// fades following.
void retime(Clip& c, double newSpeed, int64_t newLength) {
  const int64_t oldLength = c.durationFrames;
  c.speed = newSpeed;
  c.durationFrames = newLength;
  c.rescaleWordTimings(oldLength);
  c.rescaleKeyframes(static_cast<double>(newLength) / static_cast<double>(oldLength));
  c.clampKeyframesToDuration();
  c.clampFadesToDuration();
}

// The clips of `lengths` (by index) retimed, and the run abutting each
// one's old end drawn along with its new end, in one walk of the track in
// start order: what changing them one at a time gives. An unchanged clip
// lying under the run (starting before its end) is passed by; a gap ends
// the run. Clips the walk leaves alone stay shared.
void retimeTrack(Track& track, const std::unordered_map<size_t, int64_t>& lengths, double newSpeed) {
  const CowList<Clip>& clips = std::as_const(track.clips);
  std::vector<size_t> order(clips.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return clips[a].startFrame < clips[b].startFrame; });
  int64_t shift = 0;
  std::optional<int64_t> runEnd;  // where the run ended before the edit
  for (size_t i : order) {
    const int64_t start = clips[i].startFrame, length = clips[i].durationFrames;
    const auto changed = lengths.find(i);
    if (runEnd && start < *runEnd && changed == lengths.end()) continue;
    if (runEnd != start) shift = 0;
    runEnd = checked::addSat(start, length);
    if (shift == 0 && changed == lengths.end()) continue;
    Clip& c = track.clips[i];
    c.startFrame = checked::addSat(start, shift);
    if (changed == lengths.end()) continue;
    retime(c, newSpeed, changed->second);
    shift = checked::addSat(shift, checked::subSat(changed->second, length));
  }
}

// The ids whose clips end later than in `before` reach over what follows
// on their tracks: those clips move on. The moves made.
std::vector<MovedClip> moveClipsUnderLongerOnes(EditorViewModel& editor, const Timeline& before,
                                                const std::vector<std::string>& ids) {
  // One walk over each timeline, however many clips were retimed.
  const std::unordered_set<std::string> asked(ids.begin(), ids.end());
  std::unordered_map<std::string, int64_t> endBefore;
  for (const Track& t : before.tracks)
    for (const Clip& c : t.clips)
      if (asked.contains(c.id)) endBefore.insert_or_assign(c.id, checked::addSat(c.startFrame, c.durationFrames));
  std::map<int64_t, int64_t> firstGrownStart;  // track index -> earliest start of a clip that grew
  std::unordered_set<std::string> seen;        // an id's first clip only
  const Timeline& active = editor.activeTimeline();
  for (size_t ti = 0; ti < active.tracks.size(); ++ti)
    for (const Clip& now : active.tracks[ti].clips) {
      if (!asked.contains(now.id) || !seen.insert(now.id).second) continue;
      auto was = endBefore.find(now.id);
      if (was != endBefore.end() && checked::addSat(now.startFrame, now.durationFrames) <= was->second) continue;
      auto [it, fresh] = firstGrownStart.emplace(static_cast<int64_t>(ti), now.startFrame);
      if (!fresh) it->second = std::min(it->second, now.startFrame);
    }
  std::vector<MovedClip> moved;
  for (const auto& [trackIndex, from] : firstGrownStart) {
    editor.mutateActiveTimeline([&](Timeline& t) {
      const Track& now = t.tracks[static_cast<size_t>(trackIndex)];
      auto same = std::find_if(before.tracks.begin(), before.tracks.end(),
                               [&](const Track& b) { return b.id == now.id; });
      for (MovedClip& shift : moveCoveredClipsLater(t.tracks[static_cast<size_t>(trackIndex)], from,
                                                    same != before.tracks.end() ? &*same : nullptr))
        moved.push_back(std::move(shift));
    });
    editor.sortClips(trackIndex);
  }
  return moved;
}

}  // namespace

bool EditorViewModel::refusesMulticamRetime(const std::vector<std::string>& clipIds, bool quiet) {
  for (const std::string& id : clipIds) {
    auto at = findClip(id);
    if (!at || !storedClip(*at).multicamGroupId) continue;
    if (!quiet)
      refuseWithToast("Can't change speed on a multicam clip \u2014 it would slip out of sync with the group.");
    return true;
  }
  return false;
}

void EditorViewModel::applyClipSpeed(const std::string& clipId, double newSpeed) {
  if (!std::isfinite(newSpeed) || newSpeed <= 0) return;
  if (refusesMulticamRetime({clipId}, true)) return;
  auto at = findClip(clipId);
  if (!at || storedClip(*at).sourceClipType == ClipType::sequence) return;
  if (!preDragTimeline_) setPreDragTimeline(activeTimeline());
  keepDragBefore(clipId, storedClip(*at));
  setClipSpeed(*at, newSpeed);
}

void EditorViewModel::setClipSpeed(const ClipLocation& at, double newSpeed) {
  const Clip& current = storedClip(at);
  const std::string id = current.id;
  auto kept = dragBefore_.find(id);
  const std::optional<int64_t> newLength = speedLength(kept != dragBefore_.end() ? kept->second : current, newSpeed);
  if (!newLength) return;
  const int64_t oldStart = current.startFrame;
  const int64_t oldEnd = clipEnd(current);

  changeStoredClip(at, [&](Clip& c) { retime(c, newSpeed, *newLength); });

  // The run of clips abutting the old end follows the new end. A clip
  // after a gap that the longer clip now reaches over is moved on by the
  // commit, from the gesture's final lengths, so that scrubbing the value
  // back and forth never closes a gap the clip no longer covers.
  const int64_t newEnd = checked::addSat(oldStart, *newLength);
  if (newEnd != oldEnd)
    mutateActiveTimeline([&](Timeline& t) { rippleRunAfter(t.tracks[at.trackIndex], id, oldEnd, newEnd); });
  sortClips(at.trackIndex);
  notifyTimelineChanged(true);
}

void EditorViewModel::commitClipSpeed(const std::vector<std::string>& ids, double newSpeed) {
  if (!std::isfinite(newSpeed) || newSpeed <= 0) return;
  if (refusesMulticamRetime(ids, false)) {
    // The gesture ends here: its live changes go back, and nothing is left
    // for a later commit to fold into its own step.
    const bool restore =
        preDragTimeline_ && preDragTimeline_->id == activeTimelineId_ && *preDragTimeline_ != activeTimeline();
    if (restore) mutateActiveTimeline([&](Timeline& t) { t = *preDragTimeline_; });
    setPreDragTimeline(std::nullopt);
    for (const std::string& id : ids) takeDragBefore(id);
    if (restore) notifyTimelineChanged(true);
    return;
  }
  Timeline before = preDragTimeline_ ? *preDragTimeline_ : activeTimeline();
  // The new length of each clip asked, by track and index, at its first
  // place on the timeline; then each track retimed in one walk and sorted
  // once, however many of its clips changed.
  const std::unordered_set<std::string> asked(ids.begin(), ids.end());
  std::unordered_set<std::string> found;
  std::map<size_t, std::unordered_map<size_t, int64_t>> lengths;
  const Timeline& active = activeTimeline();
  for (size_t ti = 0; ti < active.tracks.size(); ++ti) {
    const CowList<Clip>& clips = active.tracks[ti].clips;
    for (size_t ci = 0; ci < clips.size(); ++ci) {
      const Clip& clip = clips[ci];
      if (!asked.contains(clip.id) || !found.insert(clip.id).second) continue;
      if (clip.sourceClipType == ClipType::sequence || clip.speed == newSpeed) continue;
      auto kept = dragBefore_.find(clip.id);
      if (const auto length = speedLength(kept != dragBefore_.end() ? kept->second : clip, newSpeed))
        lengths[ti].emplace(ci, *length);
    }
  }
  for (const auto& [trackIndex, changed] : lengths) {
    mutateActiveTimeline([&](Timeline& t) { retimeTrack(t.tracks[trackIndex], changed, newSpeed); });
    sortClips(static_cast<int64_t>(trackIndex));
  }
  if (!lengths.empty()) notifyTimelineChanged(true);
  const std::vector<MovedClip> moved = moveClipsUnderLongerOnes(*this, before, ids);
  setPreDragTimeline(std::nullopt);
  for (const std::string& id : ids) takeDragBefore(id);
  if (before != activeTimeline()) registerTimelineSwap(std::move(before), activeTimeline(), "Change Speed");
  if (!moved.empty()) {
    std::string names;
    for (const MovedClip& shift : moved)
      if (auto c = clipFor(shift.id)) names += (names.empty() ? "«" : ", «") + clipDisplayLabel(*c) + "»";
    setMediaPanelToast(MediaPanelToast::warning(
        moved.size() == 1 ? "Кліп " + names + " зсунуто пізніше, щоб довший кліп його не закрив."
                          : "Кліпи " + names + " зсунуто пізніше, щоб довший кліп їх не закрив."));
    notifyTimelineChanged(true);
  }
}

// ---- Media replacement ----

std::set<std::string> EditorViewModel::linkedClipIdsSharingMedia(const std::string& anchor) const {
  auto at = findClip(anchor);
  if (!at) return {anchor};
  const Clip& clip = storedClip(*at);
  if (!clip.linkGroupId) return {anchor};
  std::set<std::string> ids{anchor};
  for (const Track& t : activeTimeline().tracks)
    for (const Clip& c : t.clips)
      if (c.linkGroupId == clip.linkGroupId && c.mediaRef == clip.mediaRef) ids.insert(c.id);
  return ids;
}

void EditorViewModel::markPendingReplacement(const std::string& clipId) {
  std::set<std::string> pending = pendingReplacements_;
  pending.merge(linkedClipIdsSharingMedia(clipId));
  setPendingReplacements(std::move(pending));
}

void EditorViewModel::clearPendingReplacement(const std::string& clipId) {
  std::set<std::string> pending = pendingReplacements_;
  for (const std::string& id : linkedClipIdsSharingMedia(clipId)) pending.erase(id);
  pending.erase(clipId);
  setPendingReplacements(std::move(pending));
}

void EditorViewModel::swapMediaRefs(const std::map<std::string, MediaRefState>& states) {
  std::map<std::string, MediaRefState> previous;
  for (const auto& [id, state] : states) {
    auto at = findClip(id);
    if (!at) continue;
    const Clip& clip = storedClip(*at);
    MediaRefState was{clip.mediaRef, std::nullopt};
    if (state.trims) was.trims.emplace(clip.trimStartFrame, clip.trimEndFrame);
    previous.emplace(id, std::move(was));
    changeStoredClip(*at, [&](Clip& c) {
      c.mediaRef = state.mediaRef;
      if (state.trims) std::tie(c.trimStartFrame, c.trimEndFrame) = *state.trims;
    });
  }
  // Undo swaps back and so files the redo.
  if (registerTimelineUndo([previous = std::move(previous)](EditorViewModel& vm) { vm.swapMediaRefs(previous); }))
    setUndoActionName("Replace Clip Source");
  notifyTimelineChanged(true);
}

void EditorViewModel::replaceClipMediaRef(const std::string& clipId, const std::string& newAssetId, bool resetTrim) {
  auto at = findClip(clipId);
  if (!at || storedClip(*at).mediaRef == newAssetId) return;
  std::map<std::string, MediaRefState> states;
  for (const std::string& id : linkedClipIdsSharingMedia(clipId)) {
    MediaRefState state{newAssetId, std::nullopt};
    if (resetTrim) state.trims.emplace(0, 0);
    states.emplace(id, std::move(state));
  }
  swapMediaRefs(states);
}

// ---- Media deletion ----

void EditorViewModel::deleteMediaAssets(const std::set<std::string>& ids) {
  if (ids.empty()) return;
  if (std::none_of(mediaAssets_.begin(), mediaAssets_.end(),
                   [&](const MediaAssetRef& a) { return a && ids.contains(a->id()); }))
    return;
  MediaLibraryUndoSnapshot snapshot = mediaLibraryUndoSnapshot();
  const std::set<std::string> removed = removeClipsReferencingAssets(ids);

  std::vector<MediaAssetRef> assets;
  for (const MediaAssetRef& a : mediaAssets_)
    if (!a || !ids.contains(a->id())) assets.push_back(a);
  setMediaAssets(std::move(assets));
  MediaManifest manifest = mediaManifest_;
  std::erase_if(manifest.entries, [&](const MediaManifestEntry& e) { return ids.contains(e.id); });
  setMediaManifest(std::move(manifest));
  for (const std::string& id : ids) closePreviewTab("media_" + id);
  setSelectedMediaAssetIds({});

  const bool filed = registerTimelineUndo([snapshot = std::move(snapshot)](EditorViewModel& vm) {
    vm.restoreMediaLibraryUndoSnapshot(snapshot, "Delete Media");
    vm.setSelectedMediaAssetIds({});
  });
  if (filed) setUndoActionName("Delete Media");
  if (!removed.empty()) notifyTimelineChanged(true);
}

}  // namespace tremvalo
