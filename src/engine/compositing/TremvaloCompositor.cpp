/*
 * Answers each frame request with a finished picture or an error. process() is the worker's entry:
 * a foreign instruction passes the first track's frame through asEncoderPicture() or asOutput(),
 * while the editor's own has its layers drawn by the shared renderer. The output's form is settled
 * in order: the encoder's layout if the context names one, else a layout previewLayout() finds,
 * else a packed buffer. The renderer, the scaler and the last start time carry over from request
 * to request without a lock, so process() must not run twice at once on one instance.
 */
#include "engine/compositing/TremvaloCompositor.h"

#include <algorithm>
#include <chrono>
#include <limits>

extern "C" {
#include <libswscale/swscale.h>
}

#include "engine/compositing/CompositorInstruction.h"
#include "engine/compositing/FrameRows.h"
#include "engine/compositing/FrameStore.h"
#include "engine/compositing/RowPool.h"
#include "core/platform/media/YuvPixelFormat.h"

namespace tremvalo {

TremvaloCompositor::TremvaloCompositor() = default;
// sws_freeContext() accepts null, so a compositor that never scaled a picture needs no check.
TremvaloCompositor::~TremvaloCompositor() { sws_freeContext(scaler_); }

std::shared_ptr<TremvaloCompositor> TremvaloCompositor::make() {
  // The constructor is private, which std::make_shared could not reach.
  return std::shared_ptr<TremvaloCompositor>(new TremvaloCompositor());
}

CompositorFactory TremvaloCompositor::factory() {
  // Each call makes a new compositor, so no two users of the factory share a scaler or a start
  // time.
  return [] { return std::shared_ptr<Compositor>(make()); };
}

int64_t TremvaloCompositor::frameNumber(const MediaTime& compositionTime, int64_t fps) {
  // Keeps the division below from a zero or negative timescale; such times show frame 0.
  if (!compositionTime.isNumeric() || compositionTime.timescale() <= 0) return 0;
  // value × fps ÷ timescale in 128 bits, halves away from zero.
  const __int128 n = static_cast<__int128>(compositionTime.value()) * fps;
  const __int128 d = compositionTime.timescale();
  __int128 q = n / d;
  const __int128 r = n % d;
  // Division truncates toward zero, so the remainder has the sign of n and the step goes away from
  // zero. At 30 fps, 1/60 s gives n = 30, d = 60, q = 0, r = 30 and so frame 1; -1/60 s gives
  // frame -1.
  if (2 * (r < 0 ? -r : r) >= d) q += (n < 0) ? -1 : 1;
  // A large value over a small timescale can leave the 64-bit range, where a plain cast would lose
  // the high bits; the result stops at the limits instead.
  if (q > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (q < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(q);
}

// A source frame an output cannot be (planar, or premultiplied) as an
// output frame of its own size: the same pixels, packed and straight.
VideoFrame TremvaloCompositor::asOutput(const VideoFrame& source, const RenderContext& context) {
  WorkingImage picture;
  loadFrame(source, picture, source.alpha);
  PixelBuffer out(source.width, source.height, context.pixelFormat);
  storeFrame(picture, out);
  out.color = source.color;
  VideoFrame f = out.frame(source.time, source.duration);
  f.keyFrame = source.keyFrame;
  return f;
}

std::optional<YuvLayout> TremvaloCompositor::previewLayout(const VideoFrame* tagSource, const RenderContext& context) {
  // isPlanar() has to be asked before the layout is dereferenced below. A context with an encoder
  // layout gets none here, as that layout already decides the output.
  if (!context.planarPreview || context.encoderLayout || !tagSource || !tagSource->isPlanar() ||
      !tagSource->planes[0])
    return std::nullopt;
  const YuvLayout& l = *tagSource->yuv;
  if (l.hasAlpha || (l.bitDepth != 8 && l.bitDepth != 10)) return std::nullopt;
  if (l.matrix != MatrixCoefficients::bt709 && l.matrix != MatrixCoefficients::smpte170m &&
      l.matrix != MatrixCoefficients::bt2020nc)
    return std::nullopt;
  return l;
}

std::optional<YuvLayout> TremvaloCompositor::previewLayout(const std::vector<LayerPlan>& layers, int64_t frame,
                                                          const FrameRenderer::SourceFrame& sourceFrame,
                                                          const VideoFrame* tagSource, const RenderContext& context) {
  if (std::optional<YuvLayout> own = previewLayout(tagSource, context)) return own;
  if (!context.planarPreview || context.encoderLayout || !sourceFrame) return std::nullopt;
  // A picture of the canvas size: of the pixels composed, or of the
  // timeline's own size where a viewer has the canvas composed smaller.
  RenderContext whole = context;
  // With a 1920 × 1080 canvas composed at scale 0.5, a 960 × 540 picture and a 1920 × 1080 one
  // both match; a 1280 × 720 one is passed over.
  whole.renderScale = 1;
  const int width = context.pixelWidth(), height = context.pixelHeight();
  const int wholeWidth = whole.pixelWidth(), wholeHeight = whole.pixelHeight();
  // Layers are listed bottom to top, so the reverse walk meets the topmost first. The negated
  // comparison also skips a NaN opacity.
  for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
    if (it->source.kind != LayerPlan::Source::Kind::track || !(FrameRenderer::opacityAt(it->clip, frame) > 0))
      continue;
    const VideoFrame* f = sourceFrame(it->source.trackId);
    if (!f || !((f->width == width && f->height == height) || (f->width == wholeWidth && f->height == wholeHeight)))
      continue;
    if (std::optional<YuvLayout> layout = previewLayout(f, context)) return layout;
  }
  return std::nullopt;
}

std::optional<VideoFrame> TremvaloCompositor::asEncoderPicture(const VideoFrame& source, const RenderContext& context,
                                                               const std::optional<YuvLayout>& layout) {
  // The layouts must be equal in full: the code below changes only the size, never the bit depth,
  // subsampling or matrix.
  if (!layout || !source.isPlanar() || *source.yuv != *layout || !source.planes[0]) return std::nullopt;
  const int width = context.pixelWidth(), height = context.pixelHeight();
  if (source.width == width && source.height == height) return source;
  const std::optional<AVPixelFormat> format = planarPixelFormat(*source.yuv);
  if (!format) return std::nullopt;
  // The cached context is reused for equal sizes and format and otherwise freed and replaced, so
  // the result has to go back into scaler_ even when it is null; the old pointer may be dangling.
  scaler_ = sws_getCachedContext(scaler_, source.width, source.height, *format, width, height, *format, SWS_BICUBIC,
                                 nullptr, nullptr, nullptr);
  if (!scaler_) return std::nullopt;
  RenderContext shape = context;
  shape.encoderLayout = layout;
  EncoderPicture out = shape.newEncoderPicture();
  const uint8_t* const in[4] = {source.planes[0], source.planes[1], source.planes[2], nullptr};
  const int inStrides[4] = {static_cast<int>(source.planeStrides[0]), static_cast<int>(source.planeStrides[1]),
                            static_cast<int>(source.planeStrides[2]), 0};
  uint8_t* const to[4] = {out.planes[0], out.planes[1], out.planes[2], nullptr};
  const int toStrides[4] = {static_cast<int>(out.strides[0]), static_cast<int>(out.strides[1]),
                            static_cast<int>(out.strides[2]), 0};
  // swscale returns the number of rows written. A short count drops the picture, and process()
  // falls back to asOutput().
  if (sws_scale(scaler_, in, inStrides, 0, source.height, to, toStrides) != height) return std::nullopt;
  out.color = source.color;
  VideoFrame f = out.frame(source.time, source.duration);
  f.keyFrame = source.keyFrame;
  return f;
}

bool TremvaloCompositor::composesAlone(const RenderContext& context, int64_t sinceLastNs, bool requestsWaiting) {
  // The product is widened before multiplying so that large sizes cannot overflow an int. Exactly
  // 1280 × 720 still qualifies; a gap of exactly 100 ms does not.
  return context.planarPreview && !context.encoderLayout &&
         int64_t{context.pixelWidth()} * context.pixelHeight() <= kComposedAlonePixels && sinceLastNs >= 0 &&
         sinceLastNs < kStreamGapNs && !requestsWaiting;
}

void TremvaloCompositor::process(CompositionRequest& request) {
  const auto start = std::chrono::steady_clock::now();
  const int64_t sinceLastNs =
      lastStart_ ? std::chrono::duration_cast<std::chrono::nanoseconds>(start - *lastStart_).count() : -1;
  // Stored before the branches below, so passed-through and failed requests count as the previous
  // one too.
  lastStart_ = start;
  const auto* instruction = dynamic_cast<const CompositorInstruction*>(&request.instruction());
  if (!instruction) {
    // Not ours: the first source track's frame as it is.
    const auto& ids = request.sourceTrackIds();
    const VideoFrame* first = ids.empty() ? nullptr : request.sourceFrame(ids.front());
    // A viewer scales the frame to its picture itself: fitting it to a
    // reduced render size first would only scale it twice.
    RenderContext whole = request.renderContext();
    if (!whole.encoderLayout) whole.renderScale = std::max(whole.renderScale, 1.0);
    // The order matters: a missing frame is ruled out before it is dereferenced, and a planar or
    // premultiplied frame is converted only once asEncoderPicture() has declined it. Only a
    // packed, straight frame goes out untouched.
    if (!first)
      request.finish(CompositorError{kRenderError});
    else if (std::optional<VideoFrame> picture = asEncoderPicture(
                 *first, whole, whole.encoderLayout ? whole.encoderLayout : previewLayout(first, whole)))
      request.finish(*picture);
    else if (first->isPlanar() || first->alpha != AlphaMode::straight)
      request.finish(asOutput(*first, whole));
    else
      request.finish(*first);
    return;
  }
  const RenderContext& context = request.renderContext();
  // A named local, so the choice holds until process() returns; a temporary would end before any
  // band is drawn.
  const BandsOnThisThread alone(composesAlone(context, sinceLastNs, requestsWaiting()));
  // Every frame reads each source at about the size it is drawn at; a
  // viewer's also fits a covering picture to its canvas.
  renderer_.setSourceReading(context.planarPreview && !context.encoderLayout ? FrameRenderer::SourceReading::viewer
                                                                             : FrameRenderer::SourceReading::asDrawn);
  const int64_t frame = frameNumber(request.compositionTime(), instruction->fps());
  // Holds the request by reference, so it must not be kept beyond this call.
  const FrameRenderer::SourceFrame sourceFrame = [&request](int32_t id) { return request.sourceFrame(id); };
  const std::vector<LayerPlan> layers = instruction->layers();
  // Found once, as it serves both the colour tags and the preview layout.
  const VideoFrame* tagSource = FrameRenderer::colorTagSource(layers, frame, sourceFrame, false);
  const ColorTags color = FrameRenderer::outputColorTags(tagSource);
  const MediaTime duration =
      context.videoComposition ? context.videoComposition->frameDuration() : MediaTime::invalid();

  // The instructions hold only their segment's layers: no gate.
  if (context.encoderLayout) {
    EncoderPicture out = context.newEncoderPicture();
    renderer_.compositeOverBlack(layers, out, frame, sourceFrame, false);
    out.color = color;
    request.finish(out.frame(request.compositionTime(), duration));
    return;
  }
  if (const std::optional<YuvLayout> layout =
          previewLayout(layers, frame, sourceFrame, tagSource, context)) {
    // The request's context is const, so the layout is set on a copy; newEncoderPicture() then
    // shapes the picture by it. Size and scale stay the request's.
    RenderContext shape = context;
    shape.encoderLayout = layout;
    EncoderPicture out = shape.newEncoderPicture();
    renderer_.compositeOverBlack(layers, out, frame, sourceFrame, false);
    out.color = color;
    request.finish(out.frame(request.compositionTime(), duration));
    return;
  }
  // Reached when neither an encoder nor a viewer's layout applies, for example when only texts
  // show.
  PixelBuffer out = context.newPixelBuffer();
  renderer_.compositeOverBlack(layers, out, frame, sourceFrame, false);
  out.color = color;
  request.finish(out.frame(request.compositionTime(), duration));
}

}  // namespace tremvalo
