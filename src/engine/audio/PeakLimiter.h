#pragma once
// A look-ahead peak limiter. For every frame it takes the largest sample
// magnitude over all channels of the next L frames (the frame included)
// and lowers the gain at once to what keeps that window under the
// ceiling; when the window's peak falls, the gain recovers exponentially:
//
//   W[i] = max P[i..min(i+L, n−1)]       P = a frame's largest |sample|
//   T[i] = ceiling ÷ W[i] if W[i] > ceiling, else 1
//   g[i] = T[i] if T[i] < g[i−1], else T[i] + release × (g[i−1] − T[i])
//
// with g[−1] = 1. Attack is instant and the look-ahead brings the gain
// down before the peak arrives, so no output sample exceeds the ceiling
// beyond float rounding. Two forms with one rule: limit() on whole planar
// channels, and the streaming record (push frames, then flush), whose
// output frame i is input frame i × g[i], neither delayed nor shortened.
//
// Plain values; no shared state.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tremvalo {

struct PeakLimiter {
  int channels = 1;
  float ceilingLinear = 1;
  int64_t lookahead = 1;
  float releaseCoef = 0;
  std::vector<float> delay;  // channels × (L + 1): frame i at slot i mod (L + 1)
  int64_t fed = 0;
  int64_t emitted = 0;
  float gain = 1;
  struct Candidate {
    int64_t k;
    float p;
  };
  std::vector<Candidate> deque;  // decreasing peaks, head to tail
  size_t dequeHead = 0;

  PeakLimiter(int channels, float ceilingLinear, int64_t lookahead, float releaseCoef);

  // Pushes one interleaved frame (`channels` samples). When a frame is
  // ready it is written to `out` (`channels` samples) and true returned.
  bool push(const float* frame, float* out);
  // Emits the next held frame into `out`; false once none is left.
  bool flushOne(float* out);

  // In place on planar channels of equal length; untouched when they are
  // empty, unequal, or already under the ceiling.
  static void limit(std::vector<std::vector<float>>& channels, double ceilingDB, double sampleRate,
                    double lookaheadSeconds, double releaseSeconds);
  static std::vector<float> gainEnvelope(const std::vector<float>& peaks, float ceilingLinear,
                                         int64_t lookahead, float releaseCoef);

 private:
  void pushPeak(int64_t k, float p);
  float windowPeak(int64_t from);
  float nextGain(float windowPeak);
  void emitFrame(float* out);
};

}  // namespace tremvalo
