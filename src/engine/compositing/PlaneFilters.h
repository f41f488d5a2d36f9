#pragma once
// The linear filters of a layer (the gaussian blur, the luma sharpening, the
// motion blur; clarity and glow, PlaneDetail.h) run straight over an opaque
// picture's Y, Cb and Cr planes, not through working pixels. An opaque
// layer's working RGB is an affine function of its levels, so a filter of
// the working values is the same filter of the levels: the gaussian blurs
// each plane (chroma at its own resolution, its sigma halved with the
// chroma's size), and so does the motion blur (its length halved,
// PlaneMotion.h); the sharpening, which adds one value to R, G and B,
// changes only the luma (BT.709 pictures, whose luma is the working luma it
// sharpens by).
//
// It differs from the working pixels' road only where that road clamps a
// colour past the RGB cube, in how chroma is resampled around the filter
// and in rounding.
//
// Threading: made once a frame, immutable after; run() draws its passes on
// the row pool, from the calling thread's kept planes.
#include <optional>
#include <span>
#include <vector>

#include "core/platform/media/Compositor.h"
#include "core/platform/media/FrameReader.h"
#include "engine/compositing/kernels/EffectCatalog.h"

namespace tremvalo {

class PlaneFilters {
 public:
  // Whether `effect` is one of the filters the planes hold.
  static bool holds(const ResolvedEffect& effect);
  // The filters of `effects` (resolved, in order) over planes of
  // `layout`, or none where one is not held (holds()), or the layout has
  // alpha, is 4:2:2 or deeper than 10 bits, or (for the sharpening,
  // clarity and glow) is not BT.709; clarity only without dehaze, glow
  // only where its radius is 4 or more at the layer's size and 2 or more
  // at the picture's.
  static std::optional<PlaneFilters> make(std::span<const ResolvedEffect> effects, const YuvLayout& layout);
  // The filters over the pixels of `extent` (inside the picture; its edges
  // repeat outwards), read from `in` (planes of `out`'s layout and size,
  // `out`'s own or another frame's) and written into `out`, which outside
  // the extent gets `in`'s samples.
  void run(const VideoFrame& in, EncoderPicture& out, const PixelRect& extent) const;

  // One filter (public for the loops in PlaneFilters.cpp).
  struct Filter {
    enum class Kind { gaussian, sharpen, motion, clarity, glow } kind;
    double sigma = 0;   // the blur's, in luma pixels (the motion blur's radius; clarity's follows the extent)
    double amount = 0;  // the sharpening's, clarity's, glow's intensity
    double angle = 0;   // the motion blur's, in radians
    double threshold = 0, warmth = 0;  // glow's
  };

 private:
  PlaneFilters() = default;
  std::vector<Filter> filters_;
};

}  // namespace tremvalo
