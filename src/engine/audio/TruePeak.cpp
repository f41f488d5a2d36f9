#include "engine/audio/TruePeak.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace tremvalo::TruePeak {
namespace {

constexpr int64_t kBlock = 4096;
constexpr double kBeta = 8;

double besselI0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 40; ++k) {
    term *= (x / 2) / k;
    sum += term * term;
  }
  return sum;
}

struct Phases {
  std::array<std::array<float, kTaps>, 3> h{};
};

// h_p[j] weighs frame k − kHalf + j for the point k − 1 + p/4, at
// distance d = kHalf − 1 + p/4 − j from it.
Phases makePhases() {
  Phases out;
  for (int p = 1; p <= 3; ++p) {
    std::array<double, kTaps> h{};
    double sum = 0;
    for (int j = 0; j < kTaps; ++j) {
      const double d = kHalf - 1 + p / 4.0 - j;
      const double r = d / kHalf;
      const double window = std::abs(r) >= 1 ? 0 : besselI0(kBeta * std::sqrt(1 - r * r)) / besselI0(kBeta);
      h[static_cast<size_t>(j)] = std::sin(M_PI * d) / (M_PI * d) * window;
      sum += h[static_cast<size_t>(j)];
    }
    for (int j = 0; j < kTaps; ++j)
      out.h[static_cast<size_t>(p - 1)][static_cast<size_t>(j)] = static_cast<float>(h[static_cast<size_t>(j)] / sum);
  }
  return out;
}

const Phases& phases() {
  static const Phases p = makePhases();
  return p;
}

// Four lanes of floats (GCC and Clang vector extensions: SSE here).
typedef float Lanes __attribute__((vector_size(16)));

Lanes load(const float* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

float peakOf(float sample, float a, float b, float c) {
  return std::max(std::max(std::fabs(sample), std::fabs(a)), std::max(std::fabs(b), std::fabs(c)));
}

// peaks[i] = max(peaks[i], |x[i + kHalf]|, |x̂_p| for p = 1, 2, 3) with
// x̂_p = Σ_j h_p[j]·x[i + j]: x holds n + kTaps − 1 samples, the first
// kHalf of them before frame i = 0. Eight frames at a time in two lanes,
// the three phases sharing each load.
void accumulate(const float* __restrict x, int64_t n, float* __restrict peaks) {
  const Phases& ph = phases();
  const float* h1 = ph.h[0].data();
  const float* h2 = ph.h[1].data();
  const float* h3 = ph.h[2].data();
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    Lanes a0{}, a1{}, b0{}, b1{}, c0{}, c1{};
    for (int j = 0; j < kTaps; ++j) {
      const Lanes v0 = load(x + i + j), v1 = load(x + i + j + 4);
      a0 += h1[j] * v0;
      a1 += h1[j] * v1;
      b0 += h2[j] * v0;
      b1 += h2[j] * v1;
      c0 += h3[j] * v0;
      c1 += h3[j] * v1;
    }
    for (int k = 0; k < 4; ++k) {
      peaks[i + k] = std::max(peaks[i + k], peakOf(x[i + k + kHalf], a0[k], b0[k], c0[k]));
      peaks[i + k + 4] = std::max(peaks[i + k + 4], peakOf(x[i + k + 4 + kHalf], a1[k], b1[k], c1[k]));
    }
  }
  for (; i < n; ++i) {
    float a = 0, b = 0, c = 0;
    for (int j = 0; j < kTaps; ++j) {
      a += h1[j] * x[i + j];
      b += h2[j] * x[i + j];
      c += h3[j] * x[i + j];
    }
    peaks[i] = std::max(peaks[i], peakOf(x[i + kHalf], a, b, c));
  }
}

// The first kHalf frames read again with the signal continued backwards
// as its mirror image (x[−i] = x[i]), as ffmpeg's resampler continues it,
// the larger reading kept: a file that starts loud then reads under the
// ceiling either way. `first` holds the channel's first `count` samples
// (at most kTaps; silence after them); `frames` peaks are read again.
void accumulateMirroredStart(const float* first, int64_t count, float* peaks, int64_t frames) {
  std::array<float, kHalf + kTaps - 1> x{};
  const auto at = [&](int64_t i) { return i < count ? first[i] : 0.0f; };
  for (int64_t j = 0; j < static_cast<int64_t>(x.size()); ++j) x[static_cast<size_t>(j)] = at(std::abs(j - kHalf));
  accumulate(x.data(), std::min<int64_t>(kHalf, frames), peaks);
}

}  // namespace

Detector::Detector(int channels)
    : channels_(std::max(channels, 1)),
      history_(static_cast<size_t>(channels_), std::vector<float>(static_cast<size_t>(kTaps - 1 + kBlock), 0.0f)),
      first_(static_cast<size_t>(channels_)) {}

void Detector::settleStart(std::vector<float>& peaks) {
  for (const std::vector<float>& c : first_)
    accumulateMirroredStart(c.data(), static_cast<int64_t>(c.size()), early_.data(),
                            static_cast<int64_t>(early_.size()));
  peaks.insert(peaks.end(), early_.begin(), early_.end());
  early_.clear();
  started_ = true;
}

void Detector::feed(const float* in, int64_t frames, std::vector<float>& peaks) {
  for (int64_t at = 0; at < frames;) {
    const int64_t n = std::min(kBlock, frames - at);
    block_.assign(static_cast<size_t>(n), 0.0f);
    for (int c = 0; c < channels_; ++c) {
      float* x = history_[static_cast<size_t>(c)].data();
      const float* from = in + at * channels_ + c;
      for (int64_t i = 0; i < n; ++i) x[kTaps - 1 + i] = from[i * channels_];
      std::vector<float>& first = first_[static_cast<size_t>(c)];
      for (int64_t i = 0; i < n && first.size() < static_cast<size_t>(kTaps); ++i) first.push_back(x[kTaps - 1 + i]);
      accumulate(x, n, block_.data());
      std::copy(x + n, x + n + kTaps - 1, x);
    }
    // Peak i is frame fed_ + i − kDelay; the frames before 0 are the
    // silence the history starts with. Until the first kTaps frames are
    // in, every peak waits for the mirrored reading of the start.
    const int64_t skip = std::clamp<int64_t>(kDelay - fed_, 0, n);
    fed_ += n;
    at += n;
    std::vector<float>& into = started_ ? peaks : early_;
    into.insert(into.end(), block_.begin() + skip, block_.end());
    if (!started_ && fed_ >= kTaps) settleStart(peaks);
  }
}

void Detector::finish(std::vector<float>& peaks) {
  scratch_.assign(static_cast<size_t>(kDelay * channels_), 0.0f);
  feed(scratch_.data(), kDelay, peaks);
  if (!started_) settleStart(peaks);
}

std::vector<float> framePeaks(const std::vector<std::vector<float>>& channels) {
  if (channels.empty()) return {};
  const size_t n = channels[0].size();
  std::vector<float> peaks(n, 0.0f);
  std::vector<float> padded(n + kTaps - 1, 0.0f);
  for (const std::vector<float>& c : channels) {
    std::copy(c.begin(), c.end(), padded.begin() + kHalf);
    accumulate(padded.data(), static_cast<int64_t>(n), peaks.data());
    accumulateMirroredStart(c.data(), std::min<int64_t>(static_cast<int64_t>(n), kTaps), peaks.data(),
                            static_cast<int64_t>(n));
  }
  return peaks;
}

double decibels(float linear) {
  return linear > 0 ? 20.0 * std::log10(static_cast<double>(linear)) : -std::numeric_limits<double>::infinity();
}

}  // namespace tremvalo::TruePeak
