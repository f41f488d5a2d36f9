#pragma once
// Blend modes on premultiplied RGBA floats: the W3C compositing formulas
// behind the platform's blend filters. For a source S (the layer) over a
// backdrop B with straight colours Cs, Cb and alphas as, ab:
//
//   co = cs·(1 − ab) + cb·(1 − as) + as·ab·Bm(Cs, Cb)     (premultiplied)
//   ao = as + ab − as·ab
//
// where Bm is the mode's function. The filter's result is then laid over
// the backdrop (source-over) and, for an opacity below 1, dissolved with
// the backdrop: out = B·(1 − o) + result·o.
//
// Pure functions; any thread.
#include "core/models/BlendMode.h"

namespace tremvalo::blend {

// One pixel of the mode's filter: `src` combined with `backdrop`, both
// premultiplied, into `out` (may alias neither).
void blendPixel(BlendMode mode, const float* src, const float* backdrop, float* out);

// A row of `count` pixels: backdrop[i] becomes the blend of src[i] with it,
// laid over it and dissolved by `opacity` (0…1). `normal` is plain
// source-over with the source's alpha scaled by the opacity.
void blendRow(BlendMode mode, const float* src, float* backdrop, int count, float opacity);

}  // namespace tremvalo::blend
