#pragma once
// A wide gaussian blur of four-channel rows made at half the picture's
// size: its result is smooth enough that the lost detail does not show,
// at about a quarter of the work.
#include "engine/compositing/GaussianBlur.h"

namespace tremvalo {

// Whether blurSmoothlyStreamed() blurs at half size for this sigma (else it
// is gaussianBlurStreamed() itself).
bool blursAtHalfSize(double sigma);

// On unless turned off: off, every blur is made at whole size (the
// reference the half-size blurs are held to).
void setHalfSizeBlursEnabled(bool on);

// gaussianBlurStreamed()'s contract and near its result: from
// blursAtHalfSize() on, on pictures at least 16 pixels each way, each
// 2 × 2 block's mean is blurred by the sigma that, with the block's and
// the upsampling's own spread, makes `sigma`, and every row is then drawn
// back bilinearly from the two nearest blurred rows. Loads run first, all
// of them, then stores.
void blurSmoothlyStreamed(int width, int height, double sigma, const RowLoad& load, const RowStore& store);

}  // namespace tremvalo
