// Multicam groups in the session: what is asked of them (their clips,
// tracks, sources, sound bearers, dead air and program), and how a synced
// group is placed on the timeline, recorded and dissolved again.
#include <algorithm>
#include <cmath>

#include <QString>

#include "core/models/MediaAsset.h"
#include "core/platform/base/Checked.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo {
namespace {

// The end is exclusive, the first frame after the clip. The saturating sum pins at the int64 limit
// where a plain one would overflow.
int64_t clipEnd(const Clip& c) { return checked::addSat(c.startFrame, c.durationFrames); }

// Goes through a clamped conversion because casting a double beyond the int64 range is undefined
// in C++.
int64_t roundFrames(double x) { return checked::roundClamped<int64_t>(x); }

// Seconds covered by one entry of a dead-air mask. It turns a mic's offset into a count of
// entries: 0.32 s is 10 entries.
constexpr double kDeadAirStepSeconds = 0.032;

// Where a member's recording lies in group frames: round(o x fps) up to
// round((d + o) x fps), never ending before it starts.
struct GroupSpan {
  // First frame covered, negative when the recording starts before the group's zero.
  int64_t lo = 0;
  // Exclusive end; equal to lo when the recording covers no frame.
  int64_t hi = 0;
};
// Both ends are rounded from seconds on their own, not as a start plus a rounded length. At 30
// fps, 10 s at offset 2 s gives 60 up to 360.
GroupSpan groupSpan(double durationSeconds, double offsetSeconds, double fps) {
  const int64_t lo = roundFrames(offsetSeconds * fps);
  return {lo, std::max(lo, roundFrames((durationSeconds + offsetSeconds) * fps))};
}

}  // namespace

// ---- Queries ----

std::vector<EditorViewModel::MulticamClip> EditorViewModel::multicamClips(const std::string& groupId) const {
  std::vector<MulticamClip> out;
  const auto& tracks = activeTimeline().tracks;
  // The result is ordered by track, then by the order in which the track stores its clips, which
  // need not be by time. The entries are copies, so a later edit of the timeline does not show in
  // them.
  for (size_t i = 0; i < tracks.size(); ++i)
    for (const Clip& c : tracks[i].clips)
      if (c.multicamGroupId == groupId) out.push_back({static_cast<int64_t>(i), c});
  return out;
}

std::set<int64_t> EditorViewModel::multicamTrackIndexes(const std::string& groupId) const {
  std::set<int64_t> out;
  for (const MulticamClip& c : multicamClips(groupId)) out.insert(c.trackIndex);
  return out;
}

std::set<std::string> EditorViewModel::referencedMulticamGroupIds() const {
  return tremvalo::referencedMulticamGroupIds(timelines_);
}

std::map<std::string, double> EditorViewModel::multicamSourceDurations(const MulticamSource& group) const {
  std::map<std::string, double> out;
  // A member whose asset is not loaded is left out rather than given a zero, and callers read a
  // missing key as "length unknown". With two members on one media the first entry stays.
  for (const MulticamSource::Member& m : group.members)
    if (auto it = mediaAssetsById_.find(m.mediaRef); it != mediaAssetsById_.end() && it->second)
      out.emplace(m.mediaRef, it->second->duration());
  return out;
}

std::vector<MulticamSource::Member> EditorViewModel::multicamAudioBearers(const MulticamSource& group) const {
  std::vector<MulticamSource::Member> out;
  for (const MulticamSource::Member& m : group.members) {
    // A member without a usable offset cannot be lined up with the group, so it is dropped before
    // its sound is considered.
    if (!m.sync.isUsable()) continue;
    // Members that are not angles count as bearing sound without asking their asset. An angle has
    // to have a loaded asset that reports audio.
    bool sound = m.kind != MulticamSource::MemberKind::angle;
    if (!sound)
      if (auto it = mediaAssetsById_.find(m.mediaRef); it != mediaAssetsById_.end() && it->second)
        sound = it->second->hasAudio();
    if (sound) out.push_back(m);
  }
  return out;
}

std::optional<std::vector<bool>> EditorViewModel::multicamDeadAirMask(const Clip& clip) const {
  // No answer (nullopt) differs from an empty mask: it means dead air cannot be told, here because
  // the clip is not audio or not in a group.
  if (clip.mediaType != ClipType::audio || !clip.multicamGroupId) return std::nullopt;
  const MulticamSource* group = multicamGroup(*clip.multicamGroupId);
  if (!group) return std::nullopt;
  const std::vector<MulticamSource::Member> mics = group->mics();
  if (mics.empty()) return std::nullopt;
  std::vector<std::vector<bool>> shifted;
  size_t longest = 0;
  for (const MulticamSource::Member& mic : mics) {
    const std::vector<bool>* mask = mediaVisualCache_->deadAirMask(mic.mediaRef, mediaVisualCache_->samples(mic.mediaRef));
    // One mic without a mask voids the whole answer, since silence on the others would not prove
    // that nobody speaks.
    if (!mask || mask->empty()) return std::nullopt;
    // Into group time: a late mic's leading entries stay silent, an early
    // mic's first entries drop off.
    auto t = checked::roundToInt<int64_t>(mic.sync.offsetSeconds / kDeadAirStepSeconds);
    // An offset that has no whole-number form in int64 gives no answer, as the entries could not
    // be placed.
    if (!t) return std::nullopt;
    const int64_t n = static_cast<int64_t>(mask->size());
    // Length of the mask once moved by t entries. With 3 entries, t = 2 gives 5 and t = -2 gives
    // 1. Below 1 the mic lies wholly before the group's zero and adds an empty mask.
    const int64_t length = checked::addSat(n, *t);
    std::vector<bool> out;
    if (length >= 1) {
      // Starts as all silent, so entries the loop does not reach count as dead air for this mic.
      // With t = 2 the mask {true, false, false} becomes {true, true, true, false, false}.
      out.assign(static_cast<size_t>(length), true);
      for (int64_t j = 0; j < n; ++j) {
        const int64_t at = j + *t;
        // The bounds test drops entries that fall before the group's zero: with t = -2 and 3
        // entries, just the last one lands, at index 0.
        if (at >= 0 && at < length) out[static_cast<size_t>(at)] = (*mask)[static_cast<size_t>(j)];
      }
    }
    longest = std::max(longest, out.size());
    shifted.push_back(std::move(out));
  }
  // Dead air is where every microphone is silent.
  std::vector<bool> combined(longest, true);
  // Each mic can only clear entries, and past its own end it has no say. {true, false} with {true,
  // true, false} gives {true, false, false}.
  for (const std::vector<bool>& m : shifted)
    for (size_t i = 0; i < m.size(); ++i)
      if (!m[i]) combined[i] = false;
  return combined;
}

std::vector<EditorViewModel::MulticamProgramRow> EditorViewModel::multicamProgramRows(
    const std::string& groupId, const std::optional<FrameRange>& window) const {
  const MulticamSource* group = multicamGroup(groupId);
  if (!group) return {};
  const auto& tracks = activeTimeline().tracks;
  std::vector<MulticamClip> picture;
  // Both the clip and its track must carry picture; the group's audio clips would otherwise take
  // part in choosing the program track below.
  for (MulticamClip& c : multicamClips(groupId))
    if (c.clip.mediaType != ClipType::audio && tracks[c.trackIndex].type == ClipType::video)
      picture.push_back(std::move(c));
  if (picture.empty()) return {};
  int64_t program = 0;
  // The program is the highest track index that holds picture of the group. Group clips on lower
  // indexes count as overlays and give no rows.
  for (const MulticamClip& c : picture) program = std::max(program, c.trackIndex);
  // Merging looks at the last row alone, so the clips must come in time order.
  std::stable_sort(picture.begin(), picture.end(),
                   [](const MulticamClip& a, const MulticamClip& b) { return a.clip.startFrame < b.clip.startFrame; });
  std::vector<MulticamProgramRow> rows;
  for (const MulticamClip& c : picture) {
    if (c.trackIndex != program) continue;
    int64_t s = c.clip.startFrame;
    int64_t e = clipEnd(c.clip);
    // Clamping both ends trims clips that cross the window's edge and collapses those outside it:
    // 20 to 80 in the window 100 to 200 becomes 100 to 100. The inner max keeps the bounds
    // ordered, which std::clamp requires, when a window ends before it starts.
    if (window) {
      s = std::clamp(s, window->start, std::max(window->start, window->end));
      e = std::clamp(e, window->start, std::max(window->start, window->end));
    }
    if (s == e) continue;
    const MulticamSource::Member* m = group->member(c.clip.mediaRef);
    // A clip whose media is not a member still gets a row, with an empty label, so its time is not
    // lost from the list.
    const std::string label = m ? m->angleLabel : std::string();
    // Cuts within one angle are joined when they touch exactly: 0 to 50 and 50 to 90 become 0 to
    // 90. A gap of one frame keeps them apart.
    if (!rows.empty() && rows.back().label == label && rows.back().endFrame == s) {
      rows.back().endFrame = e;
    } else {
      rows.push_back({label, s, e});
    }
  }
  return rows;
}

// ---- Creation and ungrouping ----

std::string EditorViewModel::uniqueAngleLabel(const std::string& raw, std::set<std::string>& used) {
  // Letters and numbers of any script stay; every other run becomes one "-".
  QString out;
  // Walks code points rather than UTF-16 units, so a letter stored as a surrogate pair is judged
  // and kept whole.
  for (char32_t cp : QString::fromStdString(raw).toLower().toUcs4()) {
    if (QChar::isLetterOrNumber(cp)) {
      out += QString::fromUcs4(&cp, 1);
    } else if (!out.endsWith(QLatin1Char('-'))) {
      // The endsWith test above lets a run add one dash at most: "Cam A / #1" becomes "cam-a-1".
      out += QLatin1Char('-');
    }
  }
  while (out.startsWith(QLatin1Char('-'))) out.remove(0, 1);
  while (out.endsWith(QLatin1Char('-'))) out.chop(1);
  // A name made of symbols alone leaves nothing, and a label must not be empty.
  const std::string base = out.isEmpty() ? std::string("angle") : out.toStdString();
  std::string label = base;
  // The first taker keeps the bare label and later ones count from 2: "cam", "cam-2", "cam-3". The
  // caller must pass the same set for all members of a group.
  for (int64_t n = 2; used.contains(label); ++n) label = base + "-" + std::to_string(n);
  used.insert(label);
  return label;
}

// Forms a pair with removeMulticamGroupMetadata: each files the other as its undo, which is what
// makes redo work. The closure holds copies of the id and name, as it runs long after this call.
void EditorViewModel::insertMulticamGroup(const MulticamSource& group, const std::string& actionName) {
  std::vector<MulticamSource> groups = multicamGroups_;
  groups.push_back(group);
  setMulticamGroups(std::move(groups));
  if (fileUndo([this, id = group.id, actionName] { removeMulticamGroupMetadata(id, actionName); }))
    setUndoActionName(actionName);
}

void EditorViewModel::removeMulticamGroupMetadata(const std::string& id, const std::string& actionName) {
  const MulticamSource* found = multicamGroup(id);
  if (!found) return;
  // Copied before the list is replaced, because the undo step needs the full record after it has
  // left the list.
  const MulticamSource removed = *found;
  std::vector<MulticamSource> groups = multicamGroups_;
  std::erase_if(groups, [&](const MulticamSource& g) { return g.id == id; });
  setMulticamGroups(std::move(groups));
  // Undoing puts the record back at the end of the list.
  if (fileUndo([this, removed, actionName] { insertMulticamGroup(removed, actionName); }))
    setUndoActionName(actionName);
}

Expected<EditorViewModel::MulticamCreation, ToolError> EditorViewModel::createMulticamGroup(
    const std::vector<MulticamMemberSpec>& specs, const std::map<std::string, MulticamSource::SyncMap>& syncMaps,
    const std::string& masterRef, const std::optional<std::string>& name, std::optional<int64_t> startFrame) {
  MulticamSource record;
  std::set<std::string> usedLabels;
  for (const MulticamMemberSpec& spec : specs) {
    MulticamSource::Member m;
    m.mediaRef = spec.mediaRef;
    m.kind = spec.kind;
    // The label comes from the caller's own wording if given, else the asset's name, else the
    // media reference.
    std::string raw = spec.mediaRef;
    if (spec.angleLabel) {
      raw = *spec.angleLabel;
    } else if (auto it = mediaAssetsById_.find(spec.mediaRef); it != mediaAssetsById_.end() && it->second) {
      raw = it->second->name();
    }
    m.angleLabel = uniqueAngleLabel(raw, usedLabels);
    // A member without a sync map stays in the record with its default sync.
    if (auto it = syncMaps.find(spec.mediaRef); it != syncMaps.end()) m.sync = it->second;
    record.members.push_back(std::move(m));
  }
  auto master = std::find_if(record.members.begin(), record.members.end(),
                             [&](const MulticamSource::Member& m) { return m.mediaRef == masterRef; });
  if (master == record.members.end()) return unexpected(ToolError{"Master member not found among members."});
  // The record names its master by member id, while the caller names it by media reference.
  record.masterMemberId = master->id;
  record.name = name ? *name : uniqueName([](int64_t n) { return "Multicam " + std::to_string(n); }, 1);

  const std::map<std::string, double> durations = multicamSourceDurations(record);
  const Timeline& active = activeTimeline();
  const double fps = static_cast<double>(active.fps);
  // Without a start the group goes after everything on the active timeline.
  const int64_t start = startFrame ? *startFrame : active.totalFrames();

  struct Camera {
    // Points into the angles vector below, which must stay alive and unchanged while cameras and
    // segments are in use.
    const MulticamSource::Member* member;
    double duration;
    GroupSpan span;
  };
  const std::vector<MulticamSource::Member> angles = record.angles();
  std::vector<Camera> cameras;
  for (const MulticamSource::Member& a : angles)
    if (auto d = durations.find(a.mediaRef); d != durations.end())
      cameras.push_back({&a, d->second, groupSpan(d->second, a.sync.offsetSeconds, fps)});
  // Must come before the front() calls below, which need at least one camera.
  if (cameras.empty()) return unexpected(ToolError{"No synced camera has picture \u2014 nothing to place."});
  int64_t minLo = cameras.front().span.lo;
  int64_t maxHi = cameras.front().span.hi;
  for (const Camera& c : cameras) {
    minLo = std::min(minLo, c.span.lo);
    maxHi = std::max(maxHi, c.span.hi);
  }
  if (minLo >= maxHi) return unexpected(ToolError{"No synced camera has picture \u2014 nothing to place."});

  // The program: the first camera wherever it has picture, each later one
  // only where the earlier ones leave holes.
  struct Segment {
    const Camera* camera;
    int64_t lo;
    int64_t hi;
  };
  std::vector<Segment> segments;
  // Begins as one hole over the whole extent. With the first camera at 100 to 200 and the second
  // at 0 to 300, the first leaves 0 to 100 and 200 to 300, and the second fills both.
  std::vector<GroupSpan> holes{{minLo, maxHi}};
  for (const Camera& camera : cameras) {
    if (holes.empty()) break;
    std::vector<GroupSpan> left;
    for (const GroupSpan& hole : holes) {
      // The hole is clamped into the camera's span; equal ends mean no overlap, and the hole
      // passes on to the next camera untouched.
      const int64_t u = std::clamp(hole.lo, camera.span.lo, camera.span.hi);
      const int64_t w = std::clamp(hole.hi, camera.span.lo, camera.span.hi);
      if (u == w) {
        left.push_back(hole);
        continue;
      }
      segments.push_back({&camera, u, w});
      if (hole.lo < camera.span.lo) left.push_back({hole.lo, camera.span.lo});
      if (camera.span.hi < hole.hi) left.push_back({camera.span.hi, hole.hi});
    }
    holes = std::move(left);
  }
  // Segments were gathered camera by camera; the program track gets its clips in time order.
  std::stable_sort(segments.begin(), segments.end(), [](const Segment& a, const Segment& b) { return a.lo < b.lo; });

  // Moves the earliest camera frame to the start: minLo of -30 with start 0 gives 30. Mics take
  // the same shift, which keeps them in sync.
  const int64_t shift = checked::subSat(start, minLo);
  auto makeClip = [&](const MulticamSource::Member& m, double duration, int64_t lo, int64_t hi, bool picture)
      -> std::optional<Clip> {
    const int64_t s0 = checked::addSat(lo, shift);
    const int64_t e = checked::addSat(hi, shift);
    // Nothing is placed before frame 0. The frames cut here, s - s0, are added to the front trim
    // below so that sound and picture stay aligned.
    const int64_t s = std::max<int64_t>(s0, 0);
    if (e <= s) return std::nullopt;
    Clip c;
    c.mediaRef = m.mediaRef;
    c.mediaType = picture ? ClipType::video : ClipType::audio;
    auto asset = mediaAssetsById_.find(m.mediaRef);
    const bool known = asset != mediaAssetsById_.end() && asset->second;
    c.sourceClipType = known ? asset->second->type() : c.mediaType;
    c.startFrame = s;
    c.durationFrames = e - s;
    // The position in the recording is group time minus offset. At 30 fps, lo 150 with an offset
    // of 2 s gives (5 - 2) x 30 = 90 frames.
    c.trimStartFrame =
        checked::addSat(roundFrames((static_cast<double>(lo) / fps - m.sync.offsetSeconds) * fps), s - s0);
    // What the recording has left after the trim and the clip: 300 frames with a trim of 90 and a
    // length of 60 leave 150. Rounding can push this below zero, hence the max.
    c.trimEndFrame = std::max<int64_t>(
        checked::subSat(checked::subSat(roundFrames(duration * fps), c.trimStartFrame), c.durationFrames), 0);
    if (picture && known) c.transform = fitTransform(*asset->second, active.width, active.height);
    c.multicamGroupId = record.id;
    return c;
  };
  std::vector<Clip> programClips;
  for (const Segment& seg : segments)
    if (auto c = makeClip(*seg.camera->member, seg.camera->duration, seg.lo, seg.hi, true))
      programClips.push_back(std::move(*c));
  std::vector<Clip> micClips;
  for (const MulticamSource::Member& mic : record.mics())
    if (auto d = durations.find(mic.mediaRef); d != durations.end()) {
      const GroupSpan span = groupSpan(d->second, mic.sync.offsetSeconds, fps);
      if (auto c = makeClip(mic, d->second, span.lo, span.hi, false)) micClips.push_back(std::move(*c));
    }
  // When nothing can be placed the program track is still made, under
  // the "Create Multicam" step, and no record is kept.
  MulticamCreation created{record.id, {}};
  withTimelineSwap("Create Multicam", true, [&] {
    insertTrack(0, ClipType::video);
    for (Clip& c : programClips) {
      // The id is read before the clip is moved into the track.
      created.clipIds.push_back(c.id);
      mutateActiveTimeline([&](Timeline& t) { t.tracks[0].clips.push_back(std::move(c)); });
    }
    for (Clip& c : micClips) {
      // Each mic gets a track of its own. The position is asked for anew each time, since the
      // insert before it changed the tracks, and the clip goes to the index that insertTrack
      // returns.
      const int64_t index = insertTrack(zones().count, ClipType::audio);
      created.clipIds.push_back(c.id);
      mutateActiveTimeline([&](Timeline& t) { t.tracks[static_cast<size_t>(index)].clips.push_back(std::move(c)); });
    }
  });
  if (created.clipIds.empty()) return unexpected(ToolError{"Could not place the multicam on the timeline."});
  insertMulticamGroup(record, "Create Multicam");
  return created;
}

void EditorViewModel::ungroupMulticam(const std::string& groupId) {
  if (!multicamGroup(groupId)) return;
  withTimelineSwap("Ungroup Multicam", true, [&] {
    mutateActiveTimeline([&](Timeline& t) {
      // Clips keep their place, trims and media; losing the tag is all that ungrouping does to
      // them.
      for (Track& track : t.tracks)
        for (Clip& c : track.clips)
          if (c.multicamGroupId == groupId) c.multicamGroupId.reset();
    });
  });
  // Clips on another timeline still need the record.
  if (referencedMulticamGroupIds().contains(groupId)) return;
  removeMulticamGroupMetadata(groupId, "Ungroup Multicam");
}

}  // namespace tremvalo
