#pragma once
// A pointwise colour grade run straight over a planar source's levels into
// an encoder picture's planes: each chroma sample's block (2 × 2 pixels in
// 4:2:0, a pair in 4:2:2, one pixel in 4:4:4), its luma and that sample
// turned into RGB, graded, and stored as the YUV store stores working
// pixels (each pixel's luma, the block's mean colour's chroma). No
// working picture in between: the tone effects up to the first one that
// mixes channels are one table per channel, each run of affine effects
// after it (contrast, levels, temperature, saturation) one matrix, curves
// or wheels after a mix (with the effects after them that keep each
// channel to itself) one table a channel over the range their input can
// take, a LUT through its tetrahedral lookup, and the rest (vibrance, hue
// curves, highlights and shadows, the vignette) their arithmetic on rows
// of a few hundred pixels, eight at a time.
//
// The grade is the effects' own arithmetic but for the tables' steps, hue
// curves' (one quotient a pixel, their changes read at the nearest of a
// few thousand hues: within a level of their own) and the chroma: the
// block's own sample rather than the float road's upsampled one, so a
// graded layer keeps its chroma where an ungraded one copied from the
// planes keeps it.
//
// Threading: made once a frame, immutable after; run() draws its bands on
// the row pool.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/platform/media/Compositor.h"
#include "core/platform/media/FrameReader.h"
#include "engine/compositing/kernels/EffectCatalog.h"
#include "engine/compositing/kernels/LUTTetraKernel.h"

namespace tremvalo {

class LevelGrade {
 public:
  // The grade of `effects` (resolved, in order) over a source `width`
  // pixels wide framed by `extent` (the vignette's frame, in source
  // pixels), or none where an effect is one the pass does not hold
  // (grain, a second vignette).
  static std::optional<LevelGrade> make(std::span<const ResolvedEffect> effects, const PixelRect& extent,
                                        int width);
  // Whether the pass reads a source of layout `source` into a picture of
  // layout `out`: opaque, 8 to 10 bits, both 4:2:0, both 4:2:2 or both
  // 4:4:4 (a source a viewer reads reduced with its chroma kept).
  static bool takes(const YuvLayout& source, const YuvLayout& out);
  // The whole of `source` (takes() holds, its width even where chroma is
  // halved across and its height where it is halved down, the picture's
  // size)
  // graded into `out`, `source.width` the width make() was given.
  // Row-parallel.
  void run(const VideoFrame& source, EncoderPicture& out) const;

  // One step of the grade after the table (public for the kernels in
  // LevelGrade.cpp).
  struct Step {
    enum class Kind { matrix, highlightsShadows, vignette, mapped, lattice, tones, vibrance, hueCurves };
    explicit Step(Kind k) : kind(k) {}
    Kind kind;
    // matrix: c' = m[c][0]·r + m[c][1]·g + m[c][2]·b + m[c][3];
    // highlights / shadows in a, b; the vignette's amount in a; vibrance's
    // in a; hue curves: the curves' hue shift, saturation and lightness
    // change at the middles of kHueSteps equal spans of hue, one word each
    // in `hueWords` (11, 11 and 10 bits, the middle code 0), `unit` the
    // value of a code of each (0 for a curve that changes nothing);
    // mapped: the prepared effect's own map of straight pixels (an
    // exposure after a channel mix), which depends on no place; lattice:
    // c' = c + (L(c) − c) · a, L the tetrahedral lookup in `packed` over
    // `span`; tones: each channel c through its table in `tones`
    // (kTableSize values from span.lo[c], span.scale[c] a unit).
    float m[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    float a = 0, b = 0;
    std::shared_ptr<const PreparedEffect> map;
    std::shared_ptr<const LUTTetraKernel::Packed> packed;
    LUTTetraKernel::Span span;
    std::vector<float> tones;
    std::vector<uint32_t> hueWords;
    float unit[3] = {0, 0, 0};
  };
  // The vignette's frame, worked out once.
  struct Vignette {
    std::vector<float> across;  // each column's term
    double cy = 0, ay = 1, power = 2;
    float innerRaised = 0, inner = 0, width = 1;
    float down(int y) const;
  };

 private:
  LevelGrade() = default;

  // Per channel, the values at kTableSteps + 1 steps over 0 … 1; empty
  // when no effect leads with a tone.
  std::vector<float> table_;
  std::vector<Step> steps_;
  std::optional<Vignette> vignette_;
};

}  // namespace tremvalo
