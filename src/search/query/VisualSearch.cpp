#include "search/query/VisualSearch.h"

#include <algorithm>
#include <cblas.h>

namespace tremvalo::VisualSearch {

void scoreRows(const float* matrix, const float* vector, size_t rows, size_t dim, float* scores) {
  if (rows == 0 || dim == 0) {
    std::fill(scores, scores + rows, 0.0f);
    return;
  }
  cblas_sgemv(CblasRowMajor, CblasNoTrans, static_cast<int>(rows), static_cast<int>(dim), 1.0f, matrix,
              static_cast<int>(dim), vector, 1, 0.0f, scores, 1);
}

namespace {

// A shot's best frame before it becomes a hit: which index and row, its
// score, and its place among all shots (asset order, then shot start).
struct Candidate {
  float score;
  size_t sequence;
  size_t index;
  size_t row;
};

}  // namespace

std::vector<Hit> search(const std::vector<float>& query,
                        const std::vector<std::pair<std::string, const EmbeddingStore::AssetIndex*>>& indexes,
                        int64_t limit, float relativeCutoff, std::optional<float> minScore) {
  std::vector<Candidate> candidates;
  std::vector<float> scores;
  std::vector<std::pair<double, size_t>> byShot;  // (shot start, row), rows in stored order
  for (size_t k = 0; k < indexes.size(); ++k) {
    const EmbeddingStore::AssetIndex* index = indexes[k].second;
    if (!index) continue;
    const auto& h = index->header;
    if (static_cast<int64_t>(query.size()) != h.dim || h.count <= 0) continue;
    const size_t count = std::min(index->rows.size(), static_cast<size_t>(h.count));
    if (index->vectors.size() < count * query.size()) continue;
    scores.resize(count);
    scoreRows(index->vectors.data(), query.data(), count, query.size(), scores.data());
    // Best row per shot (by shot start), shots in order of their start; on
    // equal scores the earliest row stays.
    byShot.clear();
    for (size_t i = 0; i < count; ++i) byShot.emplace_back(index->rows[i].shotStart, i);
    std::stable_sort(byShot.begin(), byShot.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t g = 0; g < byShot.size();) {
      size_t bestRow = byShot[g].second;
      size_t next = g + 1;
      for (; next < byShot.size() && !(byShot[g].first < byShot[next].first); ++next)
        if (scores[byShot[next].second] > scores[bestRow]) bestRow = byShot[next].second;
      const float score = scores[bestRow];
      // Shots under the floor never rank; dropping them first keeps the
      // ranking to the shots that can show.
      if (!(minScore && score < *minScore)) candidates.push_back({score, candidates.size(), k, bestRow});
      g = next;
    }
  }
  if (candidates.empty() || limit <= 0) return {};
  // The best `limit` by score; equal scores keep their order.
  const auto better = [](const Candidate& a, const Candidate& b) {
    return a.score > b.score || (!(b.score > a.score) && a.sequence < b.sequence);
  };
  const size_t shown = std::min(candidates.size(), static_cast<size_t>(limit));
  std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(shown), candidates.end(),
                    better);
  candidates.resize(shown);
  if (!(candidates.front().score > 0)) return {};
  const float threshold = relativeCutoff * candidates.front().score;
  std::vector<Hit> hits;
  for (const Candidate& c : candidates) {
    if (c.score < threshold) continue;
    const auto& [assetID, index] = indexes[c.index];
    const auto& row = index->rows[c.row];
    hits.push_back(Hit{assetID, row.time, row.shotStart, row.shotEnd, c.score});
  }
  return hits;
}

}  // namespace tremvalo::VisualSearch
