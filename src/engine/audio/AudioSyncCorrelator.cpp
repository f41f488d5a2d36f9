#include "engine/audio/AudioSyncCorrelator.h"

#include <algorithm>
#include <cmath>

namespace tremvalo::AudioSyncCorrelator {
namespace {

struct Prefix {
  std::vector<double> sum, sq;  // sum[i] = Σ x[0..i)
  explicit Prefix(const std::vector<float>& x) : sum(x.size() + 1, 0.0), sq(x.size() + 1, 0.0) {
    for (size_t i = 0; i < x.size(); ++i) {
      sum[i + 1] = sum[i] + x[i];
      sq[i + 1] = sq[i] + static_cast<double>(x[i]) * x[i];
    }
  }
};

// Σ a[i]·b[i] over n values, with independent partial sums so the loop
// keeps the floating-point units busy.
double dot(const float* a, const float* b, int64_t n) {
  double s[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  int64_t i = 0;
  for (; i + 8 <= n; i += 8)
    for (int k = 0; k < 8; ++k) s[k] += static_cast<double>(a[i + k]) * static_cast<double>(b[i + k]);
  double total = ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
  for (; i < n; ++i) total += static_cast<double>(a[i]) * static_cast<double>(b[i]);
  return total;
}

}  // namespace

std::optional<Result> correlate(const std::vector<float>& reference, const std::vector<float>& target,
                                int64_t maxLagHops, int64_t centerLagHops, int64_t minOverlapHops) {
  if (reference.empty() || target.empty() || maxLagHops < 0) return std::nullopt;
  const int64_t R = static_cast<int64_t>(reference.size());
  const int64_t T = static_cast<int64_t>(target.size());
  const Prefix pr(reference), pt(target);
  std::optional<Result> best;
  for (int64_t k = centerLagHops - maxLagHops; k <= centerLagHops + maxLagHops; ++k) {
    const int64_t t0 = std::max<int64_t>(0, -k);
    const int64_t t1 = std::min(R - k, T);  // exclusive
    const int64_t N = t1 - t0;
    if (N < minOverlapHops || N <= 0) continue;
    const double n = static_cast<double>(N);
    const double st = pt.sum[t1] - pt.sum[t0], stt = pt.sq[t1] - pt.sq[t0];
    const double sr = pr.sum[t1 + k] - pr.sum[t0 + k], srr = pr.sq[t1 + k] - pr.sq[t0 + k];
    const double vt = stt - st * st / n;
    const double vr = srr - sr * sr / n;
    if (!(vt * vr > 0)) continue;
    const double str = dot(target.data() + t0, reference.data() + t0 + k, N);
    const double score = std::max(0.0, (str - st * sr / n) / std::sqrt(vt * vr));
    if (!best || score > best->confidence) best = Result{k, score};
  }
  return best;
}

std::optional<Result> seededCorrelate(const std::vector<float>& reference, const std::vector<float>& target,
                                      std::optional<int64_t> seedHops, int64_t seedWindowHops,
                                      int64_t maxLagHops, int64_t minOverlapHops, double minConfidence) {
  if (seedHops) {
    auto near = correlate(reference, target, seedWindowHops, *seedHops, minOverlapHops);
    if (near && near->confidence >= minConfidence) return near;
  }
  return correlate(reference, target, maxLagHops, 0, minOverlapHops);
}

}  // namespace tremvalo::AudioSyncCorrelator
