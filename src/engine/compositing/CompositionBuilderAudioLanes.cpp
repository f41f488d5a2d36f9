// Audio lanes: the clips of one audio track on one composition audio track,
// nested timelines' audio on lanes of their own.
#include <limits>
#include <string>

#include "core/platform/base/Log.h"
#include "engine/compositing/CompositionBuilder.h"
#include "engine/compositing/NestFlattener.h"
#include "engine/compositing/UncoveredClip.h"

namespace tremvalo {
namespace {

struct AudioLaneState {
  CompositionTrack* track = nullptr;
  MediaTime cursor;
  int64_t laneEnd = std::numeric_limits<int64_t>::min();
  std::vector<SharedClip> placed;
  std::set<std::string> twins;
  std::set<std::string> spectralTwins;
};

// Reports a remembered or fresh failure; true when the clip is to be skipped.
bool reportFailure(const CompositionBuilder::LoadOutcome& outcome, const std::string& mediaRef,
                   CompositionBuilder::BuildContext& ctx) {
  using Kind = CompositionBuilder::LoadOutcome::Kind;
  if (outcome.kind == Kind::offline) ctx.offlineMediaRefs.insert(mediaRef);
  if (outcome.kind == Kind::unprocessable) ctx.unprocessableMediaRefs.insert(mediaRef);
  return outcome.kind != Kind::loaded;
}

}  // namespace

TrackMapping::Kind CompositionBuilder::laneKind(std::vector<SharedClip> placed,
                                                int64_t parentTrackIndex, const SharedClip* carrier) {
  if (carrier) return TrackMapping::Nested{std::move(placed), *carrier, parentTrackIndex};
  return TrackMapping::Timeline{parentTrackIndex, PlacedClips(std::move(placed))};
}

Expected<CompositionBuilder::LoadOutcome, CompositionBuilder::BuildError>
CompositionBuilder::loadThroughMemo(const Clip& clip, TrackKind mediaType, BuildContext& ctx) {
  // A reference with no file is told at once and not remembered, so that a
  // long timeline of offline clips keeps no entry per clip.
  const std::optional<std::string> url = sourceFile(clip, ctx);
  if (!url) {
    reportFailure(LoadOutcome::offline(), clip.mediaRef, ctx);
    return LoadOutcome::offline();
  }
  const SourceLoadKey key{clip.mediaRef, mediaTypeIdentifier(mediaType)};
  if (auto it = ctx.failedLoadOutcomes.find(key); it != ctx.failedLoadOutcomes.end()) {
    reportFailure(it->second, clip.mediaRef, ctx);
    return it->second;
  }
  auto outcome = loadFile(clip, mediaType, *url, ctx);
  if (!outcome) return outcome;
  if (reportFailure(*outcome, clip.mediaRef, ctx)) ctx.failedLoadOutcomes[key] = *outcome;
  return outcome;
}

std::optional<Timeline> CompositionBuilder::nestedTimeline(const Clip& carrier, int depth, BuildContext& ctx) {
  if (depth > kMaxNestDepth) {
    Log::preview().warning("nest depth limit reached; skipping " + carrier.mediaRef.substr(0, 8));
    return std::nullopt;
  }
  std::optional<Timeline> child = ctx.resolveTimeline ? ctx.resolveTimeline(carrier.mediaRef) : std::nullopt;
  if (!child) ctx.offlineMediaRefs.insert(carrier.mediaRef);
  return child;
}

Expected<void, CompositionBuilder::BuildError> CompositionBuilder::insertAudioLane(
    const std::vector<SharedClip>& clips, int64_t parentTrackIndex,
    const std::optional<AudioNest>& nest, int depth, BuildContext& ctx) {
  AudioLaneState lane;
  lane.cursor = MediaTime(0, ctx.timescale);

  for (const SharedClip& listed : clips) {
    // A nest under the clip before it stays out; a clip plays its uncovered part.
    const std::optional<SharedClip> part =
        lanePart(listed, lane.laneEnd, listed->sourceClipType == ClipType::sequence);
    if (!part) continue;
    const SharedClip& shared = *part;
    const Clip& original = *shared;
    // Every clip past the overlap test blocks its frames, placed or not.
    lane.laneEnd = original.startFrame + original.durationFrames;  // checked by lanePart

    if (original.sourceClipType == ClipType::sequence) {
      std::optional<Timeline> child = nestedTimeline(original, depth, ctx);
      if (!child) continue;
      const AudioNest childNest =
          nest ? AudioNest{nest->topCarrier, original.volume * nest->volumeScale}
               : AudioNest{shared, 1.0};
      const NestFlattener::Flattened flat = NestFlattener::flatten(original, *child, false);
      for (const std::vector<SharedClip>& childClips : flat.audioTracks) {
        auto nested = insertAudioLane(childClips, parentTrackIndex, childNest, depth + 1, ctx);
        if (!nested) return nested;
      }
      continue;
    }

    // Inside a nest the clip plays at the nest's volume too.
    SharedClip played = shared;
    if (nest) {
      Clip scaled = original;
      scaled.volume *= nest->volumeScale;
      played = std::move(scaled);
    }
    const Clip& clip = *played;

    auto outcome = loadThroughMemo(clip, TrackKind::audio, ctx);
    if (!outcome) return unexpected(outcome.error());
    if (outcome->kind != LoadOutcome::Kind::loaded) continue;

    if (lane.track == nullptr) {
      lane.track = ctx.composition->addTrack(TrackKind::audio);
      if (lane.track == nullptr) continue;
      lane.track->reserve(laneEditBound(clips));
    }
    std::optional<MediaTime> runsOut;
    if (!insertClip(clip, outcome->asset, outcome->streamIndex, *lane.track, lane.cursor,
                    ctx.timescale, &runsOut))
      continue;
    if (runsOut) noteShortSource(ctx.shortMediaRefs, clip.mediaRef, *runsOut);
    lane.placed.push_back(played);
    if (insertDenoisedTwin(clip, parentTrackIndex, nest, ctx)) {
      lane.twins.insert(clip.id);
      // The twin's mapping, made last, says which law mixes the pair.
      if (ctx.trackMappings.back().spectralWetClipIds.count(clip.id)) lane.spectralTwins.insert(clip.id);
    }
  }

  if (lane.track == nullptr) return Ok{};
  if (lane.placed.empty()) {
    ctx.composition->removeTrack(lane.track->trackId());
    return Ok{};
  }
  TrackMapping mapping;
  mapping.compositionTrack = lane.track->trackId();
  mapping.kind = laneKind(std::move(lane.placed), parentTrackIndex, nest ? &nest->topCarrier : nullptr);
  mapping.blendedClipIds = std::move(lane.twins);
  mapping.spectralWetClipIds = std::move(lane.spectralTwins);
  ctx.trackMappings.push_back(std::move(mapping));
  return Ok{};
}

}  // namespace tremvalo
