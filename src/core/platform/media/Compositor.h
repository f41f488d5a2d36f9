#pragma once
// The compositor: draws one output frame of a video composition from the
// source frames of the instruction's tracks.
//
// Data flow
//   A driver (player, exporter, image generator) pulls source frames for
//   the instruction's required tracks, wraps them with the instruction, the
//   composition time and a render context in a CompositionRequest and hands
//   it to startRequest(). The compositor renders it later on its worker
//   and finishes it exactly once: with a composed frame, with an error, or
//   as cancelled. The driver waits on the request (wait()) or is told
//   through the request's completion callback.
//
// Threading contract
//   - Every compositor instance owns one serial worker thread (the queue
//     "global.quorvendale.tremvalo.compositor"). process() runs only there,
//     one request at a time, in the order startRequest() accepted them.
//     Several compositors render in parallel on their own workers.
//   - startRequest() and cancelAllPendingRequests() may be called from any
//     thread and never block on rendering: they take a lock that guards
//     only the pending requests and that is never held while rendering or
//     while a request is finished.
//   - cancelAllPendingRequests() finishes every accepted request that has
//     not started rendering as cancelled; a request being rendered finishes
//     normally. cancelRequest() does the same for one request.
//   - process() only draws. It must never wait for the driver, which may
//     itself be blocked waiting for the request.
//   - A request's completion callback runs on the thread that finishes the
//     request (the worker, or the cancelling thread) and must not block.
//   - Compositors are always owned by std::shared_ptr (the worker holds
//     them weakly). Destroying one finishes its pending requests as
//     cancelled; a request it is rendering completes first.
//   - Source frames and output frames are immutable values (VideoFrame)
//     that any thread may keep.
#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/platform/media/AffineTransform.h"
#include "core/platform/media/ColorTags.h"
#include "core/platform/media/FrameReader.h"
#include "core/platform/media/MediaTime.h"
#include "core/platform/media/VideoComposition.h"

namespace tremvalo {

struct CompositorError {
  std::string message;
};

class PixelBufferPool;

// A writable picture for a compositor's output. Filled on the worker, then
// turned into an immutable VideoFrame; not written after that.
class PixelBuffer {
 public:
  // Contents start at zero bytes (transparent black).
  PixelBuffer(int width, int height, PixelFormat format);

  int width() const { return width_; }
  int height() const { return height_; }
  PixelFormat format() const { return format_; }
  int64_t stride() const { return stride_; }
  uint8_t* data() { return pixels_.get(); }
  uint8_t* row(int y) { return pixels_.get() + stride_ * y; }

  ColorTags color;

  // The buffer as a frame at `time`; shares the pixels.
  VideoFrame frame(const MediaTime& time, const MediaTime& duration) const;

 private:
  friend class PixelBufferPool;
  PixelBuffer(int width, int height, PixelFormat format, std::shared_ptr<uint8_t> pixels);

  int width_;
  int height_;
  PixelFormat format_;
  int64_t stride_;
  std::shared_ptr<uint8_t> pixels_;
};

// Output buffers for one render: a buffer whose last frame has been let go
// everywhere comes back and is handed out again, so a warm render neither
// allocates nor clears 16 MB a frame. Up to `kept` idle buffers are held;
// beyond that, and when the size or format asked for changes, released
// buffers are freed. Buffers may outlive the pool.
//
// Threading: take() from any thread; buffers return from whichever thread
// lets go of their last frame.
class PixelBufferPool {
 public:
  explicit PixelBufferPool(size_t kept = 4);
  ~PixelBufferPool();
  PixelBufferPool(const PixelBufferPool&) = delete;
  PixelBufferPool& operator=(const PixelBufferPool&) = delete;

  // A buffer of that size and format. A reused one holds what its last
  // frame left: the caller writes every pixel (a fresh one is zeroed).
  PixelBuffer take(int width, int height, PixelFormat format);
  // Idle buffers held now.
  size_t idleCount() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// An encoder's planar YUV picture (RenderContext::encoderLayout) with its
// planes in one pooled block, rows 64-byte aligned. Filled on the worker,
// then turned into an immutable planar VideoFrame; not written after that.
struct EncoderPicture {
  int width = 0;
  int height = 0;
  YuvLayout layout;  // no alpha
  std::array<uint8_t*, 3> planes{};
  std::array<int64_t, 3> strides{};
  ColorTags color;
  // The block the planes lie in; the frames made from it share it.
  std::shared_ptr<uint8_t> block;

  // The picture as a planar frame at `time`; shares the planes.
  VideoFrame frame(const MediaTime& time, const MediaTime& duration) const;
};

// What output buffers look like; the same for every request of a render.
struct RenderContext {
  SizeF renderSize;
  double renderScale = 1.0;
  PixelFormat pixelFormat = PixelFormat::rgba16;
  std::shared_ptr<const VideoComposition> videoComposition;
  // Where newPixelBuffer() takes its buffers from (copies of a context
  // share it).
  std::shared_ptr<PixelBufferPool> pool = std::make_shared<PixelBufferPool>();

  // Pixel size of an output frame: the render size times the scale,
  // rounded, at least 1 × 1; below scale 1 rounded down to even sides.
  int pixelWidth() const;
  int pixelHeight() const;
  // An output buffer from the pool: zeroed when new, but a reused one
  // holds an earlier frame, so compositors write every pixel.
  PixelBuffer newPixelBuffer() const;

  // Set by an exporter whose encoder takes this picture at the pixel size
  // (8- or 10-bit, 4:2:0, 4:2:2 or 4:4:4, no alpha): a compositor that
  // writesEncoderPictures() then answers with planar frames of exactly
  // this layout, its matrix and range, instead of packed ones, so the
  // conversion runs inside its own parallel pass.
  std::optional<YuvLayout> encoderLayout;
  // Set by a player whose picture is turned into RGB where it is drawn: a
  // compositor that writesEncoderPictures() may then answer with a planar
  // frame in the layout of the source picture it shows on top, or, under
  // a still or a picture with alpha, of the topmost full-size picture
  // below it (when that is 8- or 10-bit YUV without alpha, matrix BT.709,
  // BT.601 or BT.2020, either range), so the conversion to RGB runs at the
  // display's size and depth rather than at full size in 16 bits; other
  // frames stay packed. encoderLayout, when set, wins.
  bool planarPreview = false;
  std::shared_ptr<PixelBufferPool> encoderPool = std::make_shared<PixelBufferPool>();
  // A picture of encoderLayout at the pixel size from encoderPool; a reused
  // one holds an earlier frame. Requires encoderLayout.
  EncoderPicture newEncoderPicture() const;
};

struct CompositorOutcome {
  enum class Status { composed, failed, cancelled };
  Status status = Status::cancelled;
  std::optional<VideoFrame> frame;  // when composed
  CompositorError error;            // when failed
};

class CompositionRequest {
 public:
  using Completion = std::function<void(const CompositorOutcome&)>;

  CompositionRequest(MediaTime compositionTime,
                     std::shared_ptr<const VideoCompositionInstruction> instruction,
                     std::unordered_map<int32_t, VideoFrame> sourceFrames,
                     std::shared_ptr<const RenderContext> renderContext,
                     Completion completion = {});

  const MediaTime& compositionTime() const { return compositionTime_; }
  const VideoCompositionInstruction& instruction() const { return *instruction_; }
  const std::shared_ptr<const VideoCompositionInstruction>& instructionPtr() const {
    return instruction_;
  }
  // The instruction's required tracks, in its order.
  const std::vector<int32_t>& sourceTrackIds() const { return sourceTrackIds_; }
  // The frame of a track at this time; null when the track shows nothing
  // there (an empty edit, no such track, a source that failed to decode).
  const VideoFrame* sourceFrame(int32_t trackId) const;
  const RenderContext& renderContext() const { return *renderContext_; }

  // Each request is finished once; later calls are ignored.
  void finish(VideoFrame composed);
  void finish(CompositorError error);
  void finishCancelled();
  bool isFinished() const;

  // Blocks until the request is finished.
  CompositorOutcome wait() const;

 private:
  void complete(CompositorOutcome outcome);

  MediaTime compositionTime_;
  std::shared_ptr<const VideoCompositionInstruction> instruction_;
  std::vector<int32_t> sourceTrackIds_;
  std::unordered_map<int32_t, VideoFrame> sourceFrames_;
  std::shared_ptr<const RenderContext> renderContext_;
  Completion completion_;

  mutable std::mutex mutex_;
  mutable std::condition_variable finished_;
  std::optional<CompositorOutcome> outcome_;
};

namespace compositor_detail {
class SerialWorker;
}

class Compositor : public std::enable_shared_from_this<Compositor> {
 public:
  static constexpr const char* kQueueLabel = "global.quorvendale.tremvalo.compositor";

  virtual ~Compositor();
  Compositor(const Compositor&) = delete;
  Compositor& operator=(const Compositor&) = delete;

  // Pixel format of the source frames the driver puts into requests.
  virtual PixelFormat sourcePixelFormat() const { return PixelFormat::rgba16; }
  // Whether source frames may also be the decoder's own planar pictures
  // (FrameReaderOptions::decodedPlanes), with sourcePixelFormat() for the
  // pictures the planar path does not cover.
  virtual bool acceptsDecodedPlanes() const { return false; }
  // Pixel format of the output buffers (the render context's).
  virtual PixelFormat outputPixelFormat() const { return PixelFormat::rgba16; }
  // Whether it answers with encoder pictures when the render context asks
  // for them (RenderContext::encoderLayout); else it ignores the request.
  virtual bool writesEncoderPictures() const { return false; }
  // Called by the driver before the first request with a new context.
  virtual void renderContextChanged(const RenderContext& context) {}

  // Accepts a request and returns at once; see the contract above.
  void startRequest(std::shared_ptr<CompositionRequest> request);
  void cancelAllPendingRequests();
  // Finishes `request` as cancelled unless it has started rendering (or was
  // never accepted, or is finished already); whether it did.
  bool cancelRequest(const CompositionRequest& request);

 protected:
  Compositor();
  // Renders one request on the worker and finishes it. A request left
  // unfinished is failed for it; an exception fails it too.
  virtual void process(CompositionRequest& request) = 0;
  // Whether requests accepted after the one being rendered wait for it
  // (the worker is behind); any thread.
  bool requestsWaiting() const;

 private:
  void run(const std::shared_ptr<CompositionRequest>& request);

  mutable std::mutex lock_;
  std::unordered_map<const CompositionRequest*, std::shared_ptr<CompositionRequest>> pending_;
  std::unique_ptr<compositor_detail::SerialWorker> worker_;
};

}  // namespace tremvalo
