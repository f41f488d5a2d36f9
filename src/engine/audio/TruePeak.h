#pragma once
// True peaks as BS.1770-4 measures them: every channel oversampled four
// times, and a frame's true peak the largest magnitude, over all
// channels, of its own sample and of the three points interpolated
// between the frame before and it:
//
//   P[k] = max over c of max(|x_c[k]|, |x̂_c(k − 1 + p/4)| for p = 1, 2, 3)
//   x̂(t) = Σ_j h_p[j] · x[k − kHalf + j],  j = 0 … 2·kHalf − 1
//
// Samples before the first frame count as silence, except that the first
// kHalf frames keep the larger of that reading and the one with the
// signal continued backwards as its mirror image, as ffmpeg's resampler
// continues it (so a file that starts loud reads under a ceiling by both).
//
// h_p is a Kaiser-windowed sinc (β 8, 2·kHalf = 32 taps per phase, each
// phase scaled to unit gain at DC): longer than the standard's 12-tap
// phases, so hard edges and content near Nyquist read as ffmpeg's
// resampler reads them, within a few hundredths of a dB of an ideal
// interpolator. Samples after the last frame count as silence.
//
// The detector streams: frame k's peak is known once frame k + kDelay has
// been fed, and none before kTaps frames have been; finish() gives the
// rest. The way a signal is cut into feed() calls changes no value. Plain
// values; no shared state.
#include <cstdint>
#include <vector>

namespace tremvalo::TruePeak {

inline constexpr int kHalf = 16;
inline constexpr int kTaps = 2 * kHalf;      // per phase
inline constexpr int64_t kDelay = kHalf - 1;  // frames a peak lags its input

class Detector {
 public:
  explicit Detector(int channels);
  int channels() const { return channels_; }
  // Appends to `peaks` the true peak of every frame now known, in order.
  void feed(const float* interleaved, int64_t frames, std::vector<float>& peaks);
  // Appends the peaks of the frames still held, as if silence followed.
  void finish(std::vector<float>& peaks);

 private:
  void settleStart(std::vector<float>& peaks);

  int channels_;
  int64_t fed_ = 0;
  std::vector<std::vector<float>> history_;  // per channel: kTaps − 1 samples, then a block
  std::vector<std::vector<float>> first_;    // per channel: the first kTaps samples
  std::vector<float> early_;                 // peaks held until the start is read both ways
  bool started_ = false;
  std::vector<float> block_;                 // the block's peaks
  std::vector<float> scratch_;
};

// The true peak of every frame of planar channels of equal length.
std::vector<float> framePeaks(const std::vector<std::vector<float>>& channels);

// 20·log10 of a magnitude; −∞ for silence.
double decibels(float linear);

}  // namespace tremvalo::TruePeak
