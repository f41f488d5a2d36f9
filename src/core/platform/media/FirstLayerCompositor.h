#pragma once
// The engine's own compositor, used when a video composition names none:
// it shows the instruction's first layer that has a frame, fitted (aspect
// kept, centred) into the render size over black, with that frame's colour
// tags, or ITU-R 709 when it has none or no layer has a frame.
//
// Threading: as every Compositor (see Compositor.h); its scaler lives on
// the worker.
#include "core/platform/media/ComposeSupport.h"
#include "core/platform/media/Compositor.h"

namespace tremvalo {

class FirstLayerCompositor final : public Compositor {
 public:
  FirstLayerCompositor() = default;
  ~FirstLayerCompositor() override = default;

 protected:
  void process(CompositionRequest& request) override;

 private:
  compose::PictureScaler scaler_;
};

}  // namespace tremvalo
