#pragma once
// Layers blended straight into an 8-bit 4:2:0 encoder picture, in its YUV.
#include <cstdint>
#include <vector>

#include "core/platform/media/FrameReader.h"
#include "engine/compositing/WorkingImage.h"

namespace tremvalo {

// Layers blended straight into an 8-bit 4:2:0 encoder picture, level by
// level, where the picture under them is a decoded one in the encoder's own
// layout: as YUV is an affine function of RGB, a source-over blend of the
// colours is the same blend of their levels (but for the clamping of colours
// outside the RGB cube, which YUV does not see). A chroma sample blends with
// the mean alpha of the pixels it covers.
//
// Fixed point, so nothing is rounded to whole levels but the output: a row
// in progress holds levels × 256 (uint16), weights are out of 16384
// (yuvWeight()). Integer arithmetic, so the plain and wide kernels give the
// same bits.

// A picture with alpha made ready to be blended into 8-bit 4:2:0 YUV, once
// for as long as it stays the same: at each pixel its premultiplied luma
// level × 128 and the share of what is under it that it keeps (of 16384);
// at each chroma sample the same for Cb and Cr, from the mean of the
// premultiplied levels and of the alphas of the 2 × 2 pixels it covers.
struct YuvOverlay {
  PixelRect rect;  // canvas pixels, chroma-aligned (x, y, width and height even)
  std::vector<uint16_t> luma, lumaKeep;      // rect.width a row
  std::vector<uint16_t> cb, cr, chromaKeep;  // rect.width / 2 a row
};
// `image` (premultiplied working pixels, its origin ignored) with its pixel
// (0, 0) at canvas (x, y), blended at `opacity`, for an encoder picture of
// `layout` (8 bits, 4:2:0): `rect` is the place of the image's pixels with
// any alpha widened to whole chroma samples (empty: none), transparent
// where the image does not reach. Colour is clamped to 0…1 first, as an
// encoder picture stores it.
void makeYuvOverlay(const WorkingImage& image, int x, int y, float opacity, const YuvLayout& layout, YuvOverlay& out);

// An opacity in 0…1 as a weight of 16384.
int yuvWeight(double opacity);
// Rows of n levels blended from `under` into `out` (they may be the same
// row), both 8-bit levels (L = uint8_t) or both levels × 256 (uint16_t):
//   an overlay row:  out = fg + keep·under;
//   a picture row `src` at `opacity` (yuvWeight()): out = o·src + (1 − o)·under;
//   the same at half size: src pixel i the mean of s0[2i], s0[2i + 1],
//   s1[2i] and s1[2i + 1].
template <class L>
void blendYuvOverlayRow(const L* under, L* out, const uint16_t* fg, const uint16_t* keep, int n);
template <class L>
void blendYuvRow(const L* under, L* out, const uint8_t* src, int opacity, int n);
template <class L>
void blendYuvHalfRow(const L* under, L* out, const uint8_t* s0, const uint8_t* s1, int opacity, int n);
// 8-bit levels to levels × 256, and back to the nearest level.
void widenYuvRow(const uint8_t* in, uint16_t* out, int n);
void narrowYuvRow(const uint16_t* in, uint8_t* out, int n);

}  // namespace tremvalo
