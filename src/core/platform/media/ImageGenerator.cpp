#include "core/platform/media/ImageGenerator.h"

#include <algorithm>
#include <cmath>

#include "core/platform/base/Checked.h"
#include "core/platform/media/ComposeSupport.h"
#include "core/platform/media/FramePump.h"

namespace tremvalo {
namespace {

Unexpected<ImageGenerationError> fail(ImageGenerationError::Code code, std::string message) {
  return unexpected(ImageGenerationError{code, std::move(message)});
}

// The composed size brought within the maximum, aspect kept; never larger.
std::pair<int, int> limitedSize(int w, int h, SizeF maximum) {
  double scale = 1.0;
  if (maximum.width > 0) scale = std::min(scale, maximum.width / w);
  if (maximum.height > 0) scale = std::min(scale, maximum.height / h);
  return {std::max(1, checked::roundClamped<int>(w * scale, 1)),
          std::max(1, checked::roundClamped<int>(h * scale, 1))};
}

}  // namespace

ImageGenerator::ImageGenerator(std::shared_ptr<const Composition> composition)
    : composition_(std::move(composition)), scaler_(std::make_unique<compose::PictureScaler>()) {}

ImageGenerator::~ImageGenerator() = default;

void ImageGenerator::setVideoComposition(std::shared_ptr<const VideoComposition> videoComposition) {
  std::lock_guard<std::mutex> g(pumpMutex_);
  videoComposition_ = std::move(videoComposition);
  pump_.reset();
}

void ImageGenerator::cancelAllRequests() {
  std::lock_guard<std::mutex> g(pumpMutex_);
  if (pump_) pump_->compositor().cancelAllPendingRequests();
}

Expected<GeneratedImage, ImageGenerationError> ImageGenerator::copyImage(const MediaTime& time) {
  if (!composition_ || composition_->tracksOf(TrackKind::video).empty())
    return fail(ImageGenerationError::Code::noVideo, "the composition has no video");

  std::shared_ptr<CompositionRequest> request;
  {
    std::lock_guard<std::mutex> g(pumpMutex_);
    if (!pump_) {
      auto vc = videoComposition_;
      if (!vc) vc = std::make_shared<VideoComposition>(VideoComposition::withPropertiesOf(*composition_));
      pump_ = std::make_unique<compose::FramePump>(composition_, std::move(vc));
      pump_->setFailOnUnreadableFrames(failUnreadable_);
    }
    if (!pump_->videoComposition().instructionAt(time))
      return fail(ImageGenerationError::Code::noInstruction,
                  "nothing to draw at " + time.description());
    auto started = pump_->request(time, seekMode_);
    if (!started) return fail(ImageGenerationError::Code::readFailed, started.error().message);
    request = std::move(*started);
  }

  const CompositorOutcome outcome = request->wait();
  switch (outcome.status) {
    case CompositorOutcome::Status::cancelled:
      return fail(ImageGenerationError::Code::cancelled, "frame request cancelled");
    case CompositorOutcome::Status::failed:
      return fail(ImageGenerationError::Code::compositorFailed, outcome.error.message);
    case CompositorOutcome::Status::composed: break;
  }

  const VideoFrame& composed = *outcome.frame;
  const auto [w, h] = limitedSize(composed.width, composed.height, maximumSize_);
  if (composed.format == format_ && composed.width == w && composed.height == h)
    return GeneratedImage{composed, time};
  PixelBuffer out(w, h, format_);
  out.color = composed.color;
  if (!scaler_->draw(composed, out.data(), out.stride(), format_, w, h))
    return fail(ImageGenerationError::Code::compositorFailed, "cannot scale the composed frame");
  return GeneratedImage{out.frame(composed.time, composed.duration), time};
}

}  // namespace tremvalo
