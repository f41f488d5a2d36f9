#pragma once
// Drives a compositor for a composition: for a composition time it finds
// the instruction, decodes the source frames of the instruction's tracks
// (one reader per track and source, read forward) and hands the request
// to the compositor. Shared by the exporter and the image generator so
// both draw exactly what the compositor draws. Private to
// src/platform/media.
//
// Frames of assets marked premultipliedAlpha are marked
// AlphaMode::premultiplied; all others stay straight. Passthrough
// frames are read in the compositor's output format, as they become the
// output.
//
// Threading: one thread at a time (the exporter's pump, the generator's
// caller); it blocks while it waits for its frames. Every source decodes
// on a thread of its own (its reader is used by that thread only), so the
// sources of one request decode at once. With a read-ahead set, the
// frames of the next requests in time order are queued on those threads
// as soon as a request is started, so a driver stepping through time
// finds them decoded, no reader waits on another, and decoding runs while
// the compositor renders on its own worker. A request for any other time
// drops what was read ahead (frames already decoding are let go).
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "platform/base/Expected.h"
#include "platform/media/Composition.h"
#include "platform/media/Compositor.h"
#include "platform/media/FrameReader.h"
#include "platform/media/MediaError.h"
#include "platform/media/VideoComposition.h"

namespace tremvalo::compose {

class FramePump {
 public:
  FramePump(std::shared_ptr<const Composition> composition,
            std::shared_ptr<const VideoComposition> videoComposition);
  ~FramePump();

  const VideoComposition& videoComposition() const { return *videoComposition_; }
  const std::shared_ptr<const RenderContext>& renderContext() const { return context_; }
  Compositor& compositor() { return *compositor_; }
  // Asks the compositor for encoder pictures of this layout in the
  // requests started from now on (RenderContext::encoderLayout); false,
  // and nothing changed, when it does not write them.
  bool useEncoderLayout(const YuvLayout& layout);
  // After each request for time t, queues the decoding of the frames of
  // t + step, t + 2·step … t + frames·step (within the composition), to be
  // taken by the requests for those times. Zero frames: none (the default,
  // for drivers that jump about).
  void setReadAhead(const MediaTime& step, int frames);

  // Starts the request for time t. A passthrough instruction gives a
  // request already finished with its track's frame. Errors: no
  // instruction at t, a source that cannot be opened.
  // `tolerance` as FrameReader::frameAt takes it, in composition time.
  Expected<std::shared_ptr<CompositionRequest>, MediaError> request(
      const MediaTime& t, SeekMode mode = SeekMode::exact,
      const MediaTime& tolerance = MediaTime::positiveInfinity());

 private:
  class Decoder;
  struct Source {
    std::unique_ptr<FrameReader> reader;
    AlphaMode alpha = AlphaMode::straight;
    // Runs every decode of `reader`, in order; stopped before the reader goes.
    std::unique_ptr<Decoder> decoder;
    Source();
    Source(Source&&) noexcept;
    ~Source();
  };
  // A track's frame to decode: its reader and the time in its source.
  struct Wanted {
    int32_t trackId = 0;
    Source* source = nullptr;
    MediaTime sourceTime;
    double rate = 1;  // of the segment: a scaled edit stretches the tolerance
  };

  // The reader for the track's segment at t (opened on first use); none
  // when nothing of the track shows at t.
  Expected<std::optional<Wanted>, MediaError> wanted(int32_t trackId, const MediaTime& t, bool passthrough);
  // The tracks whose frames a request at t needs, found or opened.
  Expected<std::vector<Wanted>, MediaError> wantedAt(const VideoCompositionInstruction& instruction,
                                                     const MediaTime& t);
  void readAheadFrom(const MediaTime& t);

  std::shared_ptr<const Composition> composition_;
  std::shared_ptr<const VideoComposition> videoComposition_;
  std::shared_ptr<Compositor> compositor_;
  std::shared_ptr<const RenderContext> context_;
  // By track, file, stream and whether the frames pass through.
  std::map<std::tuple<int32_t, std::string, int, bool>, Source> sources_;
  MediaTime readAheadStep_ = MediaTime::invalid();
  int readAheadFrames_ = 0;
  // The last time whose frames are queued ahead; invalid when none are.
  MediaTime queuedUntil_ = MediaTime::invalid();
  MediaTime lastRequested_ = MediaTime::invalid();
};

}  // namespace tremvalo::compose
