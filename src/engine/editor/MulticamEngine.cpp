/*
 * Switches multicam clips on a timeline to another angle, or to a layout of several angles. For
 * each entry, apply() finds the program track, limits the range to what each clip there and the
 * target's recording cover, clears old overlays, adds new ones on tracks above, then cuts the
 * program at the range's edges and points the pieces inside at the target's media. Sync offsets
 * turn a position in one recording into the same moment in another. Finally joinThroughEdits
 * removes cuts that no longer show. Entries are applied in order, each to the timeline the
 * previous ones left, so tracks and clips are looked up again by id after edits.
 */
#include "engine/editor/MulticamEngine.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/platform/base/Checked.h"
#include "core/platform/base/Uuid.h"
#include "engine/editor/OverwriteEngine.h"

namespace tremvalo::MulticamEngine {
namespace {

int64_t clipEnd(const Clip& c) { return checked::addSat(c.startFrame, c.durationFrames); }

int64_t roundFrames(double x) { return checked::roundClamped<int64_t>(x); }

// Any group clip that is not audio counts, so the group's sound is never switched with the
// picture.
bool isGroupPicture(const Clip& c, const std::string& groupId) {
  return c.multicamGroupId == groupId && c.mediaType != ClipType::audio;
}

// Both spans are half-open: a clip ending at frame 100 does not overlap a range starting at 100.
bool overlaps(const Clip& c, const FrameRange& r) { return c.startFrame < r.end && r.start < clipEnd(c); }

std::optional<size_t> trackIndex(const Timeline& t, const std::string& id) {
  for (size_t i = 0; i < t.tracks.size(); ++i)
    if (t.tracks[i].id == id) return i;
  return std::nullopt;
}

// No value means the length is unknown, and apply() then does not limit the switch to the
// recording.
std::optional<double> sourceLength(const SourceDurations& durations, const std::string& mediaRef) {
  auto it = durations.find(mediaRef);
  if (it == durations.end() || !std::isfinite(it->second)) return std::nullopt;
  return it->second;
}

// Cuts the first clip matching `which` that strictly spans the frame: the
// left part keeps its place and id, the right part follows it.
template <class Which>
void cutAt(Track& track, int64_t frame, Which which) {
  auto& clips = track.clips;
  for (size_t i = 0; i < clips.size(); ++i) {
    const Clip& c = clips[i];
    // Strictly inside on both sides, so a frame on a clip's edge cuts nothing and no empty piece
    // arises.
    if (!which(c) || !(c.startFrame < frame && frame < clipEnd(c))) continue;
    const int64_t d = frame - c.startFrame;
    // The right piece must be made before clips[i] is overwritten, because c refers to that very
    // element.
    Clip right = OverwriteEngine::tailPiece(c, d);
    right.id = uuid::make();
    clips[i] = OverwriteEngine::headPiece(c, d);
    clips.insert(clips.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(right));
    return;
  }
}

// Removes the group's clips above the program track within the range,
// cutting those that cross its edges: a new switch starts from the
// program alone. The number removed.
int64_t clearOverlays(const FrameRange& range, const std::string& programTrackId, Timeline& timeline,
                      const std::string& groupId) {
  auto p = trackIndex(timeline, programTrackId);
  if (!p) return 0;
  int64_t removed = 0;
  auto inGroup = [&](const Clip& c) { return c.multicamGroupId == groupId; };
  // Track 0 is the top, so the indexes below the program's are the tracks above it.
  for (size_t i = 0; i < *p; ++i) {
    Track& track = timeline.tracks[i];
    // Cutting at both edges first lets the removal below take whole clips only. A clip over 0–100
    // with range 40–60 becomes 0–40, 40–60 and 60–100, and just the middle one goes.
    cutAt(track, range.start, inGroup);
    cutAt(track, range.end, inGroup);
    const size_t before = track.clips.size();
    erase_if(track.clips, [&](const Clip& c) {
      return inGroup(c) && c.startFrame >= range.start && clipEnd(c) <= range.end;
    });
    removed += static_cast<int64_t>(before - track.clips.size());
  }
  return removed;
}

// Joining keeps only the first clip's tracks, so a clip with keyframes must not count as joinable.
bool noKeyframes(const Clip& c) {
  return !c.opacityTrack && !c.positionTrack && !c.scaleTrack && !c.rotationTrack && !c.cropTrack && !c.volumeTrack;
}

}  // namespace

// True when b carries on from a in both timeline and source, so that the cut between them is
// invisible. The source test allows for speed: a trimmed by 10, lasting 50 frames at speed 2,
// needs b trimmed by 110. Fades at the cut rule it out, while a's fade-in and b's fade-out may
// stay because they lie at the outer ends.
bool isThroughEdit(const Clip& a, const Clip& b) {
  return a.mediaRef == b.mediaRef && a.mediaType == b.mediaType && a.multicamGroupId == b.multicamGroupId &&
         clipEnd(a) == b.startFrame &&
         checked::addSat(a.trimStartFrame, roundFrames(a.speed * static_cast<double>(a.durationFrames))) ==
             b.trimStartFrame &&
         a.speed == b.speed && a.volume == b.volume && a.opacity == b.opacity && a.transform == b.transform &&
         a.crop == b.crop && a.effects == b.effects && a.blendMode == b.blendMode && a.fadeOutFrames == 0 &&
         b.fadeInFrames == 0 && noKeyframes(a) && noKeyframes(b);
}

int64_t joinThroughEdits(Track& track, const std::vector<FrameRange>& within, const std::string& groupId) {
  if (within.empty()) return 0;
  auto& clips = track.clips;
  // Only neighbours in the list are compared, so the list must be in timeline order.
  clips.stableSort([](const Clip& a, const Clip& b) { return a.startFrame < b.startFrame; });
  int64_t joins = 0;
  size_t i = 0;
  while (i + 1 < clips.size()) {
    Clip& a = clips[i];
    const int64_t end = clipEnd(a);
    // Both ends are included, unlike overlaps(): a range of 40–60 also heals cuts at exactly 40
    // and 60, where a switch meets its neighbours.
    const bool candidate = a.multicamGroupId == groupId &&
                           std::any_of(within.begin(), within.end(),
                                       [&](const FrameRange& r) { return r.start <= end && end <= r.end; });
    if (candidate && isThroughEdit(a, clips[i + 1])) {
      const Clip& b = clips[i + 1];
      // The first clip grows over the second and takes its end trim and fade-out, keeping its own
      // id, start and fade-in. All of b must be read before the erase, which ends the reference.
      a.durationFrames = checked::addSat(a.durationFrames, b.durationFrames);
      a.trimEndFrame = b.trimEndFrame;
      a.fadeOutFrames = b.fadeOutFrames;
      clips.erase(clips.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      ++joins;  // a is tried again against its new neighbour
    } else {
      ++i;
    }
  }
  return joins;
}

Outcome apply(const std::vector<Entry>& entries, Timeline& timeline, const MulticamSource& group,
              const SourceDurations& sourceDurations, const FitTransform& fitTransform, const Placement& placement) {
  Outcome outcome;
  const double fps = static_cast<double>(timeline.fps);
  const std::string& groupId = group.id;

  for (const Entry& entry : entries) {
    // Such entries are passed over without being reported in the outcome.
    if (entry.range.start == entry.range.end || entry.slotMembers.empty()) continue;
    // The program track: the bottom-most video track with group picture here.
    std::optional<std::string> programId;
    for (size_t i = timeline.tracks.size(); i-- > 0;) {
      const Track& t = timeline.tracks[i];
      if (t.type != ClipType::video) continue;
      if (std::any_of(t.clips.begin(), t.clips.end(),
                      [&](const Clip& c) { return isGroupPicture(c, groupId) && overlaps(c, entry.range); })) {
        programId = t.id;
        break;
      }
    }
    if (!programId) {
      outcome.skipped.push_back({entry.range, "no multicam clip in this range"});
      continue;
    }
    std::vector<std::string> fragmentIds;
    // The ids are gathered before any edit, because cutting and joining below change the clip list
    // being walked.
    for (const Clip& c : timeline.tracks[*trackIndex(timeline, *programId)].clips)
      if (isGroupPicture(c, groupId) && overlaps(c, entry.range)) fragmentIds.push_back(c.id);

    // The first slot is the angle the program track itself will show; the others become overlays.
    const MulticamSource::Member& target = entry.slotMembers.front();
    const std::optional<double> targetLength = sourceLength(sourceDurations, target.mediaRef);
    const std::vector<LayoutSlot> cells = layoutSlots(entry.layout);

    for (const std::string& fragmentId : fragmentIds) {
      auto p = trackIndex(timeline, *programId);
      if (!p) break;
      const auto& programClips = timeline.tracks[*p].clips;
      auto found = std::find_if(programClips.begin(), programClips.end(),
                                [&](const Clip& c) { return c.id == fragmentId; });
      if (found == programClips.end()) continue;  // joined into its neighbour earlier
      // A copy, since the cuts and track insertions below would leave a reference dangling.
      const Clip fragment = *found;
      const int64_t start = fragment.startFrame;
      const int64_t end = clipEnd(fragment);
      const MulticamSource::Member* current = group.member(fragment.mediaRef);
      // Without a member there is no sync offset to line the angles up by, so the clip is left as
      // it is.
      if (!current) continue;

      // Limits the entry to this fragment: a fragment over 100–200 and an entry over 150–300 give
      // u = 150 and s = 200.
      const int64_t u = std::max(start, std::min(entry.range.start, end));
      const int64_t s = std::min(end, std::max(entry.range.end, start));
      // Coverage: the frames where the target's recording begins and ends,
      // seen through the fragment's sync.
      int64_t e = u;
      int64_t d = s;
      std::optional<std::string> culprit;
      if (targetLength) {
        // The group time shown at the fragment's first frame, from which project() turns any group
        // time into a timeline frame. At 30 fps with start 100, offset 2 s and trim 60, base is 4
        // s, so a target beginning at 5 s starts at frame 130.
        const double base = current->sync.offsetSeconds + static_cast<double>(fragment.trimStartFrame) / fps;
        auto project = [&](double x) { return checked::addSat(start, roundFrames((x - base) * fps)); };
        const int64_t y = project(target.sync.offsetSeconds);
        const int64_t z = project(target.sync.offsetSeconds + *targetLength);
        // Cuts u–s down to the recording y–z. With 150–200 and a recording over 160–500 this gives
        // 160–200. Where the two do not meet, both ends land on the same frame, which the test
        // below reads as no coverage.
        e = std::max(y, std::min(u, z));
        d = std::min(z, std::max(s, y));
        if (e != u || d != s) culprit = target.angleLabel;
      }
      if (e == d) {
        outcome.skipped.push_back({{u, s}, culprit.value_or("an angle") + " wasn't recording here"});
        continue;
      }
      if (culprit) outcome.clamped.push_back({{u, s}, {e, d}, *culprit});

      // Cleared only over the covered frames, so overlays elsewhere remain. The count is kept
      // because it later decides whether the program picture is refitted.
      const int64_t removed = clearOverlays({e, d}, *programId, timeline, groupId);

      // Extra angles of a layout: synced overlay clips above the program.
      if (cells.size() >= 2) {
        // Starts at 1 because cell 0 belongs to the program clip. Cells without a member stay
        // unfilled, and members without a cell are not used.
        for (size_t k = 1; k < cells.size() && k < entry.slotMembers.size(); ++k) {
          const MulticamSource::Member& member = entry.slotMembers[k];
          Clip overlay;
          overlay.mediaRef = member.mediaRef;
          overlay.mediaType = ClipType::video;
          overlay.sourceClipType = ClipType::video;
          overlay.startFrame = e;
          overlay.durationFrames = d - e;
          // The frame of the member's recording that matches e. At 30 fps, with e 30 frames into a
          // fragment trimmed by 60, and offsets of 2 s for the current angle and 1 s for the
          // member, it is 90 + 30 = 120.
          overlay.trimStartFrame = checked::addSat(
              checked::addSat(e - start, fragment.trimStartFrame),
              checked::subSat(roundFrames(current->sync.offsetSeconds * fps), roundFrames(member.sync.offsetSeconds * fps)));
          // What remains of the recording after the overlay, never below 0: 600 source frames, a
          // trim of 120 and 100 frames shown leave 380.
          if (auto length = sourceLength(sourceDurations, member.mediaRef))
            overlay.trimEndFrame =
                std::max<int64_t>(0, checked::subSat(checked::subSat(roundFrames(*length * fps), overlay.trimStartFrame), d - e));
          overlay.multicamGroupId = groupId;
          const SlotPlacement placed = placement(overlay, cells[k].rect);
          overlay.transform = placed.transform;
          overlay.crop = placed.crop;

          // Looked up again for each overlay, as the previous one may have inserted a track and
          // moved the program down.
          auto at = trackIndex(timeline, *programId);
          if (!at) continue;
          std::optional<size_t> lane;
          // Takes the nearest video track above the program that is free throughout e–d. Any clip
          // blocks it, whatever its group.
          for (size_t i = *at; i-- > 0;) {
            const Track& t = timeline.tracks[i];
            if (t.type != ClipType::video) continue;
            if (std::none_of(t.clips.begin(), t.clips.end(),
                             [&](const Clip& c) { return c.startFrame < d && e < clipEnd(c); })) {
              lane = i;
              break;
            }
          }
          if (!lane) {
            // Directly above the program track, which moves down by one.
            Track fresh;
            fresh.type = ClipType::video;
            timeline.tracks.insert(timeline.tracks.begin() + static_cast<std::ptrdiff_t>(*at), std::move(fresh));
            lane = *at;
          }
          auto& clips = timeline.tracks[*lane].clips;
          // The id is noted before the clip is moved from.
          outcome.overlayClipIds.push_back(overlay.id);
          clips.push_back(std::move(overlay));
          clips.stableSort([](const Clip& a, const Clip& b) { return a.startFrame < b.startFrame; });
        }
      }

      p = trackIndex(timeline, *programId);
      if (!p) {
        outcome.appliedRanges.push_back({e, d});
        continue;
      }
      Track& program = timeline.tracks[*p];
      // Any clip may be cut here, not just the group's. After both cuts, a group piece is either
      // wholly inside e–d or outside it, which the loop below relies on.
      cutAt(program, e, [](const Clip&) { return true; });
      cutAt(program, d, [](const Clip&) { return true; });

      const bool full = entry.layout == VideoLayout::full || cells.empty();
      for (Clip& c : program.clips) {
        if (!isGroupPicture(c, groupId) || c.startFrame < e || clipEnd(c) > d) continue;
        // Judged before the media changes, since the fit is worked out from the clip. A framing
        // set by hand is thus told apart from the default and survives a plain switch of angle.
        const bool wasFitted = c.transform == fitTransform(c) && c.crop == Crop{};
        const bool refit = removed > 0 || wasFitted;
        if (c.mediaRef != target.mediaRef)
          if (const MulticamSource::Member* shown = group.member(c.mediaRef)) {
            c.mediaRef = target.mediaRef;
            // Moves the trim by the difference in offsets so the same moment stays on screen. From
            // an angle at 2 s to one at 5 s, at 30 fps, the shift is −90 frames and a trim of 120
            // becomes 30.
            c.trimStartFrame = checked::addSat(
                c.trimStartFrame, roundFrames((shown->sync.offsetSeconds - target.sync.offsetSeconds) * fps));
            c.trimEndFrame =
                targetLength ? std::max<int64_t>(0, checked::subSat(checked::subSat(roundFrames(*targetLength * fps),
                                                                                    c.trimStartFrame),
                                                                    roundFrames(c.speed * static_cast<double>(
                                                                                              c.durationFrames))))
                             : 0;
          }
        if (full) {
          // Runs after the media change so that the fit suits the new angle.
          if (refit) c.transform = fitTransform(c);
          // Needed only after overlays were removed, when the crop may come from a layout cell; a
          // clip that was already fitted has no crop.
          if (removed > 0) c.crop = Crop{};
        } else {
          const SlotPlacement placed = placement(c, cells.front().rect);
          c.transform = placed.transform;
          c.crop = placed.crop;
        }
        // Counts pieces within the range, including those that already showed the target.
        ++outcome.switched;
      }
      // Switching back to a neighbour's angle makes the cut between them redundant, so it is
      // merged here. A later fragment can vanish this way, which is why the loop tolerates an id
      // it cannot find.
      outcome.cutsMerged += joinThroughEdits(program, {{e, d}}, groupId);
      outcome.appliedRanges.push_back({e, d});
    }
  }
  return outcome;
}

}  // namespace tremvalo::MulticamEngine
