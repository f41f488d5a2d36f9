/*
 * Turns a timeline into a composition with its audio mix and video composition. Each track's lane
 * insertion works on one shared BuildContext, and the later steps read what the lanes left there.
 * The order matters: the black background is measured from the lanes' mappings, and the visuals
 * need the mappings and duration with the black included. A failed step returns its error instead
 * of a partial result.
 */
#include "compositing/CompositionBuilder.h"

#include <algorithm>
#include <limits>
#include <string>

#include "platform/base/Log.h"

namespace tremvalo {
namespace {

std::string canvasText(const Timeline& timeline) {
  return "fps=" + std::to_string(timeline.fps) + " size=" + std::to_string(timeline.width) + "x" +
         std::to_string(timeline.height);
}

// The timescale is the frame rate and must fit 32 bits; sizes must too, so
// that no later step divides by zero or overflows a pixel count.
bool hasValidCanvas(const Timeline& timeline) {
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  return timeline.fps >= 1 && timeline.fps <= kMax && timeline.width >= 1 &&
         timeline.width <= kMax && timeline.height >= 1 && timeline.height <= kMax;
}

// Text clips are dropped, so a track holding nothing else comes out empty and build skips it.
std::vector<SharedClip> laneClips(const Track& track) {
  std::vector<SharedClip> clips = clipsByStart(track);
  std::erase_if(clips, [](const SharedClip& c) { return c->mediaType == ClipType::text; });
  return clips;
}

// Audio mappings are passed over, so sound that outlasts the picture does not raise this end; with
// no video mapping it is zero.
MediaTime pictureEnd(const std::vector<TrackMapping>& mappings) {
  MediaTime end = MediaTime::zero();
  for (const TrackMapping& m : mappings)
    if (m.isVideo && end < m.endTime) end = m.endTime;
  return end;
}

}  // namespace

std::string CompositionBuilder::InvalidTimelineError::localizedDescription() const {
  return "Invalid timeline: " + reason;
}

Expected<CompositionResult, CompositionBuilder::BuildError> CompositionBuilder::build(
    const Timeline& timeline, const BuildArguments& arguments) {
  Log::preview().info("build " + canvasText(timeline) +
                      " tracks=" + std::to_string(timeline.tracks.size()));
  if (!hasValidCanvas(timeline)) {
    Log::preview().fault("build: invalid timeline " + canvasText(timeline));
    const InvalidTimelineError error{canvasText(timeline)};
    return unexpected(BuildError{BuildError::Code::invalidTimeline, error.localizedDescription()});
  }

  BuildContext ctx;
  // The cast loses nothing because hasValidCanvas has bounded fps. One tick is one frame: at 30
  // fps, 90 ticks are 3 seconds.
  ctx.timescale = static_cast<int32_t>(timeline.fps);
  ctx.renderSize = arguments.renderSize;
  ctx.resolveURL = arguments.resolveURL;
  ctx.resolveSourceSize = arguments.resolveSourceSize;
  ctx.resolveTimeline = arguments.resolveTimeline;
  ctx.missingMediaRefs = arguments.missingMediaRefs;
  ctx.cancellation = arguments.cancellation;

  for (size_t i = 0; i < timeline.tracks.size(); ++i) {
    const Track& track = timeline.tracks[i];
    const std::vector<SharedClip> clips = laneClips(track);
    if (clips.empty()) continue;
    // Skipped tracks still use up their number, so this stays the position in timeline.tracks.
    const auto index = static_cast<int64_t>(i);
    auto lane = track.type == ClipType::audio ? insertAudioLane(clips, index, std::nullopt, 0, ctx)
                                              : insertVideoLane(clips, index, std::nullopt, 0, ctx);
    if (!lane) return unexpected(lane.error());
  }

  if (ctx.cancellation.isCancelled())
    return unexpected(BuildError{BuildError::Code::cancelled, "build cancelled"});

  const MediaTime timelineEnd(timeline.totalFrames(), ctx.timescale);
  // The later end wins: picture up to frame 100 in a timeline of 90 frames gives 100 frames of
  // black. When both are zero, no black is inserted.
  const MediaTime length = maxTime(pictureEnd(ctx.trackMappings), timelineEnd);
  if (MediaTime::zero() < length) {
    auto black = insertBlackBackground(*ctx.composition, ctx.renderSize,
                                       MediaTimeRange{MediaTime(0, ctx.timescale), length});
    if (!black) return unexpected(black.error());
    // Success may carry no mapping, and then nothing is added.
    if (*black) ctx.trackMappings.push_back(std::move(**black));
  }

  Visuals visuals =
      buildVisuals(timeline, ctx.trackMappings, ctx.clipNaturalSizes, ctx.clipTransforms,
                   ctx.resolveTimeline, ctx.composition->duration(), ctx.renderSize,
                   arguments.audioMasterGain, arguments.customVideoCompositor);

  CompositionResult result;
  result.composition = ctx.composition;
  result.audioMix = std::move(visuals.audioMix);
  result.videoComposition = std::move(visuals.videoComposition);
  // Moved out only now, since buildVisuals reads the mappings, sizes and transforms.
  result.trackMappings = std::move(ctx.trackMappings);
  result.clipNaturalSizes = std::move(ctx.clipNaturalSizes);
  result.clipTransforms = std::move(ctx.clipTransforms);
  result.offlineMediaRefs = std::move(ctx.offlineMediaRefs);
  result.unprocessableMediaRefs = std::move(ctx.unprocessableMediaRefs);
  return result;
}

}  // namespace tremvalo
