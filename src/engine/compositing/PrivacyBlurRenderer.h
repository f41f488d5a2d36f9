#pragma once
// Privacy blur: the regions of a clip that are active at one frame, blurred
// or pixelated in the layer's decoded picture, after its crop and effects
// and before its transform, so a region stays on the clip's own picture
// wherever the clip is placed.
//
// Data flow: the frame renderer hands over the layer picture (in the decoded
// buffer's pixel space, top-left origin) and the clip's regions; each active
// region is located in displayed coordinates (fractions of natSize), mapped
// back through the source's orientation into the buffer, and the picture is
// changed in place under the region's mask only. Pixels outside every mask
// keep their exact values.
//
// Threading: any thread, several at once. The only shared state is the
// cache of shape mask bitmaps, guarded by a lock held for one lookup or one
// store, never while drawing; the per-region work is row-parallel.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/models/BlurRegion.h"
#include "core/platform/media/AffineTransform.h"
#include "engine/compositing/WorkingImage.h"

namespace tremvalo {

class PrivacyBlurRenderer {
 public:
  PrivacyBlurRenderer() = delete;

  // Applies every active region of `regions` at clip-relative `offset` to
  // `image`. natSize: the picture as displayed; preferredTransform: turns
  // the buffer upright at the origin (its inverse locates a displayed
  // rectangle in the buffer). Nothing happens when the image or natSize is
  // empty or no region applies.
  static void apply(WorkingImage& image, const std::vector<BlurRegion>& regions, int64_t offset,
                    SizeF natSize, const AffineTransform& preferredTransform);

  // The buffer pixels inside `extent` that apply() reads or changes for
  // the regions active at `offset`; empty when none applies. apply() on a
  // picture that covers just this area gives the same pixels there as on
  // the whole picture.
  static PixelRect affectedArea(const std::vector<BlurRegion>& regions, int64_t offset, SizeF natSize,
                                const AffineTransform& preferredTransform, const PixelRect& extent);

  // The buffer pixels inside `extent` whose colour apply() and
  // applyPlanes() can change for the regions active at `offset` (their
  // windows: where a region's mask can be above zero); every pixel
  // outside it keeps its value. Inside affectedArea(), without the reach
  // of what the blurs read.
  static PixelRect changedArea(const std::vector<BlurRegion>& regions, int64_t offset, SizeF natSize,
                               const AffineTransform& preferredTransform, const PixelRect& extent);

  // Whether applyPlanes() can do what apply() does for the regions active at
  // `offset`: each of them a gaussian blur (not a pixelation) on a buffer
  // shown upright as it is stored.
  static bool blursPlanes(const std::vector<BlurRegion>& regions, int64_t offset,
                          const AffineTransform& preferredTransform);

  // apply() on an 8-bit 4:2:0 picture in its planes, the result in
  // floats: sources[0] is the buffer's luma at the corner of `area`
  // (chroma-aligned: x, y, width and height even), sources[1] and [2] its
  // chroma samples (area / 2), rows sourceStrides[p] bytes apart. planes[]
  // hold the same samples of `held` (planesHeldArea(), inside area) as
  // floats, rows strides[p] floats apart; they come out blurred. Each
  // plane is blurred at its own resolution, chroma with the sigma halved,
  // and blended into itself under the region's mask, chroma under the mean
  // of the mask over the 2 × 2 pixels a sample covers; reads beyond `area`
  // repeat its edge samples, as apply() does at its image's edges. Only
  // for regions that blursPlanes() allows; levels outside every mask keep
  // their values.
  static void applyPlanes(const uint8_t* const sources[3], const int64_t sourceStrides[3], const PixelRect& area,
                          float* const planes[3], const int64_t strides[3], const PixelRect& held,
                          const std::vector<BlurRegion>& regions, int64_t offset, SizeF natSize,
                          const AffineTransform& preferredTransform);
  // The part of `area` applyPlanes() needs in floats: chroma-aligned, the
  // window of the one active region, or the whole area when several are
  // active (each reads what the ones before it left); empty when none is.
  static PixelRect planesHeldArea(const std::vector<BlurRegion>& regions, int64_t offset, SizeF natSize,
                                  const AffineTransform& preferredTransform, const PixelRect& area);

  // A shape's coverage, 0…1 per pixel, at most 512 pixels on the long side;
  // shared between regions of the same shape, aspect and points.
  struct MaskBitmap {
    int width = 0;
    int height = 0;
    std::vector<float> coverage;  // row-major
  };

  // The bitmap size for a rectangle of width × height pixels: 512 on the
  // long side, at least 16 on the short one.
  static void maskSize(double width, double height, int* bitmapWidth, int* bitmapHeight);
  // "ellipse|512x256|" plus the points, "%.4f,%.4f" joined by ";".
  static std::string maskKey(const BlurRegion& region, int bitmapWidth, int bitmapHeight);
  // The cached bitmap of the region's shape at that size, drawn on a miss;
  // null when it cannot be drawn (the whole rectangle is masked then).
  static std::shared_ptr<const MaskBitmap> maskBitmap(const BlurRegion& region, int bitmapWidth,
                                                      int bitmapHeight);
  // Bitmaps drawn since the process started (a cache miss draws one).
  static int64_t masksDrawn();
};

}  // namespace tremvalo
