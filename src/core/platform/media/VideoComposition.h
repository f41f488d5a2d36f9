#pragma once
// How the picture of a composition is drawn: the output frame duration and
// size, the compositor that draws each frame, and the instructions that
// tell it, segment by segment of composition time, which source tracks to
// draw from.
//
// Instructions are an interface: the engine reads only the members below,
// and a compositor reads the concrete type it was written for (the
// editor's own instruction carries its layer plans). BasicVideoComposition-
// Instruction is the engine's own: a time range and layer instructions,
// the first layer on top.
//
// Threading: a VideoComposition and its instructions are immutable once
// made. Share them (std::shared_ptr<const …>) with players, exporters and
// compositors; compositors read instructions on their own worker threads.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/platform/media/AffineTransform.h"
#include "core/platform/media/ColorTags.h"
#include "core/platform/media/MediaTime.h"

namespace tremvalo {

class Composition;
class Compositor;

class VideoCompositionInstruction {
 public:
  virtual ~VideoCompositionInstruction() = default;
  // The segment of composition time this instruction covers.
  virtual MediaTimeRange timeRange() const = 0;
  // The composition tracks whose frames a request for this instruction
  // carries, in the order the compositor wants them.
  virtual std::vector<int32_t> requiredSourceTrackIds() const = 0;
  // A track whose frames are shown unchanged, without calling the
  // compositor; 0 for none.
  virtual int32_t passthroughTrackId() const { return 0; }
  virtual bool enablePostProcessing() const { return true; }
  // False would allow a player to reuse one rendered frame for the whole
  // segment; the engine renders every frame either way.
  virtual bool containsTweening() const { return true; }
};

struct VideoCompositionLayerInstruction {
  int32_t trackId = 0;
  bool operator==(const VideoCompositionLayerInstruction&) const = default;
};

class BasicVideoCompositionInstruction final : public VideoCompositionInstruction {
 public:
  BasicVideoCompositionInstruction(MediaTimeRange timeRange,
                                   std::vector<VideoCompositionLayerInstruction> layers)
      : timeRange_(timeRange), layers_(std::move(layers)) {}

  MediaTimeRange timeRange() const override { return timeRange_; }
  // The layers' tracks, top first.
  std::vector<int32_t> requiredSourceTrackIds() const override;
  const std::vector<VideoCompositionLayerInstruction>& layerInstructions() const { return layers_; }

 private:
  MediaTimeRange timeRange_;
  std::vector<VideoCompositionLayerInstruction> layers_;
};

// Makes a compositor for a player, an exporter or an image generator; each
// of them makes its own instance (and so gets its own worker).
using CompositorFactory = std::function<std::shared_ptr<Compositor>()>;

enum class HdrDisplayMetadataPolicy { propagate, generate };

struct VideoCompositionConfiguration {
  // Empty: the engine's own FirstLayerCompositor.
  CompositorFactory customVideoCompositor;
  MediaTime frameDuration = MediaTime::zero();
  // A track whose frame times set the output times; 0 for none.
  int32_t sourceTrackIdForFrameTiming = 0;
  SizeF renderSize;
  double renderScale = 1.0;
  std::vector<std::shared_ptr<const VideoCompositionInstruction>> instructions;
  std::vector<int32_t> sourceSampleDataTrackIds;
  // Output colour; none leaves it to the frames (ITU-R 709 when they say
  // nothing).
  std::optional<ColorPrimaries> colorPrimaries;
  std::optional<TransferCharacteristic> colorTransferFunction;
  std::optional<MatrixCoefficients> colorYCbCrMatrix;
  HdrDisplayMetadataPolicy perFrameHdrDisplayMetadataPolicy = HdrDisplayMetadataPolicy::propagate;
};

class VideoComposition {
 public:
  explicit VideoComposition(VideoCompositionConfiguration configuration);

  // One instruction over the whole composition with every video track as
  // a layer (the first track on top), the natural size (as stored) and
  // frame rate (30 fps when it has none) of the first source on a video
  // track, and the engine's compositor.
  static VideoComposition withPropertiesOf(const Composition& composition);

  const CompositorFactory& customVideoCompositor() const { return config_.customVideoCompositor; }
  const MediaTime& frameDuration() const { return config_.frameDuration; }
  int32_t sourceTrackIdForFrameTiming() const { return config_.sourceTrackIdForFrameTiming; }
  SizeF renderSize() const { return config_.renderSize; }
  double renderScale() const { return config_.renderScale; }
  const std::vector<std::shared_ptr<const VideoCompositionInstruction>>& instructions() const {
    return config_.instructions;
  }
  const std::vector<int32_t>& sourceSampleDataTrackIds() const {
    return config_.sourceSampleDataTrackIds;
  }
  const std::optional<ColorPrimaries>& colorPrimaries() const { return config_.colorPrimaries; }
  const std::optional<TransferCharacteristic>& colorTransferFunction() const {
    return config_.colorTransferFunction;
  }
  const std::optional<MatrixCoefficients>& colorYCbCrMatrix() const {
    return config_.colorYCbCrMatrix;
  }
  HdrDisplayMetadataPolicy perFrameHdrDisplayMetadataPolicy() const {
    return config_.perFrameHdrDisplayMetadataPolicy;
  }

  // The instruction whose range contains t, or null.
  std::shared_ptr<const VideoCompositionInstruction> instructionAt(const MediaTime& t) const;

  // A new compositor: the custom one when set, else FirstLayerCompositor.
  std::shared_ptr<Compositor> makeCompositor() const;

  // An editable copy: compositor, frame duration, frame-timing track,
  // render size and scale, instructions and sample-data tracks are copied;
  // the colour properties and the HDR metadata policy stay at their
  // defaults.
  VideoCompositionConfiguration tremvaloConfiguration() const;

 private:
  VideoCompositionConfiguration config_;
  // Instruction indices by start time, for lookups.
  std::vector<size_t> byStart_;
};

}  // namespace tremvalo
