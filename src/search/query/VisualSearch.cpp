#include "search/query/VisualSearch.h"

#include <algorithm>
#include <cblas.h>
#include <unordered_map>

namespace tremvalo::VisualSearch {

void scoreRows(const float* matrix, const float* vector, size_t rows, size_t dim, float* scores) {
  if (rows == 0 || dim == 0) {
    std::fill(scores, scores + rows, 0.0f);
    return;
  }
  cblas_sgemv(CblasRowMajor, CblasNoTrans, static_cast<int>(rows), static_cast<int>(dim), 1.0f, matrix,
              static_cast<int>(dim), vector, 1, 0.0f, scores, 1);
}

std::vector<Hit> search(const std::vector<float>& query,
                        const std::vector<std::pair<std::string, const EmbeddingStore::AssetIndex*>>& indexes,
                        int64_t limit, float relativeCutoff, std::optional<float> minScore) {
  std::vector<Hit> hits;
  std::vector<float> scores;
  for (const auto& [assetID, index] : indexes) {
    if (!index) continue;
    const auto& h = index->header;
    if (static_cast<int64_t>(query.size()) != h.dim || h.count <= 0) continue;
    const size_t count = std::min(index->rows.size(), static_cast<size_t>(h.count));
    if (index->vectors.size() < count * query.size()) continue;
    scores.resize(count);
    scoreRows(index->vectors.data(), query.data(), count, query.size(), scores.data());
    // Best row per shot (by shot start); on equal scores the earliest row stays.
    std::unordered_map<double, size_t> best;
    std::vector<double> order;
    for (size_t i = 0; i < count; ++i) {
      auto [it, inserted] = best.try_emplace(index->rows[i].shotStart, i);
      if (inserted)
        order.push_back(index->rows[i].shotStart);
      else if (scores[i] > scores[it->second])
        it->second = i;
    }
    // Shots in order of their start.
    std::sort(order.begin(), order.end());
    for (double start : order) {
      const size_t i = best[start];
      const auto& row = index->rows[i];
      hits.push_back(Hit{assetID, row.time, row.shotStart, row.shotEnd, scores[i]});
    }
  }
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.score > b.score; });
  if (minScore) hits.erase(std::remove_if(hits.begin(), hits.end(), [&](const Hit& h) { return h.score < *minScore; }), hits.end());
  if (hits.empty() || !(hits.front().score > 0) || limit <= 0) return {};
  if (static_cast<int64_t>(hits.size()) > limit) hits.resize(static_cast<size_t>(limit));
  const float threshold = relativeCutoff * hits.front().score;
  hits.erase(std::remove_if(hits.begin(), hits.end(), [&](const Hit& h) { return h.score < threshold; }), hits.end());
  return hits;
}

}  // namespace tremvalo::VisualSearch
