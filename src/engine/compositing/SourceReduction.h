#pragma once
// Decoded planar pictures read at about the size they are drawn at: a
// 2160p movie on a 1080p viewer canvas is averaged 2 × 2 in its own planes
// before anything converts it, so the conversion, a blur and the sampling
// touch a quarter of the samples; a 1080p inset drawn at 40 % of an export
// is graded and sampled from a quarter of its samples
// (FrameRenderer::setSourceReading()).
//
// Each k × k block of samples of every plane becomes one sample (the mean,
// rounded, in integers at the plane's depth), so the layout stays the
// decoder's and centre-sited chroma stays centred on its luma: reduced
// pixel i covers source pixels k·i … k·i + k − 1, and drawing it through
// scale(k) and then the source's own transform puts it where they were.
//
// A picture covering the viewer's canvas exactly is then fitted to it:
// resampled bilinearly in its own planes (after its block means where it is
// drawn at half its size or less), so that the compose takes its planes as
// those of a picture at the canvas size. Each plane is resampled at its own
// sample centres, which keeps centre-sited chroma centred; left-sited
// chroma moves by (1/s − 1) / 4 of a chroma sample at scale s (under a
// fiftieth of a sample fitting 960 to 898).
#include <cstdint>
#include <memory>
#include <vector>

#include "core/platform/media/FrameReader.h"

namespace tremvalo {

// The factor (1, 2, 4 or 8) a planar picture of this layout and size may be
// reduced by when it is drawn with `scaleX` and `scaleY` canvas pixels per
// picture pixel along its own axes: the largest power of two k with
// k · scale ≤ 1 on both axes whose blocks tile every plane exactly. 1 for
// pictures with alpha, whose colour a mean would mix with their coverage.
int reductionFactor(const YuvLayout& layout, int width, int height, double scaleX, double scaleY);

// A reduced or fitted copy of a decoded picture, its planes kept from
// frame to frame so a warm frame allocates nothing.
class ReducedPicture {
 public:
  // `source` (planar, a factor reductionFactor() allows) reduced by `k`,
  // row-parallel. The frame keeps its planes alive as a decoded one does
  // (its planes are written again only once no copy of the frame is left);
  // its owner stays the same while it holds the same source picture, so a
  // picture that comes back unchanged is not reduced again and reads as
  // the same picture to whoever keeps converted copies of one.
  // With `fullChroma` (an 8-bit 4:2:0 source, k at least 2), its chroma
  // planes are reduced by k / 2 only (taken as they are for k 2): a 4:4:4
  // picture, whose chroma a turned picture is sampled from as its luma is,
  // with no chroma to upsample first (LevelSampler).
  const VideoFrame& reduce(const VideoFrame& source, int k, bool fullChroma = false);
  // The last frame reduce() gave.
  const VideoFrame& frame() const { return frame_; }
  // Whether reduce(source, k, fullChroma) would give the frame it holds as it is.
  bool holds(const VideoFrame& source, int k, bool fullChroma = false) const;
  // `source` (planar, 8-bit or deeper, without alpha) resampled to w × h
  // (whole chroma samples of its layout), every plane bilinearly at its own
  // sample positions: what a picture covering a canvas of that size shows
  // of it, as levels of its own layout. Kept and owned as reduce() keeps it.
  // With `k` (a factor reduce() takes), what is resampled is the source's
  // block means, the same samples as fit(reduce(source, k), w, h) to the
  // bit, made row by row as the bands read them: no reduced picture is
  // written and read back, and none is kept.
  //
  // Threading: reduce() and fit() draw their three planes in one job of
  // the row pool (bands of chroma rows with their luma rows) and return
  // once it is done; one ReducedPicture is used by one thread at a time.
  const VideoFrame& fit(const VideoFrame& source, int w, int h, int k = 1);
  // Whether fit(source, w, h, k) would give the frame it holds as it is.
  bool holdsFitted(const VideoFrame& source, int w, int h, int k = 1) const;

 private:
  // Planes for a w × h picture of `layout`, the frame's fields (from
  // `source`) and planes set, the samples still to write; its owner new.
  VideoFrame& begin(const VideoFrame& source, int w, int h, const YuvLayout& layout);
  // Written: what it was made from.
  void end(const VideoFrame& source, int k, bool fitted, bool fullChroma);
  // Whether the frame held was made from `source` by k and fitted or not.
  bool holdsMade(const VideoFrame& source, int k, bool fitted) const;

  std::shared_ptr<std::vector<uint8_t>> store_;
  VideoFrame frame_;
  // What frame_ was made from.
  std::weak_ptr<const void> sourceOwner_;
  const uint8_t* sourcePlane_ = nullptr;
  int k_ = 0;
  bool fitted_ = false;
  bool fullChroma_ = false;
};

}  // namespace tremvalo
