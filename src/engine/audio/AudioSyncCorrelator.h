#pragma once
// The lag, in envelope hops, at which a target envelope best matches a
// reference envelope, scored by the Pearson correlation of the overlap
// (negative scores count as 0; among equal scores the smallest lag wins).
// A positive lag k means the target's start lines up with reference hop k.
//
// Per lag only the sum of products is a pass over the overlap; the sums
// and sums of squares of both sides come from prefix sums. Pure; any
// thread.
#include <cstdint>
#include <optional>
#include <vector>

namespace tremvalo::AudioSyncCorrelator {

struct Result {
  int64_t lagHops = 0;
  double confidence = 0;
  bool operator==(const Result&) const = default;
};

std::optional<Result> correlate(const std::vector<float>& reference, const std::vector<float>& target,
                                int64_t maxLagHops, int64_t centerLagHops, int64_t minOverlapHops);

// Tries ±seedWindowHops around the seed first; below minConfidence (or
// without a seed) the wide search around 0, whatever its confidence.
std::optional<Result> seededCorrelate(const std::vector<float>& reference, const std::vector<float>& target,
                                      std::optional<int64_t> seedHops, int64_t seedWindowHops,
                                      int64_t maxLagHops, int64_t minOverlapHops, double minConfidence);

}  // namespace tremvalo::AudioSyncCorrelator
