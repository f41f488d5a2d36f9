/*
 * Holds a drawing configuration together with an index of its instructions sorted by start time.
 * The constructor builds that index once, and lookups by time binary-search it, so the
 * configuration's own list keeps the order it was given in. A configuration can also be derived
 * from a composition's tracks, or copied out again to build a changed composition from.
 */
#include "core/platform/media/VideoComposition.h"

#include <algorithm>
#include <numeric>

#include "core/platform/media/Composition.h"
#include "core/platform/media/FirstLayerCompositor.h"

namespace tremvalo {

std::vector<int32_t> BasicVideoCompositionInstruction::requiredSourceTrackIds() const {
  std::vector<int32_t> ids;
  // A track used by several layers is listed once, at its topmost place: layers on tracks 3, 1, 3
  // give 3, 1.
  for (const VideoCompositionLayerInstruction& l : layers_)
    if (std::find(ids.begin(), ids.end(), l.trackId) == ids.end()) ids.push_back(l.trackId);
  return ids;
}

VideoComposition::VideoComposition(VideoCompositionConfiguration configuration)
    : config_(std::move(configuration)) {
  byStart_.resize(config_.instructions.size());
  std::iota(byStart_.begin(), byStart_.end(), size_t{0});
  auto start = [&](size_t i) {
    return config_.instructions[i] ? config_.instructions[i]->timeRange().start
                                   : MediaTime::invalid();
  };
  // Stable, so instructions with equal starts keep their listed order, and the backward walk in
  // instructionAt tries the last listed first.
  std::stable_sort(byStart_.begin(), byStart_.end(),
                   [&](size_t a, size_t b) { return start(a) < start(b); });
}

VideoComposition VideoComposition::withPropertiesOf(const Composition& composition) {
  VideoCompositionConfiguration c;
  std::vector<VideoCompositionLayerInstruction> layers;
  const auto videoTracks = composition.tracksOf(TrackKind::video);
  for (const CompositionTrack* t : videoTracks) layers.push_back({t->trackId()});
  c.frameDuration = MediaTime(1, 30);
  for (const CompositionTrack* t : videoTracks) {
    for (const CompositionTrackSegment& s : t->segments()) {
      const AssetTrack* source = s.sourceTrack();
      if (!source) continue;
      // Stored orientation: the engine's compositor draws frames as stored.
      c.renderSize = source->naturalSize;
      const FrameRate rate = source->frameRate;
      // The duration is the rate inverted: 30000/1001 frames a second gives 1001/30000 s. The
      // numerator becomes the timescale, hence its limit before the narrowing cast.
      if (rate.numerator > 0 && rate.denominator > 0 && rate.numerator <= MediaTime::kMaxTimescale)
        c.frameDuration = MediaTime(rate.denominator, static_cast<int32_t>(rate.numerator));
      break;
    }
    // The inner break ends only this track's segments; a source with an empty size lets the next
    // track be tried.
    if (!c.renderSize.isEmpty()) break;
  }
  if (c.renderSize.isEmpty()) c.renderSize = composition.naturalSize();
  c.instructions.push_back(std::make_shared<BasicVideoCompositionInstruction>(
      MediaTimeRange{MediaTime::zero(), composition.duration()}, std::move(layers)));
  return VideoComposition(std::move(c));
}

std::shared_ptr<const VideoCompositionInstruction> VideoComposition::instructionAt(
    const MediaTime& t) const {
  if (!t.isValid()) return nullptr;
  // Finds the first instruction starting after t: with starts 0, 2 and 5 s, t = 3 s stops at 5,
  // and the step back tries 2.
  auto after = std::upper_bound(byStart_.begin(), byStart_.end(), t, [&](const MediaTime& time, size_t i) {
    return config_.instructions[i] && time < config_.instructions[i]->timeRange().start;
  });
  // Well-formed instructions do not overlap, so the first one tried holds
  // t; the walk back only matters for overlapping ones.
  while (after != byStart_.begin()) {
    --after;
    const auto& instruction = config_.instructions[*after];
    if (instruction && instruction->timeRange().contains(t)) return instruction;
  }
  return nullptr;
}

std::shared_ptr<Compositor> VideoComposition::makeCompositor() const {
  if (config_.customVideoCompositor) {
    // A factory that returns null also falls through to the engine's compositor.
    if (auto c = config_.customVideoCompositor()) return c;
  }
  return std::make_shared<FirstLayerCompositor>();
}

VideoCompositionConfiguration VideoComposition::tremvaloConfiguration() const {
  VideoCompositionConfiguration c;
  c.customVideoCompositor = config_.customVideoCompositor;
  c.frameDuration = config_.frameDuration;
  c.sourceTrackIdForFrameTiming = config_.sourceTrackIdForFrameTiming;
  c.renderSize = config_.renderSize;
  c.renderScale = config_.renderScale;
  // Copies the list of pointers; the instructions themselves are shared with this composition.
  c.instructions = config_.instructions;
  c.sourceSampleDataTrackIds = config_.sourceSampleDataTrackIds;
  return c;
}

}  // namespace tremvalo
