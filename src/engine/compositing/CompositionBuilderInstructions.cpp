// Compositor instructions: composition time cut into segments inside which
// the visible layers do not change, each with its layer plans bottom
// first.
//
// Stacking: entries are numbered from the timeline's last track (lowest)
// to track 0 (on top); within a track by start frame; a nest's windows in
// time order. Within one track a clip that starts under the one before it
// shows from where that one ends (UncoveredClip.h).
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "core/platform/base/Checked.h"
#include "engine/compositing/CompositionBuilder.h"
#include "engine/compositing/NestFlattener.h"
#include "engine/compositing/TremvaloCompositor.h"
#include "engine/compositing/UncoveredClip.h"

namespace tremvalo {
namespace {

// Where a clip's picture comes from: its lane, and its source's geometry
// (shared with the build's table) or, without one, the lane's size.
struct Slot {
  int32_t trackID = 0;
  std::shared_ptr<const ClipGeometry> geometry;
};

// The timeline track whose lanes recorded a mapping's geometry.
std::optional<size_t> recordingTrack(const TrackMapping& m) {
  int64_t index = -1;
  if (const auto* top = std::get_if<TrackMapping::Timeline>(&m.kind)) index = top->trackIndex;
  if (const auto* nested = std::get_if<TrackMapping::Nested>(&m.kind)) index = nested->parentTrackIndex;
  if (index < 0) return std::nullopt;
  return static_cast<size_t>(index);
}

// `laneGeometry` is the lane's size, made once for the clips of the lane
// without a geometry of their own.
Slot slotIn(const TrackMapping& m, const ClipGeometries& geometry, std::string_view id,
            std::shared_ptr<const ClipGeometry>& laneGeometry) {
  if (const SharedGeometry* found = geometry.find(id, recordingTrack(m)))
    return Slot{m.compositionTrack, found->shared()};
  if (!laneGeometry)
    laneGeometry = std::make_shared<const ClipGeometry>(ClipGeometry{m.naturalSize, AffineTransform::identity()});
  return Slot{m.compositionTrack, laneGeometry};
}

// A layer over a span of frames, as the instructions over it keep it: a
// long timeline has an entry per clip.
struct Entry {
  int64_t start = 0;
  int64_t end = 0;
  CompositorInstruction::Layer layer;
};

bool hasText(const Clip& clip) { return clip.textContent && !clip.textContent->empty(); }

LayerPlan textPlan(const SharedClip& clip, SizeF natSize) {
  return LayerPlan{LayerPlan::Source::text(), clip, natSize, AffineTransform::identity()};
}

LayerPlan trackPlan(const SharedClip& clip, const Slot& slot) {
  return LayerPlan{LayerPlan::Source::track(slot.trackID), clip, slot.geometry->naturalSize,
                   slot.geometry->transform};
}

Entry trackEntry(int64_t start, int64_t end, const SharedClip& clip, const Slot& slot) {
  return Entry{start, end, CompositorInstruction::Layer::track(clip, slot.trackID, slot.geometry)};
}

Entry planEntry(int64_t start, int64_t end, LayerPlan plan) {
  return Entry{start, end, CompositorInstruction::Layer::whole(std::make_shared<const LayerPlan>(std::move(plan)))};
}

class InstructionPlanner {
 public:
  InstructionPlanner(const Timeline& timeline, const std::vector<TrackMapping>& mappings,
                     const ClipGeometries& geometry, const CompositionBuilder::ResolveTimeline& resolve,
                     SizeF renderSize)
      : timeline_(timeline), resolve_(resolve), renderSize_(renderSize) {
    buildSlots(mappings, geometry);
  }

  std::vector<Entry> gather() {
    std::vector<Entry> entries;
    size_t clips = 0;
    for (const Track& track : timeline_.tracks)
      if (!track.hidden && track.type != ClipType::audio) clips += track.clips.size();
    entries.reserve(clips);
    for (size_t i = timeline_.tracks.size(); i-- > 0;) {
      const Track& track = timeline_.tracks[i];
      if (track.hidden) continue;
      int64_t runningEnd = std::numeric_limits<int64_t>::min();
      for (const SharedClip& clip : clipsByStart(track)) gatherClip(clip, runningEnd, entries);
    }
    return entries;
  }

 private:
  // A later mapping naming a clip gives its slot. Kept as one sorted array:
  // a long timeline has a slot per picture clip.
  void buildSlots(const std::vector<TrackMapping>& mappings, const ClipGeometries& geometry) {
    std::shared_ptr<const ClipGeometry> laneGeometry;
    const auto add = [&](const TrackMapping& m, const SharedClip& c) {
      slots_.emplace_back(ClipKey{c}, slotIn(m, geometry, c->id, laneGeometry));
    };
    size_t count = 0;
    for (const TrackMapping& m : mappings) {
      if (const auto* top = std::get_if<TrackMapping::Timeline>(&m.kind); top && top->clipIds)
        count += top->clipIds->size();
      else if (const auto* nested = std::get_if<TrackMapping::Nested>(&m.kind))
        count += nested->clips.size();
    }
    slots_.reserve(count);
    for (const TrackMapping& m : mappings) {
      if (!m.isVideo) continue;
      laneGeometry.reset();
      if (const auto* top = std::get_if<TrackMapping::Timeline>(&m.kind)) {
        if (top->clipIds) {
          for (const SharedClip& c : *top->clipIds) add(m, c);
        } else if (top->trackIndex >= 0 &&
                   static_cast<uint64_t>(top->trackIndex) < timeline_.tracks.size()) {
          const Track& track = timeline_.tracks[static_cast<size_t>(top->trackIndex)];
          for (size_t k = 0; k < track.clips.size(); ++k)
            if (track.clips[k].mediaType != ClipType::text) add(m, SharedClip(track.clips.share(k)));
        }
      } else if (const auto* nested = std::get_if<TrackMapping::Nested>(&m.kind)) {
        for (const SharedClip& c : nested->clips) add(m, c);
      }
    }
    std::stable_sort(slots_.begin(), slots_.end(),
                     [](const auto& a, const auto& b) { return a.first.id() < b.first.id(); });
    size_t kept = 0;
    for (size_t i = 0; i < slots_.size(); ++i) {
      if (i + 1 < slots_.size() && slots_[i + 1].first.id() == slots_[i].first.id()) continue;
      if (kept != i) slots_[kept] = std::move(slots_[i]);
      ++kept;
    }
    slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(kept), slots_.end());
  }

  const Slot* slotFor(const std::string& id) const {
    auto it = std::lower_bound(slots_.begin(), slots_.end(), id,
                               [](const auto& slot, const std::string& v) { return slot.first.id() < v; });
    return it == slots_.end() || it->first.id() != id ? nullptr : &it->second;
  }

  void gatherClip(const SharedClip& shared, int64_t& runningEnd, std::vector<Entry>& entries) {
    const Clip& clip = *shared;
    const auto end = checked::add(clip.startFrame, clip.durationFrames);
    if (clip.durationFrames <= 0 || !end) return;
    if (clip.mediaType == ClipType::sequence) {
      if (clip.startFrame < runningEnd) return;
      runningEnd = *end;
      std::set<int64_t> cuts{clip.startFrame, *end};
      for (int64_t f : nestCutFrames(clip, 0)) cuts.insert(f);
      const std::vector<int64_t> sorted(cuts.begin(), cuts.end());
      for (size_t i = 0; i + 1 < sorted.size(); ++i) {
        if (auto plan = nestGroupPlan(shared, 0, sorted[i], sorted[i + 1]))
          entries.push_back(planEntry(sorted[i], sorted[i + 1], std::move(*plan)));
      }
      return;
    }
    if (clip.mediaType == ClipType::text) {
      if (hasText(clip)) entries.push_back(planEntry(clip.startFrame, *end, textPlan(shared, renderSize_)));
      return;
    }
    const Slot* slot = slotFor(clip.id);
    if (!slot) return;
    const std::optional<SharedClip> part = uncoveredPart(shared, runningEnd);
    if (!part) return;
    runningEnd = *end;
    entries.push_back(trackEntry((*part)->startFrame, *end, *part, *slot));
  }

  // Each carrier is flattened once per planning, for cuts and plans alike.
  const NestFlattener::Flattened* flattened(const Clip& carrier) {
    auto it = memo_.find(carrier.id);
    if (it == memo_.end()) {
      std::optional<NestFlattener::Flattened> flat;
      if (resolve_) {
        if (std::optional<Timeline> child = resolve_(carrier.mediaRef))
          flat = NestFlattener::flatten(carrier, *child, true);
      }
      it = memo_.emplace(carrier.id, std::move(flat)).first;
    }
    return it->second ? &*it->second : nullptr;
  }

  std::vector<int64_t> nestCutFrames(const Clip& carrier, int depth) {
    if (depth > CompositionBuilder::kMaxNestDepth) return {};
    const NestFlattener::Flattened* flat = flattened(carrier);
    if (!flat) return {};
    const int64_t lo = carrier.startFrame;
    const int64_t hi = checked::addSat(carrier.startFrame, carrier.durationFrames);
    std::vector<int64_t> frames;
    for (const auto& lane : flat->videoTracks) {
      for (const Clip& clip : lane) {
        frames.push_back(clip.startFrame);
        frames.push_back(checked::addSat(clip.startFrame, clip.durationFrames));
        if (clip.mediaType == ClipType::sequence)
          for (int64_t f : nestCutFrames(clip, depth + 1)) frames.push_back(f);
      }
    }
    std::erase_if(frames, [lo, hi](int64_t f) { return f <= lo || f >= hi; });
    return frames;
  }

  std::optional<LayerPlan> nestGroupPlan(const SharedClip& carrier, int depth, int64_t lo,
                                         int64_t hi) {
    if (depth > CompositionBuilder::kMaxNestDepth) return std::nullopt;
    const NestFlattener::Flattened* flat = flattened(carrier);
    if (!flat) return std::nullopt;
    const SizeF canvas = flat->childCanvas;
    std::vector<LayerPlan> children;
    for (size_t i = flat->videoTracks.size(); i-- > 0;) {
      int64_t runningEnd = std::numeric_limits<int64_t>::min();
      for (const SharedClip& shared : flat->videoTracks[i]) {
        const Clip& clip = *shared;
        const int64_t end = checked::addSat(clip.startFrame, clip.durationFrames);
        if (clip.durationFrames <= 0) continue;
        const bool overlaps = clip.startFrame < hi && end > lo;
        if (clip.mediaType == ClipType::sequence) {
          if (clip.startFrame < runningEnd) continue;
          runningEnd = end;
          if (overlaps)
            if (auto plan = nestGroupPlan(shared, depth + 1, lo, hi))
              children.push_back(std::move(*plan));
        } else if (clip.mediaType == ClipType::text) {
          if (overlaps && hasText(clip)) children.push_back(textPlan(shared, canvas));
        } else if (const Slot* slot = slotFor(clip.id); slot && clip.startFrame >= runningEnd) {
          runningEnd = end;
          if (overlaps) children.push_back(trackPlan(shared, *slot));
        }
      }
    }
    return LayerPlan{LayerPlan::Source::group(std::move(children), canvas), carrier, canvas,
                     AffineTransform::identity()};
  }

  const Timeline& timeline_;
  const CompositionBuilder::ResolveTimeline& resolve_;
  SizeF renderSize_;
  std::vector<std::pair<ClipKey, Slot>> slots_;  // by id
  std::map<std::string, std::optional<NestFlattener::Flattened>> memo_;
};

// The sorted set of active entry numbers, kept by binary search.
void insertSorted(std::vector<size_t>& set, size_t n) {
  auto it = std::lower_bound(set.begin(), set.end(), n);
  if (it == set.end() || *it != n) set.insert(it, n);
}

void eraseSorted(std::vector<size_t>& set, size_t n) {
  auto it = std::lower_bound(set.begin(), set.end(), n);
  if (it != set.end() && *it == n) set.erase(it);
}

// The instructions over [from, windowEnd): a cut wherever an entry starts
// or ends inside the window (and inside the composition), each segment
// showing the entries over it in their order. `from` is a frame; the
// window ends at the composition's end or at a frame.
std::vector<std::shared_ptr<const CompositorInstruction>> segmentInstructions(
    const std::vector<Entry>& entries, int32_t fps, int64_t from, const MediaTime& windowEnd,
    const MediaTime& compositionDuration, SizeF renderSize, int64_t timelineFps) {
  const MediaTime zero(0, fps);
  // The entries in order of their starts and of their ends, walked along
  // the cuts: a long timeline has a start and an end per clip, too many
  // for a tree node each while the instructions are being made.
  std::vector<int64_t> starts{from};
  std::vector<size_t> active;
  std::vector<uint32_t> byStart(entries.size()), byEnd(entries.size());
  for (size_t n = 0; n < entries.size(); ++n) {
    const Entry& e = entries[n];
    for (int64_t f : {e.start, e.end})
      if (f > from && zero < MediaTime(f, fps) && MediaTime(f, fps) < windowEnd &&
          MediaTime(f, fps) < compositionDuration)
        starts.push_back(f);
    byStart[n] = byEnd[n] = static_cast<uint32_t>(n);
    if (e.start <= from && e.end > from) active.push_back(n);
  }
  std::sort(starts.begin() + 1, starts.end());
  starts.erase(std::unique(starts.begin() + 1, starts.end()), starts.end());
  std::stable_sort(byStart.begin(), byStart.end(),
                   [&](uint32_t a, uint32_t b) { return entries[a].start < entries[b].start; });
  std::stable_sort(byEnd.begin(), byEnd.end(),
                   [&](uint32_t a, uint32_t b) { return entries[a].end < entries[b].end; });
  size_t nextStart = 0, nextEnd = 0;
  std::vector<std::shared_ptr<const CompositorInstruction>> out;
  for (size_t i = 0; i < starts.size(); ++i) {
    if (i > 0) {
      // Those ending here leave, then those starting here join; ends and
      // starts between cuts are at no cut and change nothing.
      const int64_t at = starts[i];
      while (nextEnd < byEnd.size() && entries[byEnd[nextEnd]].end < at) ++nextEnd;
      for (; nextEnd < byEnd.size() && entries[byEnd[nextEnd]].end == at; ++nextEnd)
        eraseSorted(active, byEnd[nextEnd]);
      while (nextStart < byStart.size() && entries[byStart[nextStart]].start < at) ++nextStart;
      for (; nextStart < byStart.size() && entries[byStart[nextStart]].start == at; ++nextStart)
        insertSorted(active, byStart[nextStart]);
    }
    const MediaTime segmentEnd = i + 1 < starts.size() ? MediaTime(starts[i + 1], fps) : windowEnd;
    const MediaTimeRange segment = MediaTimeRange::fromStartEnd(MediaTime(starts[i], fps), segmentEnd);
    if (!(MediaTime::zero() < segment.duration)) continue;
    std::vector<CompositorInstruction::Layer> layers;
    layers.reserve(active.size());
    for (size_t n : active) layers.push_back(entries[n].layer);
    out.push_back(
        std::make_shared<const CompositorInstruction>(segment, std::move(layers), renderSize, timelineFps));
  }
  return out;
}

}  // namespace

std::vector<std::shared_ptr<const CompositorInstruction>>
CompositionBuilder::compositorInstructions(
    const Timeline& timeline, const std::vector<TrackMapping>& trackMappings,
    const ClipGeometries& clipGeometry,
    const ResolveTimeline& resolveTimeline, const MediaTime& compositionDuration,
    SizeF renderSize) {
  std::vector<std::shared_ptr<const CompositorInstruction>> out;
  if (timeline.fps < 1 || timeline.fps > std::numeric_limits<int32_t>::max()) return out;
  const auto fps = static_cast<int32_t>(timeline.fps);
  // The planner's slots go before the instructions are made.
  const std::vector<Entry> entries =
      InstructionPlanner(timeline, trackMappings, clipGeometry, resolveTimeline, renderSize).gather();
  return segmentInstructions(entries, fps, 0, compositionDuration, compositionDuration, renderSize, timeline.fps);
}

std::vector<std::shared_ptr<const VideoCompositionInstruction>> CompositionBuilder::patchedInstructions(
    const Timeline& timeline, const std::vector<TrackMapping>& trackMappings,
    const ClipGeometries& clipGeometry,
    const MediaTime& compositionDuration, SizeF renderSize,
    const std::vector<std::shared_ptr<const VideoCompositionInstruction>>& previous,
    int64_t dirtyStart, int64_t dirtyEnd) {
  std::vector<std::shared_ptr<const VideoCompositionInstruction>> out;
  if (previous.empty()) {
    for (auto& instruction :
         compositorInstructions(timeline, trackMappings, clipGeometry, {}, compositionDuration, renderSize))
      out.push_back(std::move(instruction));
    return out;
  }
  const auto fps = static_cast<int32_t>(timeline.fps);
  auto startOf = [](const std::shared_ptr<const VideoCompositionInstruction>& i) {
    return i->timeRange().start.value();
  };
  // The last instruction ends with the composition, which need not fall
  // on a frame; every other one ends where the next starts.
  auto endOf = [&](const std::shared_ptr<const VideoCompositionInstruction>& i) {
    const MediaTime end = i->timeRange().end();
    return end.timescale() == fps ? end.value() : std::numeric_limits<int64_t>::max();
  };
  // Kept: the instructions ending by the last cut before the change and
  // those starting after the first cut past it. Those cuts come from
  // unchanged layers, so the whole build makes them too.
  auto firstAtOrAfter = std::lower_bound(previous.begin(), previous.end(), dirtyStart,
                                         [&](const auto& i, int64_t f) { return startOf(i) < f; });
  const size_t first = firstAtOrAfter == previous.begin()
                           ? 0
                           : static_cast<size_t>(firstAtOrAfter - previous.begin()) - 1;
  const int64_t lo = startOf(previous[first]);
  auto endingAfter = std::upper_bound(previous.begin(), previous.end(), dirtyEnd,
                                      [&](int64_t f, const auto& i) { return f < endOf(i); });
  const size_t last = static_cast<size_t>(endingAfter - previous.begin());  // the last one remade
  const bool toEnd = last + 1 >= previous.size();
  const MediaTime windowEnd = toEnd ? compositionDuration : MediaTime(endOf(previous[last]), fps);

  // The layers over the window, numbered in the whole build's order:
  // from the last track up, by start within a track.
  std::map<std::string, Slot> slotCache;
  std::map<int32_t, std::shared_ptr<const ClipGeometry>> laneGeometry;
  auto slotFor = [&](const std::string& id) -> const Slot* {
    if (auto it = slotCache.find(id); it != slotCache.end()) return &it->second;
    // The last mapping naming a clip gives its slot, as in the whole build.
    for (auto m = trackMappings.rbegin(); m != trackMappings.rend(); ++m) {
      if (!m->isVideo) continue;
      bool holds = false;
      if (const auto* top = std::get_if<TrackMapping::Timeline>(&m->kind)) {
        if (top->clipIds) {
          holds = top->clipIds->contains(id);
        } else if (top->trackIndex >= 0 &&
                   static_cast<uint64_t>(top->trackIndex) < timeline.tracks.size()) {
          for (const Clip& c : timeline.tracks[static_cast<size_t>(top->trackIndex)].clips)
            holds = holds || (c.mediaType != ClipType::text && c.id == id);
        }
      } else if (const auto* nested = std::get_if<TrackMapping::Nested>(&m->kind)) {
        for (const SharedClip& c : nested->clips) holds = holds || c->id == id;
      }
      if (!holds) continue;
      return &slotCache.emplace(id, slotIn(*m, clipGeometry, id, laneGeometry[m->compositionTrack])).first->second;
    }
    return nullptr;
  };
  const int64_t hiFrame = toEnd ? std::numeric_limits<int64_t>::max() : endOf(previous[last]);
  std::vector<Entry> entries;
  for (size_t i = timeline.tracks.size(); i-- > 0;) {
    const Track& track = timeline.tracks[i];
    if (track.hidden) continue;
    std::vector<std::pair<int64_t, size_t>> over;
    for (size_t k = 0; k < track.clips.size(); ++k) {
      const Clip& c = track.clips[k];
      const auto end = checked::add(c.startFrame, c.durationFrames);
      if (c.durationFrames <= 0 || !end) continue;
      if (c.startFrame < hiFrame && *end > lo) over.emplace_back(c.startFrame, k);
    }
    std::sort(over.begin(), over.end());
    for (const auto& [start, k] : over) {
      const SharedClip shared(track.clips.share(k));
      const int64_t end = start + shared->durationFrames;
      if (shared->mediaType == ClipType::text) {
        if (hasText(*shared)) entries.push_back(planEntry(start, end, textPlan(shared, renderSize)));
      } else if (const Slot* slot = slotFor(shared->id)) {
        entries.push_back(trackEntry(start, end, shared, *slot));
      }
    }
  }

  out.assign(previous.begin(), previous.begin() + static_cast<std::ptrdiff_t>(first));
  for (auto& instruction :
       segmentInstructions(entries, fps, lo, windowEnd, compositionDuration, renderSize, timeline.fps))
    out.push_back(std::move(instruction));
  if (!toEnd) out.insert(out.end(), previous.begin() + static_cast<std::ptrdiff_t>(last) + 1, previous.end());
  return out;
}

CompositionBuilder::Visuals CompositionBuilder::buildVisuals(
    const Timeline& timeline, const std::vector<TrackMapping>& trackMappings,
    const ClipGeometries& clipGeometry,
    const ResolveTimeline& resolveTimeline, const MediaTime& compositionDuration, SizeF renderSize,
    float audioMasterGain, const CompositorFactory& customVideoCompositor) {
  Visuals visuals;
  visuals.audioMix = audioMix(timeline, trackMappings, audioMasterGain);
  VideoCompositionConfiguration config;
  config.renderSize = renderSize;
  const bool validRate = timeline.fps >= 1 && timeline.fps <= std::numeric_limits<int32_t>::max();
  config.frameDuration =
      validRate ? MediaTime(1, static_cast<int32_t>(timeline.fps)) : MediaTime::invalid();
  config.customVideoCompositor =
      customVideoCompositor ? customVideoCompositor : TremvaloCompositor::factory();
  for (auto& instruction :
       compositorInstructions(timeline, trackMappings, clipGeometry, resolveTimeline, compositionDuration,
                              renderSize))
    config.instructions.push_back(std::move(instruction));
  visuals.videoComposition = std::make_shared<const VideoComposition>(std::move(config));
  return visuals;
}

}  // namespace tremvalo
