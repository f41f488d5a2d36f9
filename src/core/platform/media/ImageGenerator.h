#pragma once
// ImageGenerator: single frames of a composition, drawn by the same
// compositor the video composition names for playback and export, one
// frame at a time. The generator keeps its compositor and its source
// readers between calls, so frames asked for in increasing time decode
// forward instead of seeking.
//
// Threading contract
//   - copyImage() blocks while it decodes and the compositor renders; call
//     it from a worker, one call at a time per generator.
//   - cancelAllRequests() may be called from any thread: a copyImage()
//     waiting on the compositor returns cancelled.
//   - Returned frames are immutable values any thread may keep.
#include <memory>
#include <mutex>
#include <string>

#include "core/platform/base/Expected.h"
#include "core/platform/media/Composition.h"
#include "core/platform/media/Compositor.h"
#include "core/platform/media/FrameReader.h"
#include "core/platform/media/MediaTime.h"
#include "core/platform/media/VideoComposition.h"

namespace tremvalo {

namespace compose {
class FramePump;
class PictureScaler;
}  // namespace compose

struct ImageGenerationError {
  enum class Code { noVideo, noInstruction, readFailed, compositorFailed, cancelled };
  Code code = Code::readFailed;
  std::string message;
};

struct GeneratedImage {
  VideoFrame image;
  MediaTime actualTime;
};

class ImageGenerator {
 public:
  explicit ImageGenerator(std::shared_ptr<const Composition> composition);
  ~ImageGenerator();
  ImageGenerator(const ImageGenerator&) = delete;
  ImageGenerator& operator=(const ImageGenerator&) = delete;

  // None: the composition's own properties (withPropertiesOf). Takes
  // effect at the next copyImage().
  void setVideoComposition(std::shared_ptr<const VideoComposition> videoComposition);
  // The largest image returned, aspect kept; zero sides: the render size.
  void setMaximumSize(SizeF size) { maximumSize_ = size; }
  void setOutputPixelFormat(PixelFormat format) { format_ = format; }
  void setSeekMode(SeekMode mode) { seekMode_ = mode; }
  // A source frame that does not decode fails copyImage() (readFailed)
  // instead of being left out of the image. Set before the first image.
  void setFailOnUnreadableFrames(bool fail) { failUnreadable_ = fail; }

  Expected<GeneratedImage, ImageGenerationError> copyImage(const MediaTime& time);
  void cancelAllRequests();

 private:
  std::shared_ptr<const Composition> composition_;
  std::shared_ptr<const VideoComposition> videoComposition_;
  SizeF maximumSize_;
  PixelFormat format_ = PixelFormat::rgba8;
  SeekMode seekMode_ = SeekMode::exact;
  bool failUnreadable_ = false;
  std::unique_ptr<compose::FramePump> pump_;
  std::unique_ptr<compose::PictureScaler> scaler_;
  std::mutex pumpMutex_;  // guards pump_ against cancelAllRequests()
};

}  // namespace tremvalo
