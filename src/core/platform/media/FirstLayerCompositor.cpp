/*
 * Answers a composition request with one source frame, the first available in the request's track
 * order, scaled over opaque black; each request is finished once, with the picture or an error.
 */
#include "core/platform/media/FirstLayerCompositor.h"

namespace tremvalo {
namespace {

// Each tag is filled on its own, so a frame with a known transfer but unspecified primaries keeps
// its transfer and gets BT.709 primaries.
ColorTags withRec709Defaults(ColorTags tags) {
  if (tags.primaries == ColorPrimaries::unspecified) tags.primaries = ColorPrimaries::bt709;
  if (tags.transfer == TransferCharacteristic::unspecified)
    tags.transfer = TransferCharacteristic::bt709;
  if (tags.matrix == MatrixCoefficients::unspecified) tags.matrix = MatrixCoefficients::bt709;
  return tags;
}

}  // namespace

void FirstLayerCompositor::process(CompositionRequest& request) {
  const RenderContext& context = request.renderContext();
  PixelBuffer out = context.newPixelBuffer();
  // The layer may cover only part of the buffer, or no track may have a frame, so black goes down
  // first.
  compose::fillOpaqueBlack(out.data(), out.stride(), out.width(), out.height(), out.format());

  const VideoFrame* layer = nullptr;
  for (int32_t id : request.sourceTrackIds()) {
    if ((layer = request.sourceFrame(id))) break;
  }
  if (layer) {
    const compose::FitRect fit = compose::fitInside(layer->width, layer->height, out.width(), out.height());
    // With fit.x = 240 and 4 bytes a pixel, drawing starts 960 bytes into row fit.y.
    uint8_t* origin = out.row(fit.y) + int64_t{fit.x} * bytesPerPixel(out.format());
    if (!scaler_.draw(*layer, origin, out.stride(), out.format(), fit.width, fit.height)) {
      request.finish(CompositorError{"cannot scale the source frame"});
      return;
    }
  }
  out.color = withRec709Defaults(layer ? layer->color : ColorTags{});
  const MediaTime duration =
      context.videoComposition ? context.videoComposition->frameDuration() : MediaTime::invalid();
  request.finish(out.frame(request.compositionTime(), duration));
}

}  // namespace tremvalo
