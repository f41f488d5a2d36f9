#pragma once
// A look-ahead true-peak limiter. Its detector is the true peak of every
// frame (TruePeak.h: the sample and the 4× oversampled points before it,
// over all channels), so the output holds the ceiling between samples too
// and still does after a decoder rebuilds the waveform. For every frame it
// takes the largest true peak from K frames back to L frames ahead, lowers
// the gain at once to what keeps that window under the ceiling, recovers
// exponentially when the window's peak falls, and smooths the result with
// a moving mean of M gains, so the gain ramps into a peak over M frames
// instead of stepping (a step would itself overshoot between samples):
//
//   W[i] = max P[max(i − K, 0) .. min(i + L, n − 1)]
//   T[i] = ceiling ÷ W[i] if W[i] > ceiling, else 1
//   g[i] = T[i] if T[i] < g[i−1], else T[i] + release × (g[i−1] − T[i])
//   G[i] = mean of g[i − M + 1 .. i]
//   out[i] = G[i] × in[i]
//
// with M = ⌊L/2⌋ + 1, K = min(TruePeak::kHalf, ⌊L/2⌋), and g run from
// frame −(M − 1) (where P is 0) so that a loud start is ramped into like
// any other peak. Every g in G[i]'s mean saw frame i in its window, so
// G[i] × P[i] never exceeds the ceiling; and the gain is flat across the
// interpolator's reach around a lone peak, so the oversampled output keeps
// it as well, beyond float rounding.
//
// Two forms with one rule: limit() on whole planar channels, and the
// streaming record (process blocks, then flush), whose output frame i is
// input frame i × G[i], neither delayed nor shortened once flushed.
//
// Plain values; no shared state.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/audio/TruePeak.h"

namespace tremvalo {

class PeakLimiter {
 public:
  PeakLimiter(int channels, float ceilingLinear, int64_t lookahead, float releaseCoef);

  int channels() const { return channels_; }
  // Frames given but not yet written: at most lookahead + TruePeak::kDelay
  // (TruePeak::kTaps while the detector reads the start).
  int64_t held() const { return fed_ - emitted_; }
  // Limits `frames` interleaved frames; writes the frames now ready to
  // `out` (room for `frames` frames) and returns how many.
  int64_t process(const float* in, int64_t frames, float* out);
  // Writes every frame still held to `out` (room for held() frames) and
  // returns how many.
  int64_t flush(float* out);

  // In place on planar channels of equal length; untouched when they are
  // empty, unequal, or already under the ceiling.
  static void limit(std::vector<std::vector<float>>& channels, double ceilingDB, double sampleRate,
                    double lookaheadSeconds, double releaseSeconds);
  // G for the true peaks P of n frames.
  static std::vector<float> gainEnvelope(const std::vector<float>& truePeaks, float ceilingLinear,
                                         int64_t lookahead, float releaseCoef);

 private:
  // P in, G out, frame by frame.
  class GainStage {
   public:
    GainStage(float ceilingLinear, int64_t lookahead, float releaseCoef);
    int64_t lookahead() const { return lookahead_; }
    // Takes the next frame's P; sets `g` to G of the frame L before it
    // and returns true, or false while fewer than L + 1 frames are known.
    bool push(float p, float& g);
    // After the last P: G of the next frame still owed; false when all are out.
    bool drain(float& g);

   private:
    // g of the next frame due (its window ahead as far as it is known);
    // the frame's index.
    int64_t advance();
    float ceiling_;
    int64_t lookahead_, hold_, smoothing_;
    float release_;
    int64_t known_ = 0;
    int64_t gained_;  // the next frame whose g is due, from −(M − 1)
    float gain_ = 1;
    struct Candidate {
      int64_t k;
      float p;
    };
    std::vector<Candidate> deque_;  // decreasing peaks, head to tail
    size_t head_ = 0;
    std::vector<float> recent_;  // the last M gains, a ring
    size_t recentSlot_ = 0;      // where the next goes
    double recentSum_;
    double inverseSmoothing_;
  };

  void emitFrame(float g, float* out);
  void take(const std::vector<float>& peaks, float* out, int64_t& written);

  int channels_;
  GainStage stage_;
  TruePeak::Detector detector_;
  int64_t ring_;
  std::vector<float> delay_;  // channels × ring_: frame i at slot i mod ring_
  int64_t fed_ = 0;
  int64_t emitted_ = 0;
  int64_t writeSlot_ = 0, readSlot_ = 0;  // fed_ and emitted_ mod ring_
  std::vector<float> peaks_;  // scratch
};

}  // namespace tremvalo
