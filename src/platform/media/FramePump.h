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
// caller); it blocks while it decodes. The sources of one request decode
// at once, each on a thread of its own (one reader per track, used by one
// thread at a time). The compositor renders on its own worker meanwhile.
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

  // Starts the request for time t. A passthrough instruction gives a
  // request already finished with its track's frame. Errors: no
  // instruction at t, a source that cannot be opened.
  // `tolerance` as FrameReader::frameAt takes it, in composition time.
  Expected<std::shared_ptr<CompositionRequest>, MediaError> request(
      const MediaTime& t, SeekMode mode = SeekMode::exact,
      const MediaTime& tolerance = MediaTime::positiveInfinity());

 private:
  struct Source {
    std::unique_ptr<FrameReader> reader;
    AlphaMode alpha = AlphaMode::straight;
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
  static std::optional<VideoFrame> decode(const Wanted& w, SeekMode mode, const MediaTime& tolerance);

  std::shared_ptr<const Composition> composition_;
  std::shared_ptr<const VideoComposition> videoComposition_;
  std::shared_ptr<Compositor> compositor_;
  std::shared_ptr<const RenderContext> context_;
  // By track, file, stream and whether the frames pass through.
  std::map<std::tuple<int32_t, std::string, int, bool>, Source> sources_;
};

}  // namespace tremvalo::compose
