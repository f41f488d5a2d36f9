// The clip's effect stack on a layer picture, through the effect catalogue.
#include "engine/compositing/FrameRenderer.h"
#include "engine/compositing/kernels/EffectCatalog.h"

namespace tremvalo {

void FrameRenderer::applyEffects(WorkingImage& picture, const Clip& clip, int64_t offset) {
  if (!clip.effects || clip.effects->empty() || picture.isEmpty()) return;
  // Enabled effects in list order, unknown types passed over, linear light
  // around the effects that want it.
  ::tremvalo::applyEffects(picture, *clip.effects, offset);
}

}  // namespace tremvalo
