// Picture lanes: the video, image and Lottie clips of one visual track on
// one composition video track; nested timelines' visible tracks on lanes of
// their own. Text never becomes media (the compositor draws it).
#include <limits>

#include "engine/compositing/CompositionBuilder.h"
#include "engine/compositing/NestFlattener.h"
#include "engine/compositing/UncoveredClip.h"

namespace tremvalo {
namespace {

struct VideoLaneState {
  CompositionTrack* track = nullptr;
  MediaTime cursor;
  int64_t laneEnd = std::numeric_limits<int64_t>::min();
  std::vector<SharedClip> placed;
};

}  // namespace

Expected<void, CompositionBuilder::BuildError> CompositionBuilder::insertVideoLane(
    const std::vector<SharedClip>& clips, int64_t parentTrackIndex,
    const std::optional<SharedClip>& nestCarrier, int depth, BuildContext& ctx) {
  VideoLaneState lane;
  lane.cursor = MediaTime(0, ctx.timescale);

  for (const SharedClip& listed : clips) {
    // A nest under the clip before it stays out; a clip shows its uncovered part.
    const std::optional<SharedClip> part = lanePart(listed, lane.laneEnd, listed->mediaType == ClipType::sequence);
    if (!part) continue;
    const SharedClip& shared = *part;
    const Clip& clip = *shared;
    const int64_t end = clip.startFrame + clip.durationFrames;  // checked by lanePart

    if (clip.mediaType == ClipType::sequence) {
      // A nest blocks its span whatever became of it.
      lane.laneEnd = end;
      std::optional<Timeline> child = nestedTimeline(clip, depth, ctx);
      if (!child) continue;
      const NestFlattener::Flattened flat = NestFlattener::flatten(clip, *child, true);
      for (const std::vector<SharedClip>& childClips : flat.videoTracks) {
        auto nested = insertVideoLane(childClips, parentTrackIndex, shared, depth + 1, ctx);
        if (!nested) return nested;
      }
      continue;
    }
    if (clip.mediaType == ClipType::text) continue;

    auto outcome = loadThroughMemo(clip, TrackKind::video, ctx);
    if (!outcome) return unexpected(outcome.error());
    if (outcome->kind != LoadOutcome::Kind::loaded) continue;

    if (lane.track == nullptr) {
      lane.track = ctx.composition->addTrack(TrackKind::video);
      if (lane.track == nullptr) continue;
      lane.track->reserve(laneEditBound(clips));
    }
    if (const AssetTrack* source = outcome->track()) recordSourceGeometry(shared, *source, ctx);
    std::optional<MediaTime> runsOut;
    if (!insertClip(clip, outcome->asset, outcome->streamIndex, *lane.track, lane.cursor,
                    ctx.timescale, &runsOut))
      continue;
    if (runsOut) noteShortSource(ctx.shortMediaRefs, clip.mediaRef, *runsOut);
    lane.placed.push_back(shared);
    lane.laneEnd = end;
  }

  if (lane.track == nullptr) return Ok{};
  if (lane.placed.empty()) {
    ctx.composition->removeTrack(lane.track->trackId());
    return Ok{};
  }
  TrackMapping mapping;
  mapping.compositionTrack = lane.track->trackId();
  mapping.kind = laneKind(std::move(lane.placed), parentTrackIndex, nestCarrier ? &*nestCarrier : nullptr);
  const SizeF natural = lane.track->naturalSize();
  mapping.naturalSize = natural.isEmpty() ? ctx.renderSize : natural;
  mapping.endTime = lane.cursor;
  mapping.isVideo = true;
  ctx.trackMappings.push_back(std::move(mapping));
  return Ok{};
}

}  // namespace tremvalo
