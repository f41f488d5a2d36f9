#pragma once
// What the curve editors ask of the preview engine: histograms of the
// current item's picture at a timeline frame. The session's VideoEngine
// offers it when it implements this interface (the preview engine does);
// an engine that does not gives none, as an engine without an item does.
// Main thread; the results arrive on it.
#include <cstdint>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "engine/compositing/kernels/FrameHistograms.h"
#include "session/ports/VideoEngine.h"

namespace tremvalo {

class FrameHistogramSource {
 public:
  virtual ~FrameHistogramSource() = default;
  // `frame` none: the player's current time. None without an item or a
  // picture there.
  virtual QCoro::Task<std::optional<HistogramYRGB>> histogramYRGB(std::optional<int64_t> frame, int count) = 0;
  virtual QCoro::Task<std::optional<std::vector<float>>> hueHistogram(std::optional<int64_t> frame, int count) = 0;

  // The engine's source, or null.
  static FrameHistogramSource* of(VideoEngine* engine) { return dynamic_cast<FrameHistogramSource*>(engine); }
};

}  // namespace tremvalo
