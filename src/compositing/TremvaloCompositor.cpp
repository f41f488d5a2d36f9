/*
 * Turns one composition request into one finished frame. A request carrying this compositor's own
 * instruction has its time converted to a frame number, which selects what the renderer composites
 * over black, into an encoder picture or a plain pixel buffer. A request with another instruction
 * type gets the first source track's frame, repacked only if it is planar or not straight alpha.
 * Each return path of process() finishes the request once.
 */
#include "compositing/TremvaloCompositor.h"

#include <limits>

#include "compositing/CompositorInstruction.h"

namespace tremvalo {

TremvaloCompositor::TremvaloCompositor() = default;
TremvaloCompositor::~TremvaloCompositor() = default;

std::shared_ptr<TremvaloCompositor> TremvaloCompositor::make() {
  return std::shared_ptr<TremvaloCompositor>(new TremvaloCompositor());
}

// Each call of the returned function builds a separate compositor.
CompositorFactory TremvaloCompositor::factory() {
  return [] { return std::shared_ptr<Compositor>(make()); };
}

int64_t TremvaloCompositor::frameNumber(const MediaTime& compositionTime, int64_t fps) {
  // A non-numeric time or a timescale of zero or less maps to frame 0, which also keeps the
  // division below from dividing by zero.
  if (!compositionTime.isNumeric() || compositionTime.timescale() <= 0) return 0;
  // value × fps ÷ timescale in 128 bits, halves away from zero.
  const __int128 n = static_cast<__int128>(compositionTime.value()) * fps;
  const __int128 d = compositionTime.timescale();
  __int128 q = n / d;
  const __int128 r = n % d;
  // Division truncates toward zero and r takes the sign of n, so the step goes away from zero:
  // value 1, timescale 2 at 25 fps gives 25 / 2 = 12 remainder 1, hence 13; value -1 gives -13.
  if (2 * (r < 0 ? -r : r) >= d) q += (n < 0) ? -1 : 1;
  // Saturates, since the narrowing cast would drop the high bits.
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
  // Copied by hand, as out.frame() is given only the time and duration.
  f.keyFrame = source.keyFrame;
  return f;
}

void TremvaloCompositor::process(CompositionRequest& request) {
  const auto* instruction = dynamic_cast<const CompositorInstruction*>(&request.instruction());
  if (!instruction) {
    // Not ours: the first source track's frame as it is.
    const auto& ids = request.sourceTrackIds();
    const VideoFrame* first = ids.empty() ? nullptr : request.sourceFrame(ids.front());
    // Reached with no source tracks, or when the first has no frame.
    if (!first)
      request.finish(CompositorError{kRenderError});
    else if (first->isPlanar() || first->alpha != AlphaMode::straight)
      request.finish(asOutput(*first, request.renderContext()));
    else
      request.finish(*first);
    return;
  }
  const RenderContext& context = request.renderContext();
  const int64_t frame = frameNumber(request.compositionTime(), instruction->fps());
  // Holds request by reference, so it must not outlive this call.
  const FrameRenderer::SourceFrame sourceFrame = [&request](int32_t id) { return request.sourceFrame(id); };
  const ColorTags color = FrameRenderer::outputColorTags(
      FrameRenderer::colorTagSource(instruction->layers(), frame, sourceFrame, false));
  const MediaTime duration =
      context.videoComposition ? context.videoComposition->frameDuration() : MediaTime::invalid();

  // The instructions hold only their segment's layers: no gate.
  if (context.encoderLayout) {
    EncoderPicture out = context.newEncoderPicture();
    renderer_.compositeOverBlack(instruction->layers(), out, frame, sourceFrame, false);
    out.color = color;
    request.finish(out.frame(request.compositionTime(), duration));
    return;
  }
  PixelBuffer out = context.newPixelBuffer();
  renderer_.compositeOverBlack(instruction->layers(), out, frame, sourceFrame, false);
  out.color = color;
  request.finish(out.frame(request.compositionTime(), duration));
}

}  // namespace tremvalo
