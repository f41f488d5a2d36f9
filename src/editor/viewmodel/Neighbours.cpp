/*
 * Chooses which visuals an asset needs from its type: video asks for a waveform and thumbnails,
 * audio for a waveform, an image for one thumbnail.
 */
#include "editor/viewmodel/Neighbours.h"

#include <QColor>

#include "models/MediaAsset.h"

namespace tremvalo {

void MediaVisualCache::setSpeakerTints(std::map<int64_t, QColor>) {}

void MediaVisualCache::generateVisuals(const MediaAssetRef& asset) {
  // An empty reference is ignored, so callers need not test it first.
  if (!asset) return;
  switch (asset->type()) {
    case ClipType::video:
      generateWaveform(asset);
      generateVideoThumbnails(asset);
      break;
    case ClipType::audio:
      generateWaveform(asset);
      break;
    case ClipType::image:
      generateImageThumbnail(asset);
      break;
    case ClipType::text:
    case ClipType::lottie:
    case ClipType::sequence:
      break;
  }
}

}  // namespace tremvalo
