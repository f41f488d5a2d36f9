// A build made from the build before an edit: the lanes of untouched
// tracks copied, the instructions kept outside the frames the edit
// changed, the audio mix of untouched tracks kept.
//
//   before  |a---|b---|c---|d---|        split of c at x, lane 2 only:
//   after   |a---|b---|c|c'|d---|        lanes 0, 1 copied; instructions
//                     ^^^^^^              made again over c's frames only
#include "engine/compositing/CompositionBuilderIncremental.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/platform/base/Checked.h"
#include "engine/compositing/TremvaloCompositor.h"

namespace tremvalo::incremental {
namespace {

bool sameObjects(const std::vector<SharedClip>& a, const std::vector<SharedClip>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (&*a[i] != &*b[i]) return false;
  return true;
}

// The track's clips are the very objects they were, in the same order.
bool sameStoredClips(const Track& a, const Track& b) {
  if (a.clips.size() != b.clips.size()) return false;
  for (size_t i = 0; i < a.clips.size(); ++i)
    if (a.clips.share(i) != b.clips.share(i)) return false;
  return true;
}

bool isNest(const Clip& clip) {
  return clip.mediaType == ClipType::sequence || clip.sourceClipType == ClipType::sequence;
}

// No picture or sound clip starts before another of the track has ended
// (text is not stacked this way).
bool stacksWithoutOverlap(const std::vector<SharedClip>& byStart) {
  int64_t end = std::numeric_limits<int64_t>::min();
  for (const SharedClip& c : byStart) {
    if (c->durationFrames < 1) continue;
    const auto e = checked::add(c->startFrame, c->durationFrames);
    if (!e || c->startFrame < end) return false;
    end = *e;
  }
  return true;
}

// The frames covered by the clips that differ between the two lists
// (start order), widened into [lo, hi).
void widenByChange(const Track& before, const Track& after, int64_t& lo, int64_t& hi) {
  const std::vector<SharedClip> a = clipsByStart(before);
  const std::vector<SharedClip> b = clipsByStart(after);
  size_t head = 0;
  while (head < a.size() && head < b.size() && &*a[head] == &*b[head]) ++head;
  size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head &&
         &*a[a.size() - 1 - tail] == &*b[b.size() - 1 - tail])
    ++tail;
  auto widen = [&](const std::vector<SharedClip>& list) {
    for (size_t i = head; i + tail < list.size(); ++i) {
      const Clip& c = *list[i];
      lo = std::min(lo, c.startFrame);
      hi = std::max(hi, checked::addSat(c.startFrame, std::max<int64_t>(c.durationFrames, 0)));
    }
  };
  widen(a);
  widen(b);
}

// The instructions start on timeline frames, and all but the last end on
// one (the last ends with the composition, at whatever timescale its
// sources gave it).
bool inFrames(const std::vector<std::shared_ptr<const VideoCompositionInstruction>>& instructions,
              int64_t fps) {
  for (size_t i = 0; i < instructions.size(); ++i) {
    const MediaTimeRange r = instructions[i]->timeRange();
    if (!r.start.isNumeric() || !r.duration.isNumeric() || r.start.timescale() != fps) return false;
    if (i + 1 < instructions.size() && r.end().timescale() != fps) return false;
    if (!std::dynamic_pointer_cast<const CompositorInstruction>(instructions[i])) return false;
  }
  return true;
}

std::vector<TrackMapping> videoMappings(const std::vector<TrackMapping>& all, size_t from, size_t to) {
  std::vector<TrackMapping> out;
  for (size_t j = from; j < to && j < all.size(); ++j)
    if (all[j].isVideo) out.push_back(all[j]);
  return out;
}

// Whether the slots of a remade track's unchanged clips are what they were:
// the same composition tracks with the same fallback sizes.
bool sameSlots(const std::vector<TrackMapping>& before, const std::vector<TrackMapping>& after) {
  if (before.size() != after.size()) return false;
  for (size_t i = 0; i < before.size(); ++i)
    if (before[i].compositionTrack != after[i].compositionTrack ||
        before[i].naturalSize != after[i].naturalSize)
      return false;
  return true;
}

// The master gain as CompositionBuilder::audioMix keeps it.
float mixGain(float gain) {
  if (std::isnan(gain)) return 1;
  return std::max(std::min(gain, 8.0f), 0.02f);
}

}  // namespace

bool fits(const CompositionBuildRecord& base, const Timeline& timeline,
          const CompositionBuilder::BuildArguments& arguments) {
  return base.timeline.fps == timeline.fps && base.timeline.width == timeline.width &&
         base.timeline.height == timeline.height &&
         base.tracks.size() == timeline.tracks.size() && base.renderSize == arguments.renderSize &&
         base.audioMasterGain == arguments.audioMasterGain &&
         base.missingMediaRefs == arguments.missingMediaRefs;
}

bool reusableClips(const std::vector<SharedClip>& clips) {
  for (const SharedClip& c : clips)
    if (isNest(*c) || c->voiceChain().isActive()) return false;
  return true;
}

bool sameLane(const CompositionBuildRecord::TrackPart& old,
              const CompositionBuildRecord::TrackPart& now) {
  return old.type == now.type && old.reusable && now.reusable && old.output &&
         old.lastTrackIdBefore == now.lastTrackIdBefore && sameObjects(old.clips, now.clips);
}

bool copyLane(const CompositionBuildRecord::TrackPart& old, const CompositionResult& previous,
              CompositionBuilder::BuildContext& ctx) {
  if (old.endMapping > previous.trackMappings.size() || old.firstMapping > old.endMapping) return false;
  std::vector<const CompositionTrack*> tracks;
  for (size_t j = old.firstMapping; j < old.endMapping; ++j) {
    const CompositionTrack* t = previous.composition->track(previous.trackMappings[j].compositionTrack);
    if (!t || ctx.composition->track(t->trackId())) return false;
    tracks.push_back(t);
  }
  for (const CompositionTrack* t : tracks) ctx.composition->addTrackCopy(*t);
  for (size_t j = old.firstMapping; j < old.endMapping; ++j)
    ctx.trackMappings.push_back(previous.trackMappings[j]);
  ctx.composition->reserveTrackIds(old.lastTrackIdAfter);
  return true;
}

void gatherOutputs(const CompositionBuildRecord& record, CompositionBuilder::BuildContext& ctx) {
  std::vector<std::shared_ptr<const TrackGeometry>> geometry;
  geometry.reserve(record.tracks.size());
  for (const auto& part : record.tracks) {
    const auto add = [&part](const CompositionBuildRecord::TrackRefs& refs, std::set<std::string>& into) {
      for (uint32_t at : refs.clipPositions)
        if (at < part.clips.size()) into.insert(part.clips[at]->mediaRef);
      into.insert(refs.others.begin(), refs.others.end());
    };
    add(part.output->offlineMediaRefs, ctx.offlineMediaRefs);
    add(part.output->unprocessableMediaRefs, ctx.unprocessableMediaRefs);
    for (const auto& [ref, at] : part.output->shortMediaRefs) noteShortSource(ctx.shortMediaRefs, ref, at);
    // The output's own array, held through the output.
    geometry.push_back(std::shared_ptr<const TrackGeometry>(part.output, &part.output->geometry));
  }
  ctx.clipGeometry = ClipGeometries(std::move(geometry));
}

CompositionBuilder::Visuals patchedVisuals(const Timeline& timeline,
                                           const CompositionBuildRecord& record,
                                           const std::vector<bool>& reused,
                                           const CompositionBuildRecord& base,
                                           const CompositionResult& previous,
                                           const CompositionBuilder::BuildContext& ctx,
                                           const MediaTime& duration,
                                           const CompositionBuilder::BuildArguments& arguments) {
  CompositionBuilder::Visuals visuals;
  const auto timescale = static_cast<int32_t>(timeline.fps);

  // Sound: the parameters of a copied lane stand while its track's mute does.
  for (size_t i = 0; i < record.tracks.size(); ++i) {
    const auto& part = record.tracks[i];
    const bool keep = reused[i] && base.timeline.tracks[i].muted == timeline.tracks[i].muted;
    for (size_t j = part.firstMapping; j < part.endMapping; ++j) {
      const TrackMapping& mapping = ctx.trackMappings[j];
      if (mapping.isVideo) continue;
      const AudioMixInputParameters* kept =
          keep ? previous.audioMix.parametersFor(mapping.compositionTrack) : nullptr;
      if (kept) {
        visuals.audioMix.inputParameters.push_back(*kept);
      } else if (auto params = CompositionBuilder::audioMixInputParameters(mapping, timeline, timescale,
                                                                           mixGain(record.audioMasterGain))) {
        visuals.audioMix.inputParameters.push_back(std::move(*params));
      }
    }
  }

  // Picture: the frames any changed clip covered, before or after.
  const auto& before = previous.videoComposition->instructions();
  bool whole = previous.composition->duration() != duration || !inFrames(before, timeline.fps);
  int64_t lo = std::numeric_limits<int64_t>::max();
  int64_t hi = std::numeric_limits<int64_t>::min();
  for (size_t i = 0; i < timeline.tracks.size() && !whole; ++i) {
    const Track& was = base.timeline.tracks[i];
    const Track& now = timeline.tracks[i];
    if (was.hidden != now.hidden) whole = true;
    for (const SharedClip& c : record.tracks[i].clips)
      if (isNest(*c)) whole = true;
    if (!stacksWithoutOverlap(record.tracks[i].clips)) whole = true;
    if (whole || sameStoredClips(was, now)) continue;
    if (!stacksWithoutOverlap(base.tracks[i].clips)) whole = true;
    if (!reused[i] &&
        !sameSlots(videoMappings(previous.trackMappings, base.tracks[i].firstMapping, base.tracks[i].endMapping),
                   videoMappings(ctx.trackMappings, record.tracks[i].firstMapping, record.tracks[i].endMapping)))
      whole = true;
    widenByChange(was, now, lo, hi);
  }

  VideoCompositionConfiguration config;
  config.renderSize = ctx.renderSize;
  config.frameDuration = MediaTime(1, timescale);
  config.customVideoCompositor =
      arguments.customVideoCompositor ? arguments.customVideoCompositor : TremvaloCompositor::factory();
  if (whole) {
    for (auto& instruction : CompositionBuilder::compositorInstructions(
             timeline, ctx.trackMappings, ctx.clipGeometry, ctx.resolveTimeline,
             duration, ctx.renderSize))
      config.instructions.push_back(std::move(instruction));
  } else if (lo > hi) {
    config.instructions = before;  // nothing a picture shows changed
  } else {
    config.instructions = CompositionBuilder::patchedInstructions(
        timeline, ctx.trackMappings, ctx.clipGeometry, duration, ctx.renderSize,
        before, lo, hi);
  }
  visuals.videoComposition = std::make_shared<const VideoComposition>(std::move(config));
  return visuals;
}

}  // namespace tremvalo::incremental
