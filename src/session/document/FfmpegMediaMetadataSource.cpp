#include "session/document/FfmpegMediaMetadataSource.h"

#include "core/platform/base/FileOps.h"
#include "core/platform/media/Asset.h"
#include "core/platform/media/ImageEncoder.h"
#include "engine/compositing/LottieMovie.h"
#include "session/document/VideoStill.h"

namespace tremvalo {
namespace {

std::optional<double> secondsOf(const MediaTime& t) {
  if (!t.isNumeric()) return std::nullopt;
  return t.seconds();
}

Expected<MediaMetadataSource::LottieMetadata, MediaMetadataSource::LottieError> inspectAnimation(
    const std::string& path, int maxThumbnail) {
  auto inspected = LottieVideoGenerator::inspect(path, maxThumbnail);
  if (!inspected)
    return unexpected(MediaMetadataSource::LottieError{inspected.error().localizedDescription()});
  const LottieVideoGenerator::Metadata& meta = inspected->meta;
  MediaMetadataSource::LottieMetadata out;
  out.width = meta.size.width;
  out.height = meta.size.height;
  out.fps = meta.frameRate;
  out.frameCount = meta.frameCount;
  out.duration = meta.duration;
  out.thumbnail = std::move(inspected->thumbnail);
  return out;
}

// What a clip of the file leaves out of its sound: the other sound
// streams, the part past the picture, the channels mixed down.
MediaMetadataSource::SoundFacts soundFactsOf(const Asset& asset) {
  MediaMetadataSource::SoundFacts facts;
  facts.beyondPictureSeconds = asset.soundBeyondPicture();
  facts.audioStreams = static_cast<int>(asset.tracksOf(TrackKind::audio).size());
  facts.usedAudioStream = asset.usedAudioStream();
  if (const AssetTrack* audio = asset.firstTrack(TrackKind::audio); audio && audio->channelCount > 2) {
    facts.downmixedLayout =
        audio->channelLayout.empty() ? std::to_string(audio->channelCount) + "-канальний" : audio->channelLayout;
    facts.lfeDropped = audio->lowFrequencyChannel;
  }
  return facts;
}

}  // namespace

FfmpegMediaMetadataSource::FfmpegMediaMetadataSource(LottieInspector lottie)
    : lottie_(lottie ? std::move(lottie) : LottieInspector(inspectAnimation)) {}

MediaMetadataSource::VideoProbe FfmpegMediaMetadataSource::probeVideo(const std::string& path,
                                                                      int thumbnailMaxSide) {
  VideoProbe probe;
  auto asset = Asset::probe(path);
  if (!asset) return probe;
  probe.duration = secondsOf(asset->duration);
  probe.hasAudioTrack = asset->hasAudio();
  probe.sound = soundFactsOf(*asset);
  const AssetTrack* video = asset->firstTrack(TrackKind::video);
  // A stream without a picture size (a broken image, say) cannot be read
  // as video; a size of 0 would show it as present.
  if (!video || video->naturalSize.width <= 0 || video->naturalSize.height <= 0) return probe;

  VideoTrack track;
  track.naturalSize = QSizeF(video->naturalSize.width, video->naturalSize.height);
  const AffineTransform& t = video->preferredTransform;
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
  probe.sound = soundFactsOf(*asset);
  return probe;
}

MediaMetadataSource::ImageMetadata FfmpegMediaMetadataSource::imageMetadata(
    const std::string& path, std::optional<int> thumbnailMaxPixelSize) {
  ImageMetadata out;
  // A FIFO or device would block the image reader.
  if (!files::isRegularFile(path)) return out;
  ImageEncoder::ImageMetadata meta = ImageEncoder::metadata(path, thumbnailMaxPixelSize);
  if (meta.width) out.width = *meta.width;
  if (meta.height) out.height = *meta.height;
  out.thumbnail = std::move(meta.thumbnail);
  return out;
}

Expected<MediaMetadataSource::LottieMetadata, MediaMetadataSource::LottieError>
FfmpegMediaMetadataSource::inspectLottie(const std::string& path, int maxThumbnail) {
  return lottie_(path, maxThumbnail);
}

}  // namespace tremvalo
