// Clip insertion: a loaded source's range on a composition track at the
// clip's position (gap, trims, speed), the processed-voice twin beside a
// dry audio clip, the picture geometry of a video source, and the black
// background under the picture lanes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>

#include "core/models/VoiceChain.h"
#include "core/platform/base/CNumbers.h"
#include "core/platform/base/Checked.h"
#include "core/platform/base/DoubleText.h"
#include "core/platform/base/FileOps.h"
#include "core/platform/base/Log.h"
#include "core/platform/cache/DiskCache.h"
#include "engine/compositing/CompositionBuilder.h"
#include "engine/compositing/StillImageMovie.h"

namespace tremvalo {
namespace {

std::optional<std::string> existingCacheFile(const char* folder, const std::string& name) {
  auto path = DiskCache::named(folder).filePath(name);
  if (!path || !files::isRegularFile(*path)) return std::nullopt;
  return path;
}

double assetSeconds(const Asset& asset) {
  const double s = asset.duration.seconds();
  return std::isfinite(s) ? s : 0;
}

std::string formatSeconds(double s) {
  return cFixed(s, 3);
}

// What of the source is there from `sourceStart` on, at most `wanted`.
MediaTime usableLength(const Asset& asset, const AssetTrack& track, const MediaTime& sourceStart,
                       const MediaTime& wanted) {
  if (track.timeRange.isValid() && track.timeRange.start.isNumeric() &&
      track.timeRange.duration.isNumeric())
    return minTime(wanted, track.timeRange.end() - sourceStart);
  if (asset.duration.isNumeric()) return minTime(wanted, asset.duration - sourceStart);
  return wanted;
}

// Where the track's media ends as the file was made. A clip is measured
// against the whole file: a sound track that ends a little before its
// movie's picture is how the file was made, not damage. A picture that
// stops more than a second before the rest of its file is not: a Matroska
// file cut short keeps its header's length for its sound, and only the
// picture, measured from its last frame, says where the file really ends.
MediaTime madeEnd(const Asset& asset, const AssetTrack& track) {
  constexpr double kTrackEndSlackSeconds = 1.0;
  if (track.kind == TrackKind::video && asset.duration.isNumeric() && track.timeRange.isValid() &&
      track.timeRange.start.isNumeric() && track.timeRange.duration.isNumeric() &&
      (asset.duration - track.timeRange.end()).seconds() > kTrackEndSlackSeconds)
    return track.timeRange.end();
  return asset.duration;
}

// A still or an animation shorter than its clip keeps its last picture to
// the clip's end instead of leaving the rest of the clip empty.
void holdLastFrame(const Clip& clip, const std::shared_ptr<const Asset>& asset, int streamIndex,
                   CompositionTrack& into, const MediaTime& startTime, const MediaTime& sourceEnd,
                   const MediaTime& usable, const MediaTime& timelineDuration,
                   int32_t sourceTimescale, int32_t timescale) {
  if (clip.mediaType != ClipType::image && clip.mediaType != ClipType::lottie) return;
  const MediaTime rest = timelineDuration - usable;
  if (!(MediaTime::zero() < rest)) return;
  const MediaTime oneFrame = MediaTime::fromSeconds(1.0 / timescale, sourceTimescale);
  const MediaTime holdStart = maxTime(sourceEnd - oneFrame, sourceEnd - usable);
  const MediaTimeRange source{holdStart, sourceEnd - holdStart};
  const MediaTime at = startTime + usable;
  if (!(MediaTime::zero() < source.duration)) return;
  if (!into.insertTimeRange(source, asset, streamIndex, at)) return;
  // The range was just inserted, so scaling it cannot fail.
  (void)into.scaleTimeRange({at, source.duration}, rest);
}

}  // namespace

size_t CompositionBuilder::laneEditBound(const std::vector<SharedClip>& clips) {
  size_t bound = 1;
  int64_t end = std::numeric_limits<int64_t>::min();
  for (const SharedClip& c : clips) {
    bound += 2;
    if (c->mediaType == ClipType::image || c->mediaType == ClipType::lottie) ++bound;
    // A clip right after the one before it leaves no gap.
    if (c->startFrame == end) --bound;
    end = checked::addSat(c->startFrame, std::max<int64_t>(c->durationFrames, 0));
  }
  return bound;
}

bool CompositionBuilder::insertClip(const Clip& clip,
                                    const std::shared_ptr<const Asset>& sourceAsset,
                                    int sourceStreamIndex, CompositionTrack& into,
                                    MediaTime& cursor, int32_t timescale,
                                    std::optional<MediaTime>* runsOutAt) {
  const AssetTrack* track = nullptr;
  for (const AssetTrack& t : sourceAsset->tracks)
    if (t.streamIndex == sourceStreamIndex) track = &t;
  if (!track) return false;

  const MediaTime startTime(clip.startFrame, timescale);
  const MediaTime timelineDuration(clip.durationFrames, timescale);
  const int64_t sourceStartFrame = clip.mediaType == ClipType::image
                                       ? std::max<int64_t>(clip.trimStartFrame, 0)
                                       : clip.trimStartFrame;
  const int32_t sourceTimescale = track->naturalTimescale > 0 ? track->naturalTimescale : timescale;
  const MediaTime sourceStart =
      MediaTime::fromSeconds(static_cast<double>(sourceStartFrame) / timescale, sourceTimescale);

  // A gap from a numeric cursor to a later numeric start is always accepted.
  if (cursor < startTime)
    (void)into.insertEmptyTimeRange(MediaTimeRange::fromStartEnd(cursor, startTime));

  const int64_t sourceFrames =
      clip.speed == 1
          ? clip.durationFrames
          : std::max<int64_t>(
                1, checked::toInt<int64_t>(static_cast<double>(clip.durationFrames) * clip.speed)
                       .value_or(1));
  // At the clip's own speed, exactly its frames: a length rounded to the
  // source's clock (1 ms in Matroska) would end the clip, and the export,
  // up to a tick past its last frame, which an export counts as one more.
  const MediaTime sourceDuration =
      clip.speed == 1 ? MediaTime(sourceFrames, timescale)
                      : MediaTime::fromSeconds(static_cast<double>(sourceFrames) / timescale, sourceTimescale);
  const MediaTime usable = usableLength(*sourceAsset, *track, sourceStart, sourceDuration);
  if (!usable.isNumeric() || !(MediaTime::zero() < usable)) return false;
  const MediaTime oneFrame(1, timescale);
  const MediaTime sourceEnd = madeEnd(*sourceAsset, *track);
  if (runsOutAt && clip.mediaType != ClipType::image && clip.mediaType != ClipType::lottie &&
      sourceEnd.isNumeric() && sourceEnd - sourceStart + oneFrame < sourceDuration) {
    const MediaTime left = maxTime(sourceEnd - sourceStart, MediaTime::zero());
    *runsOutAt = startTime + (clip.speed == 1 ? left : left.multiplied(1.0 / clip.speed));
  }

  auto inserted =
      into.insertTimeRange({sourceStart, usable}, sourceAsset, sourceStreamIndex, startTime);
  if (!inserted) {
    Log::preview().error("insertTimeRange failed — skipping clip. clipId=" + clip.id +
                         " mediaRef=" + clip.mediaRef +
                         " trimStart=" + std::to_string(clip.trimStartFrame) +
                         "f durationFrames=" + std::to_string(clip.durationFrames) +
                         "f speed=" + describeDouble(clip.speed) +
                         " sourceSeconds=" + formatSeconds(assetSeconds(*sourceAsset)) +
                         " error=" + inserted.error().message);
    return false;
  }
  if (clip.speed != 1) {
    (void)into.scaleTimeRange({startTime, usable}, timelineDuration);
  } else {
    holdLastFrame(clip, sourceAsset, sourceStreamIndex, into, startTime, sourceStart + usable,
                  usable, timelineDuration, sourceTimescale, timescale);
  }
  cursor = startTime + timelineDuration;
  return true;
}

std::optional<std::string> CompositionBuilder::processedVoiceFile(const Clip& clip,
                                                                  const std::string& sourcePath) {
  return processedVoiceFile(clip.mediaRef, clip.voiceChain(), sourcePath);
}

std::optional<std::string> CompositionBuilder::processedVoiceFile(const std::string& mediaRef,
                                                                  const VoiceChain& chain,
                                                                  const std::string& sourcePath) {
  if (!chain.isActive()) return std::nullopt;
  const std::string stem = DiskCache::mediaRefNamePart(mediaRef) + "_" + DiskCache::sizeMtimeTag(sourcePath);
  if (chain.needsVoiceProcessor())
    return existingCacheFile("RadioVoice", stem + "_" + chain.cacheSuffix() + "_radioC.caf");
  return existingCacheFile("EnhancedAudio", stem + "_wetB.caf");
}

bool CompositionBuilder::insertDenoisedTwin(const SharedClip& shared, int64_t parentTrackIndex,
                                            const std::optional<AudioNest>& nest,
                                            BuildContext& ctx) {
  const Clip& clip = *shared;
  if (!clip.voiceChain().isActive()) return false;
  const std::optional<std::string> url =
      ctx.resolveURL ? ctx.resolveURL(clip.mediaRef) : std::nullopt;
  if (!url) return false;
  const std::optional<std::string> processed = processedVoiceFile(clip, *url);
  if (!processed) return false;
  auto asset = probe(*processed, ctx);
  if (!asset) return false;
  const AssetTrack* audio = (*asset)->firstTrack(TrackKind::audio);
  if (!audio) return false;
  const int streamIndex = audio->streamIndex;
  CompositionTrack* track = ctx.composition->addTrack(TrackKind::audio);
  if (!track) return false;
  MediaTime cursor(0, ctx.timescale);
  if (!insertClip(clip, *asset, streamIndex, *track, cursor, ctx.timescale)) {
    ctx.composition->removeTrack(track->trackId());
    return false;
  }
  TrackMapping mapping;
  mapping.compositionTrack = track->trackId();
  mapping.kind = laneKind({shared}, parentTrackIndex, nest ? &nest->topCarrier : nullptr);
  mapping.wetAudio = true;
  if (!clip.voiceChain().needsVoiceProcessor() && (*asset)->comment == kSpectralDenoiseComment)
    mapping.spectralWetClipIds.insert(clip.id);
  ctx.trackMappings.push_back(std::move(mapping));
  return true;
}

void CompositionBuilder::recordSourceGeometry(const SharedClip& clip, const AssetTrack& sourceTrack,
                                              BuildContext& ctx) {
  const SizeF natural = sourceTrack.naturalSize;
  if (natural.isEmpty()) return;
  // The decoder hands out the stored pixels; a picture whose pixels are not
  // square (anamorphic HDV, DV 16:9) is stretched from its stored size to
  // the size it is shown at before it is turned and placed.
  AffineTransform toNatural = AffineTransform::identity();
  if (sourceTrack.pixelWidth > 0 && sourceTrack.pixelHeight > 0 &&
      (natural.width != sourceTrack.pixelWidth || natural.height != sourceTrack.pixelHeight))
    toNatural = AffineTransform::scale(natural.width / sourceTrack.pixelWidth, natural.height / sourceTrack.pixelHeight);
  const ClipGeometry made{displaySize(natural, sourceTrack.preferredTransform),
                          toNatural.concatenating(uprightTransform(natural, sourceTrack.preferredTransform))};
  auto& recent = ctx.recentGeometry;
  auto same = std::find_if(recent.begin(), recent.end(), [&](const auto& g) { return *g == made; });
  if (same == recent.end()) {
    // A few sources alternate on most timelines.
    constexpr size_t kRecent = 8;
    if (recent.size() == kRecent) recent.erase(recent.begin());
    recent.push_back(std::make_shared<const ClipGeometry>(made));
    same = recent.end() - 1;
  }
  ctx.laneGeometry.insert_or_assign(ClipKey{clip}, SharedGeometry(*same));
}

Expected<std::shared_ptr<const Asset>, CompositionBuilder::BuildError>
CompositionBuilder::blackBackgroundAsset(SizeF size, const std::shared_ptr<const Asset>& known) {
  auto movie = ImageVideoGenerator::blackVideo(size);
  if (!movie)
    return unexpected(
        BuildError{BuildError::Code::blackBackgroundFailed, movie.error().localizedDescription()});
  // The movie is named after its size and never rewritten: one probe holds.
  if (known && known->path == *movie) return known;
  auto asset = Asset::probe(*movie);
  if (!asset)
    return unexpected(BuildError{BuildError::Code::blackBackgroundFailed, asset.error().message});
  return std::shared_ptr<const Asset>(std::make_shared<const Asset>(std::move(*asset)));
}

std::optional<TrackMapping> CompositionBuilder::placeBlackBackground(
    Composition& composition, const std::shared_ptr<const Asset>& black, SizeF size,
    const MediaTimeRange& range, std::string* error) {
  const AssetTrack* video = black->firstTrack(TrackKind::video);
  if (!video) return std::nullopt;
  const int streamIndex = video->streamIndex;
  CompositionTrack* track = composition.addTrack(TrackKind::video);
  if (!track) return std::nullopt;
  auto inserted =
      track->insertTimeRange({MediaTime::zero(), range.duration}, black, streamIndex, range.start);
  if (!inserted) {
    if (error) *error = inserted.error().message;
    return std::nullopt;
  }
  TrackMapping mapping;
  mapping.compositionTrack = track->trackId();
  mapping.kind = TrackMapping::BlackBackground{range};
  mapping.naturalSize = size;
  mapping.endTime = range.end();
  mapping.isVideo = true;
  return mapping;
}

Expected<std::optional<TrackMapping>, CompositionBuilder::BuildError>
CompositionBuilder::insertBlackBackground(Composition& composition, SizeF size,
                                          const MediaTimeRange& range) {
  auto black = blackBackgroundAsset(size);
  if (!black) return unexpected(black.error());
  std::string error;
  std::optional<TrackMapping> mapping = placeBlackBackground(composition, *black, size, range, &error);
  if (!error.empty())
    return unexpected(BuildError{BuildError::Code::blackBackgroundFailed, error});
  return mapping;
}

}  // namespace tremvalo
