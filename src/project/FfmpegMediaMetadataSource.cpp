/*
 * Answers metadata questions about a media path, using Asset::probe for video and audio,
 * ImageEncoder for still images and an inspector given at construction for Lottie files. The
 * video, audio and image calls report no error: whatever could not be read stays at its default in
 * the result. Only the Lottie call can return an error.
 */
#include "project/FfmpegMediaMetadataSource.h"

#include "platform/base/FileOps.h"
#include "platform/media/Asset.h"
#include "project/ImageEncoder.h"
#include "project/VideoStill.h"

namespace tremvalo {
namespace {

std::optional<double> secondsOf(const MediaTime& t) {
  // A time without a numeric value becomes an absent duration, not zero.
  if (!t.isNumeric()) return std::nullopt;
  return t.seconds();
}

}  // namespace

FfmpegMediaMetadataSource::FfmpegMediaMetadataSource(LottieInspector lottie) : lottie_(std::move(lottie)) {}

MediaMetadataSource::VideoProbe FfmpegMediaMetadataSource::probeVideo(const std::string& path,
                                                                      int thumbnailMaxSide) {
  VideoProbe probe;
  auto asset = Asset::probe(path);
  if (!asset) return probe;
  probe.duration = secondsOf(asset->duration);
  probe.hasAudioTrack = asset->hasAudio();
  const AssetTrack* video = asset->firstTrack(TrackKind::video);
  // A file without a video track still reports its duration and whether it has audio.
  if (!video) return probe;

  VideoTrack track;
  // The size is passed on without the transform applied, so a 1920 × 1080 track with a quarter
  // turn still reads 1920 × 1080 here.
  track.naturalSize = QSizeF(video->naturalSize.width, video->naturalSize.height);
  const AffineTransform& t = video->preferredTransform;
  // QTransform takes m11, m12, m21, m22, dx, dy, so x maps to a·x + c·y + tx; swapping b and c
  // would reverse a rotation.
  track.preferredTransform = QTransform(t.a, t.b, t.c, t.d, t.tx, t.ty);
  track.nominalFrameRate = video->nominalFrameRate();
  if (video->timeRange.isValid()) track.timeRangeDuration = secondsOf(video->timeRange.duration);
  probe.videoTrack = track;
  probe.thumbnail = uprightVideoFrame(asset->path, *video, MediaTime::zero(), thumbnailMaxSide);
  return probe;
}

MediaMetadataSource::AudioProbe FfmpegMediaMetadataSource::probeAudio(const std::string& path) {
  AudioProbe probe;
  auto asset = Asset::probe(path);
  if (!asset) return probe;
  probe.duration = secondsOf(asset->duration);
  probe.audioTrackCount = static_cast<int>(asset->tracksOf(TrackKind::audio).size());
  return probe;
}

MediaMetadataSource::ImageMetadata FfmpegMediaMetadataSource::imageMetadata(
    const std::string& path, std::optional<int> thumbnailMaxPixelSize) {
  ImageMetadata out;
  // A FIFO or device would block the image reader.
  if (!files::isRegularFile(path)) return out;
  ImageEncoder::ImageMetadata meta = ImageEncoder::metadata(path, thumbnailMaxPixelSize);
  // Width and height are copied separately, so one can be set without the other.
  if (meta.width) out.width = *meta.width;
  if (meta.height) out.height = *meta.height;
  out.thumbnail = std::move(meta.thumbnail);
  return out;
}

Expected<MediaMetadataSource::LottieMetadata, MediaMetadataSource::LottieError>
FfmpegMediaMetadataSource::inspectLottie(const std::string& path, int maxThumbnail) {
  // With no inspector set, the caller gets an error naming the path, and nothing is called.
  if (!lottie_) return unexpected(LottieError{"no animation inspector for " + path});
  return lottie_(path, maxThumbnail);
}

}  // namespace tremvalo
