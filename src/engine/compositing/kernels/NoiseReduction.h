#pragma once
// Noise reduction (BlurFilters::noiseReduction) a band of rows at a time:
// each result row reads only the rows within reach() of it, so a band
// loaded with that many rows either side gives its rows the same bits as
// the whole picture does. The frame renderer draws a decoded layer so,
// each band converted, filtered and stored while it is in the core's
// cache; noiseReduction() draws a working picture with the same bands.
//
// Threading: a NoiseReductionRows is immutable once made; run() may be
// called from several threads at once (its working planes are kept per
// thread).
#include <functional>

#include "engine/compositing/WorkingImage.h"
#include "engine/compositing/kernels/EffectCatalog.h"

namespace tremvalo::BlurFilters {

// Picture rows a … b − 1 into `band` (reset to width × (b − a), its origin
// at row a, by the caller), and the band's result rows y0 … y1 − 1 (band
// row y − a) out.
using BandLoad = std::function<void(WorkingImage& band, int a, int b)>;
using BandStore = std::function<void(WorkingImage& band, int a, int y0, int y1)>;

class NoiseReductionRows {
 public:
  // The filter of noiseReduction(…, noiseLevel, sharpness, pixelScale) over
  // a picture of width × height.
  NoiseReductionRows(double noiseLevel, double sharpness, double pixelScale, int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  // Rows above and below a result row that it depends on: the bilateral
  // filter's radius and the sharpening's blur's.
  int reach() const { return radius_ + sharpReach_; }

  // Result rows y0 … y1 − 1 (y0 a multiple of `unit`): the picture rows
  // within reach() of them read through `load` a few at a time, top down,
  // and the results given to `store` as they are made, a few whole units
  // of rows at a time (the last ending at y1), alpha kept. Each row is
  // worked once.
  void run(int y0, int y1, int unit, const BandLoad& load, const BandStore& store) const;
  // The same in place in `band`, whose row i holds picture row a + i
  // (working pixels, width() wide) and which holds every picture row
  // within reach() of y0 … y1 − 1. Its other rows are left undefined.
  void run(WorkingImage& band, int a, int y0, int y1) const;

 private:
  static constexpr int kMaxRadius = 2;
  static constexpr int kMaxTaps = (2 * kMaxRadius + 1) * (2 * kMaxRadius + 1);
  int width_ = 0, height_ = 0;
  int radius_ = 1;
  int taps_ = 0;
  int dy_[kMaxTaps] = {}, dx_[kMaxTaps] = {};
  float weight_[kMaxTaps] = {};
  float colourCoeff_ = 0;
  float sharpness_ = 0;
  // The three box passes standing in for the sharpening's gaussian (their
  // radii); none where it sharpens nothing.
  bool sharpens_ = false;
  int boxRadius_[3] = {};
  int sharpReach_ = 0;
};

// The catalogue's noise reduction at `params` (its amount, the picture's
// pixel scale) over a width × height picture, and over a working picture.
NoiseReductionRows noiseReductionOf(const ResolvedEffectParams& params, int width, int height);
void applyNoiseReduction(WorkingImage& img, const ResolvedEffectParams& params);

// The whole picture through `nr` on the row pool: each thread takes whole
// `unit`s of rows (chroma rows of a planar picture), bands of about
// `bandRows`, each run() with the rows within reach either side.
void noiseReductionBands(const NoiseReductionRows& nr, int bandRows, int unit, const BandLoad& load,
                         const BandStore& store);

// Rows a band takes: enough that the rows loaded for its reach add little,
// few enough that the row pool has a band for each core.
int noiseReductionBandRows(const NoiseReductionRows& nr);

}  // namespace tremvalo::BlurFilters
