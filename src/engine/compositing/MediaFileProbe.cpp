#include "engine/compositing/MediaFileProbe.h"

#include "core/platform/base/FileOps.h"
#include "core/platform/media/Asset.h"
#include "core/platform/media/DecodeCheck.h"
#include "core/platform/media/ImageEncoder.h"
#include "engine/compositing/LottieMovie.h"

namespace tremvalo {

bool probesAsMedia(const std::string& path, ClipType type, const std::string& named) {
  // A pipe or device would block the reader.
  if (!files::isRegularFile(path)) return false;
  switch (type) {
    case ClipType::video: {
      auto asset = Asset::probe(path);
      // FFmpeg reads plain text as an ANSI-art "video"; that is no movie.
      return asset && asset->hasVideo() && asset->formatName != "tty" && decodesAsMedia(path, TrackKind::video);
    }
    case ClipType::audio: {
      auto asset = Asset::probe(path);
      return asset && asset->hasAudio() && decodesAsMedia(path, TrackKind::audio);
    }
    case ClipType::image: {
      const ImageEncoder::ImageMetadata meta = ImageEncoder::metadata(path);
      return meta.width.value_or(0) > 0 && meta.height.value_or(0) > 0;
    }
    case ClipType::lottie: return LottieVideoGenerator::isLottie(path, named);
    case ClipType::text:
    case ClipType::sequence: return false;
  }
  return false;
}

std::optional<ClipType> probedMediaKind(const std::string& path, ClipType listed, const std::string& named) {
  if (probesAsMedia(path, listed, named)) return listed;
  if (listed == ClipType::video && probesAsMedia(path, ClipType::audio, named)) return ClipType::audio;
  return std::nullopt;
}

}  // namespace tremvalo
