#pragma once
// Ranking of a query vector against loaded index files: every frame is
// scored by a dot product, each shot keeps its best frame, the shots are
// ranked and trimmed by an absolute floor, a count and a cutoff relative
// to the best score. Pure; any thread. A large library is scored in
// parts on up to eight threads of its own, with the same result.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "services/search/indexing/EmbeddingStore.h"

namespace tremvalo {

// One matching shot of a visual query: the best frame's time, the shot's
// span (source seconds) and the score.
struct SearchHit {
  std::string assetID;
  double time = 0;
  double shotStart = 0;
  double shotEnd = 0;
  float score = 0;
  bool operator==(const SearchHit&) const = default;
};

namespace VisualSearch {

using Hit = SearchHit;

std::vector<Hit> search(const std::vector<float>& query,
                        const std::vector<std::pair<std::string, const EmbeddingStore::AssetIndex*>>& indexes,
                        int64_t limit, float relativeCutoff, std::optional<float> minScore);

// scores[i] = Σ_k widen(halves[i × dim + k]) × vector[k], in float32: the
// binary16 rows as an index holds them, each widened exactly.
void scoreRows(const uint16_t* halves, const float* vector, size_t rows, size_t dim, float* scores);

}  // namespace VisualSearch
}  // namespace tremvalo
