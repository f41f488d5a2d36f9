#pragma once
// Media metadata for media assets, read with the media engine's FFmpeg
// probing (videos, sound), the image encoder (stills) and the Lottie
// renderer of the generated movies (animations). Any thread, any number of
// calls at once.
#include <functional>
#include <string>

#include "core/models/MediaMetadataSource.h"

namespace tremvalo {

class FfmpegMediaMetadataSource : public MediaMetadataSource {
 public:
  using LottieInspector =
      std::function<Expected<LottieMetadata, LottieError>(const std::string& path, int maxThumbnail)>;

  // Without an inspector, the one the composition build renders with.
  explicit FfmpegMediaMetadataSource(LottieInspector lottie = {});

  VideoProbe probeVideo(const std::string& path, int thumbnailMaxSide) override;
  AudioProbe probeAudio(const std::string& path) override;
  ImageMetadata imageMetadata(const std::string& path, std::optional<int> thumbnailMaxPixelSize) override;
  Expected<LottieMetadata, LottieError> inspectLottie(const std::string& path, int maxThumbnail) override;

 private:
  LottieInspector lottie_;
};

}  // namespace tremvalo
