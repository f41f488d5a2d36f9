#include "services/search/query/VisualSearch.h"

#include <immintrin.h>
#include <sched.h>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>

namespace tremvalo::VisualSearch {

namespace {

using Lanes = float __attribute__((vector_size(16)));

Lanes load(const float* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Four running sums of four lanes a row: the baseline every x86-64 has.
// The row is widened to float32 first, a row at a time, through `wide`.
void scoreRowsBaseline(const uint16_t* halves, const float* vector, size_t rows, size_t dim, float* scores) {
  std::vector<float> wide(dim);
  for (size_t i = 0; i < rows; ++i) {
    EmbeddingStore::widenHalves(halves + i * dim, wide.data(), dim);
    const float* row = wide.data();
    Lanes s0{}, s1{}, s2{}, s3{};
    size_t k = 0;
    for (; k + 16 <= dim; k += 16) {
      s0 += load(row + k) * load(vector + k);
      s1 += load(row + k + 4) * load(vector + k + 4);
      s2 += load(row + k + 8) * load(vector + k + 8);
      s3 += load(row + k + 12) * load(vector + k + 12);
    }
    const Lanes all = (s0 + s1) + (s2 + s3);
    float sum = (all[0] + all[1]) + (all[2] + all[3]);
    for (; k < dim; ++k) sum += row[k] * vector[k];
    scores[i] = sum;
  }
}

// Eight binary16 values widened to float32 in a register (exactly).
__attribute__((target("avx2,fma,f16c"))) inline __m256 loadHalves(const uint16_t* p) {
  return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Four running sums of eight lanes a row, multiplied and added in one step,
// the row widened from binary16 as it is read.
__attribute__((target("avx2,fma,f16c"))) void scoreRowsWide(const uint16_t* halves, const float* vector,
                                                            size_t rows, size_t dim, float* scores) {
  for (size_t i = 0; i < rows; ++i) {
    const uint16_t* row = halves + i * dim;
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps(), s2 = _mm256_setzero_ps(), s3 = _mm256_setzero_ps();
    size_t k = 0;
    for (; k + 32 <= dim; k += 32) {
      s0 = _mm256_fmadd_ps(loadHalves(row + k), _mm256_loadu_ps(vector + k), s0);
      s1 = _mm256_fmadd_ps(loadHalves(row + k + 8), _mm256_loadu_ps(vector + k + 8), s1);
      s2 = _mm256_fmadd_ps(loadHalves(row + k + 16), _mm256_loadu_ps(vector + k + 16), s2);
      s3 = _mm256_fmadd_ps(loadHalves(row + k + 24), _mm256_loadu_ps(vector + k + 24), s3);
    }
    for (; k + 8 <= dim; k += 8) s0 = _mm256_fmadd_ps(loadHalves(row + k), _mm256_loadu_ps(vector + k), s0);
    const __m256 all = _mm256_add_ps(_mm256_add_ps(s0, s1), _mm256_add_ps(s2, s3));
    __m128 half = _mm_add_ps(_mm256_castps256_ps128(all), _mm256_extractf128_ps(all, 1));
    half = _mm_add_ps(half, _mm_movehl_ps(half, half));
    half = _mm_add_ss(half, _mm_movehdup_ps(half));
    float sum = _mm_cvtss_f32(half);
    for (; k < dim; ++k) sum += EmbeddingStore::halfToFloat(row[k]) * vector[k];
    scores[i] = sum;
  }
}

using Kernel = void (*)(const uint16_t*, const float*, size_t, size_t, float*);

// Chosen once, by what the processor offers.
const Kernel kScoreRows = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c")
             ? &scoreRowsWide
             : &scoreRowsBaseline;
}();

}  // namespace

void scoreRows(const uint16_t* halves, const float* vector, size_t rows, size_t dim, float* scores) {
  // Our own SIMD dot products, not BLAS: the rows are binary16, the rows of
  // one file are too few for BLAS's threads, and its buffer lock serialises
  // the threads that score the library in parts.
  kScoreRows(halves, vector, rows, dim, scores);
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

using Indexes = std::vector<std::pair<std::string, const EmbeddingStore::AssetIndex*>>;

// The candidates of indexes [begin, end) in shot order, each shot's best
// row; their sequence counts from 0 within the range.
void rankRange(const std::vector<float>& query, const Indexes& indexes, size_t begin, size_t end,
               std::optional<float> minScore, std::vector<Candidate>& candidates) {
  std::vector<float> scores;
  std::vector<std::pair<double, size_t>> byShot;  // (shot start, row), rows in stored order
  for (size_t k = begin; k < end; ++k) {
    const EmbeddingStore::AssetIndex* index = indexes[k].second;
    if (!index) continue;
    const auto& h = index->header;
    if (static_cast<int64_t>(query.size()) != h.dim || h.count <= 0) continue;
    const size_t count = std::min(index->rows.size(), static_cast<size_t>(h.count));
    if (index->halves.size() < count * query.size()) continue;
    scores.resize(count);
    scoreRows(index->halves.data(), query.data(), count, query.size(), scores.data());
    // Best row per shot (by shot start), shots in order of their start; on
    // equal scores the earliest row stays.
    byShot.clear();
    for (size_t i = 0; i < count; ++i) byShot.emplace_back(index->rows[i].shotStart, i);
    const auto byStart = [](const auto& a, const auto& b) { return a.first < b.first; };
    // Rows are mostly stored in shot order already.
    if (!std::is_sorted(byShot.begin(), byShot.end(), byStart)) std::stable_sort(byShot.begin(), byShot.end(), byStart);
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
}

// Scoring reads every stored vector once, so a large library is bound by
// memory bandwidth: it is split over the cores this process may use, about
// 8,192 rows (12 MiB at 768 halves) or more to each.
size_t workersFor(const std::vector<float>& query, const Indexes& indexes) {
  size_t rows = 0;
  for (const auto& [id, index] : indexes)
    if (index && static_cast<int64_t>(query.size()) == index->header.dim) rows += index->rows.size();
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const size_t cores =
      sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? static_cast<size_t>(CPU_COUNT(&allowed)) : 1;
  return std::clamp<size_t>(std::min(rows / 8192, cores), 1, 8);
}

}  // namespace

std::vector<Hit> search(const std::vector<float>& query, const Indexes& indexes, int64_t limit,
                        float relativeCutoff, std::optional<float> minScore) {
  std::vector<Candidate> candidates;
  const size_t workers = std::min(workersFor(query, indexes), std::max<size_t>(indexes.size(), 1));
  if (workers <= 1) {
    rankRange(query, indexes, 0, indexes.size(), minScore, candidates);
  } else {
    // Contiguous ranges joined in order give the same sequence as one pass.
    std::vector<std::vector<Candidate>> parts(workers);
    {
      std::vector<std::jthread> threads;
      for (size_t w = 0; w < workers; ++w) {
        const auto part = [&, w] {
          rankRange(query, indexes, indexes.size() * w / workers, indexes.size() * (w + 1) / workers, minScore,
                    parts[w]);
        };
        try {
          threads.emplace_back(part);
        } catch (const std::system_error&) {
          part();  // no thread to be had: this one does the part
        }
      }
    }
    for (auto& part : parts) {
      const size_t offset = candidates.size();
      for (Candidate& c : part) c.sequence += offset;
      candidates.insert(candidates.end(), part.begin(), part.end());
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
