#pragma once
// Builds the index file of one media file: a video's sampled frames, each
// embedded and stored with its time and its shot's span; one row at time 0
// for a still image. Nothing is written until every frame is encoded, so
// a cancelled or failed run leaves the earlier file (if any) as it was.
//
// Threading contract: index() and indexImage() block; run them on a
// worker. Progress is called on that worker. While an export renders
// (SearchIndexConfig::exportActive) they wait in steps of 2 s.
#include <functional>
#include <memory>
#include <string>

#include "core/platform/async/Cancellation.h"
#include "core/platform/base/Expected.h"
#include "services/search/indexing/EmbeddingStore.h"
#include "services/search/indexing/FrameSampler.h"
#include "services/search/models/VisualEmbedder.h"

namespace tremvalo::VisualIndexer {

inline constexpr int64_t kSamplerVersion = 1;

struct Error {
  bool cancelled = false;
  std::string message;
};

// False without a key (the file cannot be read); true without a readable
// header, or when the model, its version or the sampler version differ.
bool needsIndex(const std::string& path, const VisualEmbedder::Spec& spec,
                const std::string& folder = EmbeddingStore::directory());

// The rows of the kept frames: a frame's shot runs from its start (0 for
// the first shot) to the next shot's start, the last one to the duration.
std::vector<EmbeddingStore::Row> rowsFor(const std::vector<double>& times, const std::vector<bool>& newShot,
                                         double duration);

using Progress = std::function<void(double)>;
Expected<void, Error> index(const std::string& path, double duration, const VisualEmbedder& model,
                            const FrameSampler::Options& options, const CancellationToken& token,
                            const Progress& progress = {}, const std::string& folder = EmbeddingStore::directory());
Expected<void, Error> indexImage(const std::string& path, const VisualEmbedder& model, const CancellationToken& token,
                                 const std::string& folder = EmbeddingStore::directory());

// Blocks while an export renders, checking every 2 s; false when cancelled.
bool waitForExports(const CancellationToken& token);

}  // namespace tremvalo::VisualIndexer
