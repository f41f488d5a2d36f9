/*
 * Each public function draws one small frame through the shared helper and hands its pixels, size
 * and stride to its own binning routine, passing count on as given.
 */
#include "engine/compositing/ItemHistograms.h"

#include "core/platform/media/ImageGenerator.h"
#include "core/platform/media/Player.h"

namespace tremvalo {

namespace {

std::optional<VideoFrame> measuredFrame(const PlayerItem& item, const MediaTime& time) {
  if (!item.composition || !item.videoComposition) return std::nullopt;
  ImageGenerator generator(item.composition);
  generator.setVideoComposition(item.videoComposition);
  generator.setMaximumSize(SizeF{320, 180});
  generator.setOutputPixelFormat(PixelFormat::rgba8);
  generator.setSeekMode(SeekMode::exact);
  auto image = generator.copyImage(time);
  // The format asked for is checked again on the result: the binning gets one data pointer and one
  // stride, so a planar or differently laid out frame counts as no frame.
  if (!image || image->image.isPlanar() || image->image.format != PixelFormat::rgba8) return std::nullopt;
  // The explicit move is needed because a member of a local is not moved implicitly on return.
  return std::move(image->image);
}

}  // namespace

std::optional<HistogramYRGB> itemHistogramYRGB(const PlayerItem& item, const MediaTime& time, int count) {
  const auto frame = measuredFrame(item, time);
  if (!frame) return std::nullopt;
  return FrameHistograms::yrgb(frame->data(), frame->width, frame->height, frame->stride, count);
}

std::optional<std::vector<float>> itemHueHistogram(const PlayerItem& item, const MediaTime& time, int count) {
  const auto frame = measuredFrame(item, time);
  if (!frame) return std::nullopt;
  return FrameHistograms::hue(frame->data(), frame->width, frame->height, frame->stride, count);
}

}  // namespace tremvalo
