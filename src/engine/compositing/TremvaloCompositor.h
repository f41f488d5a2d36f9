#pragma once
// The system's own video compositor, named by every video composition the
// editor builds (preview, export, range renders, frame capture).
//
// Data flow: the driver (player, exporter, image generator) hands over a
// request with the instruction of the segment, the source frames of its
// tracks (the decoder's own planar YUV pictures where it can, else rgba16;
// each straight or premultiplied as its VideoFrame::alpha says) and the
// render context. On the compositor's worker the request's layers are
// composited by the frame renderer over an opaque black canvas of the
// output size and written, every pixel of it, into an output buffer from
// the render context's pool (rgba16, straight alpha), which carries the
// colour tags of the topmost visible source frame, or ITU-R 709 when no
// source shows.
//
// Threading: as every Compositor (core/platform/media/Compositor.h): requests are
// accepted from any thread into a queue of this instance, rendered one at a
// time on its own serial worker, and cancelled requests that have not
// started are finished as cancelled. The worker owns the renderer and its
// scratch pictures; several compositors render in parallel and share only
// the row pool and the text and mask caches.
//
// An instruction that is not the editor's (a plain clip exported as it is:
// reference trims and compressions) shows its first track's frame. When
// the exporter asks for encoder pictures and that frame is the decoder's
// own picture in the encoder's layout, it goes out as it is, or scaled
// into an encoder picture of the output size (swscale, bicubic) when the
// composition is drawn smaller: no RGB round trip.
//
// For a viewer that converts pictures itself (RenderContext::planarPreview)
// a frame whose topmost visible source is a decoded picture it can take
// (previewLayout()) is answered as an encoder picture of that picture's
// layout, composed as export composes it. When the topmost source is none
// (a still or a movie with alpha over the picture, a packed frame), the
// layout is that of the topmost visible decoded picture of the canvas size
// the viewer can take: the picture export's composing copies from, so the
// viewer's frame costs what export's does. Frames with neither stay rgba16.
// Every frame reads each planar source drawn at a half or less of its size
// reduced to about that size first (FrameRenderer::setSourceReading): the
// same composition, from fewer samples; a viewer's also fits a picture
// covering its canvas to it.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/platform/media/Compositor.h"
#include "core/platform/media/MediaTime.h"
#include "core/platform/media/VideoComposition.h"
#include "engine/compositing/FrameRenderer.h"

struct SwsContext;

namespace tremvalo {

class TremvaloCompositor final : public Compositor {
 public:
  // Compositors are owned by shared pointers (the worker holds them weakly).
  static std::shared_ptr<TremvaloCompositor> make();
  // For VideoCompositionConfiguration::customVideoCompositor.
  static CompositorFactory factory();

  ~TremvaloCompositor() override;

  PixelFormat sourcePixelFormat() const override { return PixelFormat::rgba16; }
  bool acceptsDecodedPlanes() const override { return true; }
  PixelFormat outputPixelFormat() const override { return PixelFormat::rgba16; }
  bool writesEncoderPictures() const override { return true; }

  // The timeline frame a composition time shows: seconds × fps, rounded
  // half away from zero, computed exactly.
  static int64_t frameNumber(const MediaTime& compositionTime, int64_t fps);

  // The one failure a request can end with.
  static constexpr const char* kRenderError = "The compositor could not render this frame.";

  // Whether a request is drawn on the worker alone, its bands one after
  // another (BandsOnThisThread): a player's planar frame of at most
  // kComposedAlonePixels, taken within kStreamGapNs (`sinceLastNs`) of the
  // one the worker took before it (playback, scrubbing; negative when none
  // was), with no request waiting for it. Drawn so while the decoders keep
  // the cores busy, a frame costs about a tenth less of our own CPU and
  // half the kernel's that handing its bands to the row pool costs, every
  // sample the same, but takes a few milliseconds on one core: the first
  // frame after a pause (Space, an edit's new picture) and one that later
  // requests wait for go to the pool, as larger frames and an encoder's
  // always do.
  static bool composesAlone(const RenderContext& context, int64_t sinceLastNs, bool requestsWaiting);
  static constexpr int64_t kComposedAlonePixels = 1280 * 720;
  static constexpr int64_t kStreamGapNs = 100'000'000;

  // The layout a planar preview frame takes from its topmost source: that
  // picture's own when it is 8- or 10-bit YUV without alpha in BT.709,
  // BT.601 or BT.2020; none otherwise, or when the context does not ask
  // for planar preview frames.
  static std::optional<YuvLayout> previewLayout(const VideoFrame* tagSource, const RenderContext& context);
  // The layout a planar preview frame of these layers is composed in: the
  // tag source's (previewLayout()), else that of the topmost visible track
  // picture of the canvas size that previewLayout() takes; none otherwise.
  static std::optional<YuvLayout> previewLayout(const std::vector<LayerPlan>& layers, int64_t frame,
                                                const FrameRenderer::SourceFrame& sourceFrame,
                                                const VideoFrame* tagSource, const RenderContext& context);

 protected:
  void process(CompositionRequest& request) override;

 private:
  TremvaloCompositor();
  static VideoFrame asOutput(const VideoFrame& source, const RenderContext& context);
  // The frame as the encoder's picture (see above); none when it is not one.
  std::optional<VideoFrame> asEncoderPicture(const VideoFrame& source, const RenderContext& context,
                                             const std::optional<YuvLayout>& layout);

  FrameRenderer renderer_;
  // Scales decoder pictures into encoder pictures; kept for the next frame
  // of the same shape. Used on the worker only.
  SwsContext* scaler_ = nullptr;
  // When the worker took the last request; none before the first.
  std::optional<std::chrono::steady_clock::time_point> lastStart_;
};

// The name the composition build and the players know it by.
using CustomVideoCompositor = TremvaloCompositor;

}  // namespace tremvalo
