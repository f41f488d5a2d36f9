// set_clip_properties: the same values given to several clips in one step.
// Timing (length, trims, speed) carries over to the listed clips' link
// partners so that a picture and its sound stay in step; the other fields
// stay on the clips named.
#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

#include "core/platform/base/Checked.h"
#include "core/platform/base/DoubleText.h"
#include "services/agent/tools/ToolArgs.h"
#include "services/agent/tools/ToolExecutor.h"
#include "services/agent/tools/ToolExecutorClipsShared.h"
#include "services/agent/tools/ToolUndo.h"
#include "session/editor/TimelineEdits.h"

namespace tremvalo {

namespace {

const ArgType& transformType() {
  static const ArgType type{"ParsedTransform",
                            {{"centerX", ArgKind::number},
                             {"centerY", ArgKind::number},
                             {"width", ArgKind::number},
                             {"height", ArgKind::number},
                             {"flipHorizontal", ArgKind::boolean},
                             {"flipVertical", ArgKind::boolean}}};
  return type;
}
const ArgType& propertiesInputType() {
  static const ArgType type{"SetClipPropertiesInput",
                            {{"clipIds", ArgKind::array, false, nullptr, ArgKind::string},
                             {"durationFrames", ArgKind::integer},
                             {"trimStartFrame", ArgKind::integer},
                             {"trimEndFrame", ArgKind::integer},
                             {"speed", ArgKind::number},
                             {"volume", ArgKind::number},
                             {"opacity", ArgKind::number},
                             {"fadeInFrames", ArgKind::integer},
                             {"fadeOutFrames", ArgKind::integer},
                             {"transform", ArgKind::object, false, &transformType()},
                             {"blendMode", ArgKind::string}}};
  return type;
}

template <class T>
std::optional<T> field(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return it->get<T>();
}

struct ParsedTransform {
  std::optional<double> centerX, centerY, width, height;
  std::optional<bool> flipHorizontal, flipVertical;
};

// What one clip receives; a partner gets the timing fields only.
struct Changes {
  std::optional<int64_t> durationFrames, trimStartFrame, trimEndFrame;
  std::optional<double> speed, volume, opacity;
  std::optional<int64_t> fadeInFrames, fadeOutFrames;
  std::optional<ParsedTransform> transform;
  bool setBlendMode = false;
  std::optional<BlendMode> blendMode;
};

void clampAfterLengthChange(Clip& c, int64_t oldLength) {
  c.rescaleWordTimings(oldLength);
  c.clampKeyframesToDuration();
  c.fadeInFrames = std::max<int64_t>(0, std::min(c.fadeInFrames, c.durationFrames));
  c.fadeOutFrames = std::max<int64_t>(0, std::min(c.fadeOutFrames, c.durationFrames - c.fadeInFrames));
}

// The change of one clip, found at `at`, as one commit; the skip note when
// the speed of a nested timeline was left alone.
std::optional<std::string> applyPropertyChanges(const Changes& ch, const std::string& clipId, const ClipLocation& at,
                                                EditorViewModel& editor) {
  std::optional<std::string> skipped;
  editor.commitClipProperty(clipId, at, [&](Clip& c) {
    if (ch.durationFrames) {
      const int64_t old = c.durationFrames;
      c.durationFrames = *ch.durationFrames;
      clampAfterLengthChange(c, old);
    }
    if (ch.trimStartFrame) c.trimStartFrame = *ch.trimStartFrame;
    if (ch.trimEndFrame) c.trimEndFrame = *ch.trimEndFrame;
    if (ch.fadeInFrames) c.fadeInFrames = std::min(*ch.fadeInFrames, c.durationFrames);
    if (ch.fadeOutFrames) c.fadeOutFrames = std::min(*ch.fadeOutFrames, c.durationFrames);
    if (ch.speed) {
      if (c.sourceClipType == ClipType::sequence) {
        skipped = "speed skipped (nested timelines don't support retiming)";
      } else {
        if (!ch.durationFrames) {
          const double length = static_cast<double>(c.durationFrames) * c.speed / *ch.speed;
          if (auto rounded = checked::roundToInt<int64_t>(length)) {
            const int64_t old = c.durationFrames;
            c.durationFrames = std::max<int64_t>(*rounded, 1);
            clampAfterLengthChange(c, old);
          }
        }
        c.speed = *ch.speed;
      }
    }
    if (ch.volume) {
      c.volume = *ch.volume;
      c.volumeTrack.reset();
    }
    if (ch.opacity) {
      c.opacity = *ch.opacity;
      c.opacityTrack.reset();
    }
    if (ch.setBlendMode) c.blendMode = ch.blendMode;
    if (ch.transform) {
      const ParsedTransform& t = *ch.transform;
      if (t.centerX) c.transform.centerX = *t.centerX;
      if (t.centerY) c.transform.centerY = *t.centerY;
      if (t.width) c.transform.width = *t.width;
      if (t.height) c.transform.height = *t.height;
      if (t.flipHorizontal) c.transform.flipHorizontal = *t.flipHorizontal;
      if (t.flipVertical) c.transform.flipVertical = *t.flipVertical;
    }
  });
  return skipped;
}

// Where a clip of the step lay before it changed.
struct Span {
  std::string id;
  int64_t oldStart = 0;
  int64_t oldEnd = 0;
};

// Where each of the step's clips lies (an id's first clip), found in one
// walk over the timeline however many clips the step names.
std::unordered_map<std::string, ClipLocation> locationsOf(const Timeline& timeline, const std::vector<Span>& spans) {
  std::unordered_map<std::string, ClipLocation> found;
  for (const Span& s : spans) found.emplace(s.id, ClipLocation{-1, -1});
  for (size_t ti = 0; ti < timeline.tracks.size(); ++ti) {
    const CowList<Clip>& clips = timeline.tracks[ti].clips;
    for (size_t ci = 0; ci < clips.size(); ++ci)
      if (auto it = found.find(clips[ci].id); it != found.end() && it->second.trackIndex < 0)
        it->second = {static_cast<int64_t>(ti), static_cast<int64_t>(ci)};
  }
  std::erase_if(found, [](const auto& entry) { return entry.second.trackIndex < 0; });
  return found;
}

// Whether the clip at `at` is the one with `id`.
bool holds(const Timeline& timeline, const ClipLocation& at, const std::string& id) {
  if (!checked::validIndex(at.trackIndex, timeline.tracks.size())) return false;
  const CowList<Clip>& clips = timeline.tracks[static_cast<size_t>(at.trackIndex)].clips;
  return checked::validIndex(at.clipIndex, clips.size()) && clips[static_cast<size_t>(at.clipIndex)].id == id;
}

// One clip of the step and where it lies on its track.
struct PlacedSpan {
  const Span* span;
  size_t clipIndex;
};

// The clips of the step by track index, each track's in start order.
std::map<int64_t, std::vector<PlacedSpan>> spansByTrack(const Timeline& timeline, const std::vector<Span>& spans) {
  const std::unordered_map<std::string, ClipLocation> locations = locationsOf(timeline, spans);
  std::map<int64_t, std::vector<PlacedSpan>> byTrack;
  std::set<std::string> seen;
  for (const Span& s : spans)
    if (auto at = locations.find(s.id); at != locations.end() && seen.insert(s.id).second)
      byTrack[at->second.trackIndex].push_back({&s, static_cast<size_t>(at->second.clipIndex)});
  for (auto& [track, list] : byTrack)
    std::stable_sort(list.begin(), list.end(),
                     [](const PlacedSpan& a, const PlacedSpan& b) { return a.span->oldStart < b.span->oldStart; });
  return byTrack;
}

// The window's rules for a clip whose length changed, so that both roads
// give one timeline: a clip made shorter by a new speed draws the run of
// clips abutting its end along with it; a clip made longer reaches over
// what follows, and those clips move on, each just past the clip before
// it, so that no two clips of a track share a frame. Returns "id from → to"
// for each clip a longer one moved.
std::vector<std::string> closeUpAndMakeRoom(EditorViewModel& editor, const CowList<Track>& before,
                                            const std::vector<Span>& spans, bool speed) {
  std::vector<std::string> moved;
  editor.withTimelineSwap(EditorViewModel::kChangeClipPropertyName, true, [&] {
    for (const auto& [trackIndex, list] : spansByTrack(editor.activeTimeline(), spans)) {
      std::optional<int64_t> firstGrownStart;
      editor.mutateActiveTimeline([&](Timeline& t) {
        Track& track = t.tracks[static_cast<size_t>(trackIndex)];
        // Read without taking the clips over: those the step leaves alone
        // stay shared with the timeline before it. Nothing here reorders
        // them, so each keeps the index it was found at.
        const CowList<Clip>& clips = std::as_const(track.clips);
        // The window changes one clip at a time, each drawing its run along
        // before the next changes: so each run here is measured with the
        // step's later clips still at their old lengths, else the run of a
        // clip would end at the next shorter one and leave a gap after it.
        std::vector<int64_t> lengths;
        for (const auto& [span, index] : list) {
          lengths.push_back(clips[index].durationFrames);
          const int64_t oldLength = checked::subSat(span->oldEnd, span->oldStart);
          if (speed && clips[index].durationFrames != oldLength) track.clips[index].durationFrames = oldLength;
        }
        for (size_t i = 0; i < list.size(); ++i) {
          const auto& [span, index] = list[i];
          if (clips[index].durationFrames != lengths[i]) track.clips[index].durationFrames = lengths[i];
          const Clip& found = clips[index];
          // An earlier clip of the step may have drawn this one along.
          const int64_t start = found.startFrame;
          const int64_t oldEnd = checked::addSat(span->oldEnd, checked::subSat(start, span->oldStart));
          const int64_t newEnd = checked::addSat(start, found.durationFrames);
          if (newEnd > oldEnd) {
            firstGrownStart = std::min(firstGrownStart.value_or(start), start);
          } else if (speed && newEnd < oldEnd) {
            rippleRunAfter(track, span->id, oldEnd, newEnd);
          }
        }
        if (!firstGrownStart) return;
        auto same = std::find_if(before.begin(), before.end(), [&](const Track& b) { return b.id == track.id; });
        for (const MovedClip& shift :
             moveCoveredClipsLater(track, *firstGrownStart, same != before.end() ? &*same : nullptr))
          moved.push_back(shift.id + " " + std::to_string(shift.from) + " \u2192 " + std::to_string(shift.to));
      });
      editor.sortClips(trackIndex);
    }
  });
  return moved;
}

}  // namespace

ToolResult ToolExecutor::setClipProperties(EditorViewModel& editor, const Json& args) {
  decodeToolArgs(args, propertiesInputType(), "set_clip_properties");
  const std::vector<std::string> clipIds = argStringArray(args, "clipIds");
  if (clipIds.empty()) throw ToolError{"Provide a non-empty 'clipIds' array"};
  Changes ch;
  ch.durationFrames = field<int64_t>(args, "durationFrames");
  ch.trimStartFrame = field<int64_t>(args, "trimStartFrame");
  ch.trimEndFrame = field<int64_t>(args, "trimEndFrame");
  ch.speed = field<double>(args, "speed");
  ch.volume = field<double>(args, "volume");
  ch.opacity = field<double>(args, "opacity");
  ch.fadeInFrames = field<int64_t>(args, "fadeInFrames");
  ch.fadeOutFrames = field<int64_t>(args, "fadeOutFrames");
  if (auto it = args.find("transform"); it != args.end() && it->is_object()) {
    ParsedTransform t;
    t.centerX = field<double>(*it, "centerX");
    t.centerY = field<double>(*it, "centerY");
    t.width = field<double>(*it, "width");
    t.height = field<double>(*it, "height");
    t.flipHorizontal = field<bool>(*it, "flipHorizontal");
    t.flipVertical = field<bool>(*it, "flipVertical");
    ch.transform = t;
  }
  const std::optional<std::string> blendName = field<std::string>(args, "blendMode");

  const bool timing = ch.durationFrames || ch.trimStartFrame || ch.trimEndFrame || ch.speed;
  if (!timing && !ch.volume && !ch.opacity && !ch.fadeInFrames && !ch.fadeOutFrames && !ch.transform && !blendName)
    throw ToolError{"set_clip_properties needs at least one property to apply"};
  auto atLeast = [](const char* name, std::optional<int64_t> v, int64_t min) {
    if (v && *v < min)
      throw ToolError{std::string(name) + " must be >= " + std::to_string(min) + " (got " + std::to_string(*v) + ")"};
  };
  atLeast("durationFrames", ch.durationFrames, 1);
  if (ch.speed && !(*ch.speed > 0)) throw ToolError{"speed must be > 0 (got " + describeDouble(*ch.speed) + ")"};
  if (ch.volume && (*ch.volume < 0 || *ch.volume > 4))
    throw ToolError{"volume must be between 0 and 4 (got " + describeDouble(*ch.volume) + ")"};
  if (ch.opacity && (*ch.opacity < 0 || *ch.opacity > 1))
    throw ToolError{"opacity must be between 0 and 1 (got " + describeDouble(*ch.opacity) + ")"};
  atLeast("fadeInFrames", ch.fadeInFrames, 0);
  atLeast("fadeOutFrames", ch.fadeOutFrames, 0);
  atLeast("trimStartFrame", ch.trimStartFrame, 0);
  atLeast("trimEndFrame", ch.trimEndFrame, 0);

  // Read where they lie: nothing changes until every check has passed.
  const std::vector<clipTools::FoundClip> found = clipTools::findClips(editor.activeTimeline(), clipIds);
  std::vector<const Clip*> clips;
  clips.reserve(found.size());
  for (size_t i = 0; i < found.size(); ++i) {
    if (!found[i].clip) throw ToolError{"Clip not found: " + clipIds[i]};
    clips.push_back(found[i].clip);
  }
  if (timing && std::any_of(clips.begin(), clips.end(), [](const Clip* c) { return c->multicamGroupId.has_value(); }))
    throw ToolError{"Timing fields would slip a multicam clip out of sync — switch angles with change_cam; "
                    "split/delete and property fields (volume, opacity, transform) stay editable."};
  if (blendName) {
    std::set<std::string> refused;
    for (const Clip* c : clips)
      if (c->mediaType == ClipType::audio || c->mediaType == ClipType::text) refused.insert(c->id);
    if (!refused.empty()) {
      std::string list;
      for (const std::string& id : refused) list += (list.empty() ? "" : ", ") + id;
      throw ToolError{"blendMode only applies to video/image clips: " + list};
    }
    ch.setBlendMode = true;
    if (*blendName != "normal") {
      ch.blendMode = blendModeFromString(*blendName);
      if (!ch.blendMode) {
        std::string valid;
        for (BlendMode m : kAllBlendModes) valid += (valid.empty() ? "" : ", ") + std::string(toString(m));
        throw ToolError{"invalid blendMode '" + *blendName + "'. Valid: " + valid};
      }
    }
  }

  std::set<std::string> partners;
  if (timing) partners = editor.timingPropagationPartners(std::set<std::string>(clipIds.begin(), clipIds.end()));
  std::vector<std::string> notes;
  std::string cleared;
  for (const Clip* c : clips)
    if ((ch.volume && c->volumeTrack) || (ch.opacity && c->opacityTrack)) cleared += (cleared.empty() ? "" : ", ") + c->id;
  if (!cleared.empty()) notes.push_back("Setting a scalar cleared existing keyframes on: " + cleared + ".");

  // Where every clip that may change length ends now, to make room after those that grow.
  std::vector<Span> spans;
  std::unordered_map<std::string, ClipLocation> locations;
  if (timing) {
    for (const std::string& id : clipIds) spans.push_back({id});
    for (const std::string& id : partners) spans.push_back({id});
    locations = locationsOf(editor.activeTimeline(), spans);
    for (Span& s : spans)
      if (auto at = locations.find(s.id); at != locations.end()) {
        const Clip& c = editor.activeTimeline()
                            .tracks[static_cast<size_t>(at->second.trackIndex)]
                            .clips[static_cast<size_t>(at->second.clipIndex)];
        s.oldStart = c.startFrame;
        s.oldEnd = checked::addSat(c.startFrame, c.durationFrames);
      }
  }
  std::vector<std::string> moved;
  const TimelineSnapshot before = timelineSnapshot(editor);
  tools::withUndoGroup(editor, clipIds.size() == 1 ? "Set Clip Property (Agent)" : "Set Clip Properties (Agent)", [&] {
    for (size_t i = 0; i < clipIds.size(); ++i)
      if (auto skipped = applyPropertyChanges(ch, clipIds[i], found[i].at, editor))
        notes.push_back(clipIds[i] + ": " + *skipped);
    for (const std::string& id : partners) {
      // Where it was found before the step, which changes no clip's place;
      // else looked for again.
      std::optional<ClipLocation> at;
      auto known = locations.find(id);
      if (known != locations.end() && holds(editor.activeTimeline(), known->second, id))
        at = known->second;
      else
        at = editor.findClip(id);
      if (!at) continue;
      const ClipType type = editor.activeTimeline()
                                .tracks[static_cast<size_t>(at->trackIndex)]
                                .clips[static_cast<size_t>(at->clipIndex)]
                                .mediaType;
      Changes timingOnly;
      timingOnly.durationFrames = ch.durationFrames;
      if (type != ClipType::text) {
        timingOnly.trimStartFrame = ch.trimStartFrame;
        timingOnly.trimEndFrame = ch.trimEndFrame;
        timingOnly.speed = ch.speed;
      }
      applyPropertyChanges(timingOnly, id, *at, editor);
    }
    if (timing) moved = closeUpAndMakeRoom(editor, before.tracks, spans, ch.speed && !ch.durationFrames);
  });
  if (!moved.empty()) {
    std::string list;
    for (const std::string& m : moved) list += (list.empty() ? "" : ", ") + m;
    notes.push_back("Moved later so that no clip lies under a longer one: " + list + ".");
  }
  std::vector<std::string> touched = clipIds;
  touched.insert(touched.end(), partners.begin(), partners.end());
  return mutationResult(editor, before, touched, Json::object(), notes);
}

}  // namespace tremvalo
