/*
 * Turns a media file into rows and vectors and hands them to EmbeddingStore under a key worked out
 * from the file. index() has FrameSampler push frames into a callback that encodes them one by one
 * and collects times, shot flags and vectors in step; rowsFor() then turns times and flags into
 * shot spans. indexImage() does the same for a single thumbnail. Both ask needsIndex() first, so
 * an index that is up to date ends the call before any decoding.
 */
#include "services/search/indexing/VisualIndexer.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/platform/media/Thumbnailer.h"
#include "services/search/SearchIndexConfig.h"

namespace tremvalo::VisualIndexer {

namespace {

EmbeddingStore::Header headerFor(const VisualEmbedder::Spec& spec, size_t count) {
  return {spec.model, spec.version, kSamplerVersion, spec.embeddingDim, static_cast<int64_t>(count)};
}

Error cancelledError() { return Error{true, "cancelled"}; }

Expected<void, Error> saved(Expected<void, EmbeddingStore::StoreError> r) {
  if (!r) return unexpected(Error{false, "cannot write the index: " + r.error().message});
  return {};
}

}  // namespace

bool waitForExports(const CancellationToken& token) {
  using namespace std::chrono;
  while (SearchIndexConfig::exportActive()) {
    const auto until = steady_clock::now() + seconds(2);
    // Sleeping in slices of 50 ms lets a cancel end the wait without sitting out the 2 s.
    while (steady_clock::now() < until) {
      if (token.isCancelled()) return false;
      std::this_thread::sleep_for(milliseconds(50));
    }
  }
  return !token.isCancelled();
}

bool needsIndex(const std::string& path, const VisualEmbedder::Spec& spec, const std::string& folder) {
  const auto key = EmbeddingStore::key(path);
  if (!key) return false;
  const auto h = EmbeddingStore::header(*key, folder);
  if (!h) return true;
  return h->model != spec.model || h->modelVersion != spec.version || h->samplerVersion != kSamplerVersion;
}

// newShot needs an entry for each time. Example: times 1, 3, 5, 7 with flags true, false, true,
// false and duration 8 give starts 0 and 5, so the rows at 1 and 3 span 0 to 5 and those at 5 and
// 7 span 5 to 8.
std::vector<EmbeddingStore::Row> rowsFor(const std::vector<double>& times, const std::vector<bool>& newShot,
                                         double duration) {
  std::vector<double> starts;
  std::vector<size_t> shotOf;
  for (size_t i = 0; i < times.size(); ++i) {
    if (newShot[i] || starts.empty()) starts.push_back(starts.empty() ? 0.0 : times[i]);
    shotOf.push_back(starts.size() - 1);
  }
  std::vector<EmbeddingStore::Row> rows;
  for (size_t i = 0; i < times.size(); ++i) {
    const size_t s = shotOf[i];
    rows.push_back({times[i], starts[s], s + 1 < starts.size() ? starts[s + 1] : duration});
  }
  return rows;
}

Expected<void, Error> index(const std::string& path, double duration, const VisualEmbedder& model,
                            const FrameSampler::Options& options, const CancellationToken& token, const Progress& progress,
                            const std::string& folder) {
  const auto key = EmbeddingStore::key(path);
  // A file without a key ends here as a success with nothing written, like one already indexed.
  if (!key || !needsIndex(path, model.spec(), folder)) return {};
  std::vector<double> times;
  std::vector<bool> newShot;
  std::vector<float> vectors;
  std::optional<Error> failure;
  CancellationSource stop;
  // The sampler stops at the next candidate once the token or a failure says so.
  std::stop_callback relay(token.native(), [&] { stop.cancel(); });
  // The sampler listens to stop rather than to the caller's token, so an encoding failure can end
  // the walk as well.
  auto sampled = FrameSampler::sample(path, duration, options, stop.token(), [&](FrameSampler::Frame frame) {
    if (failure) return;
    if (token.isCancelled() || !waitForExports(token)) {
      failure = cancelledError();
      stop.cancel();
      return;
    }
    auto vector = model.encodeImage(frame.image);
    if (!vector) {
      failure = Error{false, describe(vector.error())};
      stop.cancel();
      return;
    }
    vectors.insert(vectors.end(), vector->begin(), vector->end());
    times.push_back(frame.time);
    newShot.push_back(frame.isNewShot);
    if (duration > 0 && progress) progress(std::min(frame.time / duration, 1.0));
  });
  // Looked at before sampled: stop.cancel() makes the sampler report a cancel, which would hide an
  // encoding error.
  if (failure) return unexpected(*failure);
  if (!sampled) {
    if (sampled.error().cancelled) return unexpected(cancelledError());
    return unexpected(Error{false, sampled.error().media.message});
  }
  if (token.isCancelled()) return unexpected(cancelledError());
  // A video without frames is saved with count 0, so there is a header for needsIndex() to find.
  const auto rows = rowsFor(times, newShot, duration);
  return saved(EmbeddingStore::save(headerFor(model.spec(), rows.size()), rows, vectors, *key, folder));
}

Expected<void, Error> indexImage(const std::string& path, const VisualEmbedder& model, const CancellationToken& token,
                                 const std::string& folder) {
  const auto key = EmbeddingStore::key(path);
  if (!key || !needsIndex(path, model.spec(), folder)) return {};
  if (!waitForExports(token)) return unexpected(cancelledError());
  std::vector<EmbeddingStore::Row> rows;
  std::vector<float> vectors;
  // Without a thumbnail, rows and vectors stay empty and a file with count 0 is written.
  if (auto image = Thumbnailer::imageThumbnail(path, 512)) {
    auto vector = model.encodeImage(*image);
    if (!vector) return unexpected(Error{false, describe(vector.error())});
    rows.push_back({0, 0, 0});
    vectors = std::move(*vector);
  }
  if (token.isCancelled()) return unexpected(cancelledError());
  return saved(EmbeddingStore::save(headerFor(model.spec(), rows.size()), rows, vectors, *key, folder));
}

}  // namespace tremvalo::VisualIndexer
