/*
 * Keeps a project's media indexed for visual search and answers text queries from the stored
 * indexes. schedule() and sweep() put asset ids in a queue; a single worker task takes them out,
 * runs the visual step on the thread pool beside the transcript job, and publishes progress
 * through the batch counters. A query works on a copy of the loaded-index map and merges newly
 * read indexes back afterwards. Cancelling detaches the worker at once and then waits for it; the
 * generation number and the worker's own cancel flag keep its last pass from counting as completed
 * in a newer batch.
 */
#include "services/search/VisualSearchCoordinator.h"

#include <fmt/format.h>

#include <QPointer>
#include <algorithm>
#include <chrono>

#include "core/models/MediaAsset.h"
#include "core/platform/async/Async.h"
#include "core/platform/base/Log.h"
#include "core/platform/base/QtFileName.h"
#include "engine/transcription/TranscriptCache.h"
#include "services/search/SearchIndexConfig.h"
#include "services/search/indexing/VisualIndexer.h"
#include "services/search/models/VisualModelLoader.h"
#include "services/search/query/VisualSearch.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo {

namespace {

// The entries are weak: a destroyed coordinator leaves a null pointer here until the next
// constructor prunes it.
std::vector<QPointer<VisualSearchCoordinator>>& liveCoordinators() {
  static std::vector<QPointer<VisualSearchCoordinator>> list;
  return list;
}

std::string localPath(const MediaAsset& asset) { return filename::localPath(asset.url()); }

bool isVisual(ClipType type) { return type == ClipType::video || type == ClipType::image; }

constexpr std::chrono::milliseconds kExportSleep{2000};
constexpr float kRelativeCutoff = 0.85f;
constexpr float kMinScore = 0.05f;

struct SearchOutcome {
  std::vector<SearchHit> hits;
  std::map<std::string, VisualSearchCoordinator::LoadedIndex> loaded;
};

// Runs on the thread pool, so it works on copies and touches no coordinator. Indexes read from
// disk in this call come back in `loaded` for the caller to cache.
SearchOutcome runSearch(std::vector<std::pair<std::string, std::string>> candidates,
                        std::map<std::string, VisualSearchCoordinator::LoadedIndex> cache,
                        std::shared_ptr<const VisualEmbedder> embedder, std::string query, int64_t limit) {
  SearchOutcome out;
  std::vector<std::pair<std::string, std::shared_ptr<const EmbeddingStore::AssetIndex>>> held;
  for (const auto& [id, path] : candidates) {
    const auto key = EmbeddingStore::key(path);
    if (!key) continue;
    // A cached index counts only while the media file still has the same key; after a change the
    // index is looked up on disk under the new key, and the asset is left out if none loads.
    if (auto it = cache.find(id); it != cache.end() && it->second.key == *key) {
      held.emplace_back(id, it->second.index);
      continue;
    }
    auto index = EmbeddingStore::load(*key);
    if (!index) continue;
    auto shared = std::make_shared<const EmbeddingStore::AssetIndex>(std::move(*index));
    out.loaded[id] = {*key, shared};
    held.emplace_back(id, shared);
  }
  if (held.empty()) return out;
  auto vector = embedder->encodeText(query);
  if (!vector) return out;
  std::vector<std::pair<std::string, const EmbeddingStore::AssetIndex*>> indexes;
  // These are raw pointers into `held`, which has to outlive the search.
  for (const auto& [id, index] : held) indexes.emplace_back(id, index.get());
  out.hits = VisualSearch::search(*vector, indexes, limit, kRelativeCutoff, kMinScore);
  return out;
}

// Main-thread wait while an export renders; false when cancelled.
QCoro::Task<bool> waitForExports(CancellationToken token) {
  // Polls every two seconds, testing the token before each sleep and again after an interrupted
  // one.
  while (SearchIndexConfig::exportActive()) {
    if (token.isCancelled()) co_return false;
    auto slept = co_await async::sleepFor(kExportSleep, token);
    if (!slept && token.isCancelled()) co_return false;
  }
  co_return !token.isCancelled();
}

struct TranscriptOutcome {
  bool cancelled = false;
  std::optional<std::string> error;
};

QCoro::Task<TranscriptOutcome> transcriptJob(bool needed, std::string path, bool isVideo, CancellationToken token) {
  if (!needed) co_return TranscriptOutcome{};
  if (!co_await waitForExports(token)) co_return TranscriptOutcome{true, {}};
  auto result = co_await TranscriptCache::shared().transcript(path, isVideo, std::nullopt, std::nullopt);
  if (!result) {
    // A cancelled outcome carries no error text, so indexOne() does not list the asset as failed.
    if (result.error().cancelled) co_return TranscriptOutcome{true, {}};
    co_return TranscriptOutcome{false, result.error().description()};
  }
  co_return TranscriptOutcome{};
}

}  // namespace

VisualSearchCoordinator* VisualSearchCoordinator::of(const EditorViewModel& session) {
  return dynamic_cast<VisualSearchCoordinator*>(&session.searchIndex());
}

VisualSearchCoordinator::VisualSearchCoordinator() {
  auto& list = liveCoordinators();
  list.erase(std::remove_if(list.begin(), list.end(), [](const auto& p) { return p.isNull(); }), list.end());
  list.emplace_back(this);
}

VisualSearchCoordinator::~VisualSearchCoordinator() {
  // This only signals. The worker task may still be suspended; it keeps the Worker alive through
  // its own shared_ptr and finds its QPointer to this object null when it resumes.
  if (worker_) worker_->cancel.cancel();
}

// Returns a copy because callers await between entries, and coordinators may be created or
// destroyed meanwhile. For the same reason they test each pointer again.
std::vector<QPointer<VisualSearchCoordinator>> VisualSearchCoordinator::registry() {
  std::vector<QPointer<VisualSearchCoordinator>> live;
  for (const auto& p : liveCoordinators())
    if (p) live.push_back(p);
  return live;
}

void VisualSearchCoordinator::setAssetsProvider(std::function<std::vector<MediaAssetRef>()> provider) {
  // An empty function is replaced by one that lists nothing, so the calls of assetsProvider_ need
  // no check.
  assetsProvider_ = provider ? std::move(provider) : [] { return std::vector<MediaAssetRef>{}; };
}

double VisualSearchCoordinator::progressOf(int64_t total, int64_t completed, double fraction) {
  if (total < 1) return 0;
  const double c = std::clamp(fraction, 0.0, 1.0);
  // With 4 assets, 1 completed and the current one half done, this gives (0.5 + 1) / 4 = 0.375.
  return std::min((c + static_cast<double>(completed)) / static_cast<double>(total), 1.0);
}

double VisualSearchCoordinator::indexingProgress() const {
  return progressOf(batchTotal_, batchCompleted_, currentAssetFraction_);
}

void VisualSearchCoordinator::setCounters(int64_t total, int64_t completed, double fraction) {
  if (total == batchTotal_ && completed == batchCompleted_ && fraction == currentAssetFraction_) return;
  batchTotal_ = total;
  batchCompleted_ = completed;
  currentAssetFraction_ = fraction;
  emit progressChanged();
}

bool VisualSearchCoordinator::needsTranscript(const MediaAsset& asset) {
  const bool spoken = asset.type() == ClipType::audio || (asset.type() == ClipType::video && asset.hasAudio());
  return spoken && !TranscriptCache::hasCachedOnDisk(localPath(asset));
}

bool VisualSearchCoordinator::needsVisualWork(const MediaAsset& asset) const {
  const auto embedder = VisualModelLoader::shared().embedder();
  return embedder && isVisual(asset.type()) && VisualIndexer::needsIndex(localPath(asset), embedder->spec());
}

void VisualSearchCoordinator::schedule(const MediaAssetRef& asset) {
  const VisualModelLoader& loader = VisualModelLoader::shared();
  if (!asset || !loader.enabled() || !loader.embedder() || asset->isGenerating()) return;
  // A failed asset stays out until sweep() or resetAll() clears the set, so repeated schedule()
  // calls do not retry it.
  if (std::find(queue_.begin(), queue_.end(), asset->id()) != queue_.end() || failedIds_.count(asset->id())) return;
  if (!needsVisualWork(*asset) && !needsTranscript(*asset)) return;
  queue_.push_back(asset->id());
  setCounters(batchTotal_ + 1, batchCompleted_, currentAssetFraction_);
  ensureWorker();
}

void VisualSearchCoordinator::sweep() {
  const VisualModelLoader& loader = VisualModelLoader::shared();
  if (!loader.enabled() || loader.state() != VisualModelLoader::State::ready) return;
  // Cleared before the loop because schedule() refuses failed ids; each sweep thus gives them
  // another try.
  failedIds_.clear();
  const auto assets = assetsProvider_();
  Log::search().notice("index sweep assets=" + std::to_string(assets.size()) + " queuedBefore=" + std::to_string(queue_.size()),
                       "Search index sweep",
                       LogData{{"assets", std::to_string(assets.size())}, {"ready", "true"},
                               {"queuedBefore", std::to_string(queue_.size())}});
  for (const auto& asset : assets) schedule(asset);
}

void VisualSearchCoordinator::projectOpened() {
  const bool enabled = VisualModelLoader::shared().enabled();
  Log::search().notice(std::string("index project opened enabled=") + (enabled ? "true" : "false"),
                       "Search index project opened",
                       LogData{{"enabled", enabled ? "true" : "false"}});
  // The lambda is no coroutine itself: it copies the pointer into openTask()'s parameter, which
  // lives in the coroutine frame, so nothing depends on the lambda's captures after a suspension.
  async::startTask([self = QPointer<VisualSearchCoordinator>(this)] { return openTask(self); });
}

QCoro::Task<> VisualSearchCoordinator::openTask(QPointer<VisualSearchCoordinator> self) {
  co_await VisualModelLoader::shared().prepare();
  if (self) self->sweep();
}

void VisualSearchCoordinator::ensureWorker() {
  // A running worker picks up newly queued ids on its next pass, so a second one is not started.
  if (worker_) return;
  const int64_t g = ++workerGeneration_;
  Log::search().notice("index worker start generation=" + std::to_string(g) + " depth=" + std::to_string(queue_.size()),
                       "Search index worker started",
                       LogData{{"generation", std::to_string(g)}, {"queueDepth", std::to_string(queue_.size())},
                               {"batchTotal", std::to_string(batchTotal_)}});
  worker_ = std::make_shared<Worker>();
  async::startTask([self = QPointer<VisualSearchCoordinator>(this), g, w = worker_] { return runWorker(self, g, w); });
}

QCoro::Task<> VisualSearchCoordinator::runWorker(QPointer<VisualSearchCoordinator> self, int64_t generation,
                                                 std::shared_ptr<Worker> worker) {
  // Let the caller of schedule() return before the first pass.
  co_await async::sleepFor(std::chrono::milliseconds(0));
  for (;;) {
    if (!self || worker->cancel.isCancelled()) break;
    MediaAssetRef asset = self->dequeue();
    // An empty queue ends the worker, and dequeue() has then reset the batch; the next accepted
    // schedule() starts a new worker.
    if (!asset) break;
    (void)co_await waitForExports(worker->cancel.token());
    if (!self) break;
    self->setCounters(self->batchTotal_, self->batchCompleted_, 0);
    co_await self->indexOne(asset, worker);
  }
  worker->finished = true;
  // After cancelIndexing(), worker_ is null or already a newer worker, which this task must not
  // clear.
  if (self && self->workerGeneration_ == generation && self->worker_ == worker) self->worker_.reset();
}

MediaAssetRef VisualSearchCoordinator::dequeue() {
  while (!queue_.empty()) {
    const std::string id = queue_.front();
    queue_.erase(queue_.begin());
    for (const auto& asset : assetsProvider_())
      if (asset && asset->id() == id) return asset;
    // The id's asset is no longer listed by the provider. It counts as completed so that the batch
    // can still reach its total: 1 of 3 becomes 2 of 3.
    setCounters(batchTotal_, batchCompleted_ + 1, currentAssetFraction_);
  }
  resetBatch();
  return nullptr;
}

void VisualSearchCoordinator::resetBatch() { setCounters(0, 0, 0); }

QCoro::Task<> VisualSearchCoordinator::indexOne(MediaAssetRef asset, std::shared_ptr<Worker> worker) {
  QPointer<VisualSearchCoordinator> self(this);
  const int64_t generation = workerGeneration_;
  // A pass of a cancelled worker no longer counts in the new batch.
  const auto complete = [self, generation, worker] {
    if (self && !worker->cancel.isCancelled() && self->workerGeneration_ == generation)
      self->setCounters(self->batchTotal_, self->batchCompleted_ + 1, self->currentAssetFraction_);
  };
  const auto embedder = VisualModelLoader::shared().embedder();
  if (!embedder) {
    complete();
    co_return;
  }
  const bool t = needsTranscript(*asset);
  // When a transcript is needed too, the visual step fills only the first half of the asset's
  // share: visual progress 0.6 shows as 0.3, and without a transcript as 0.6.
  const double w = t ? 0.5 : 1.0;
  const std::string id = asset->id();
  const std::string path = localPath(*asset);
  const ClipType type = asset->type();
  const double duration = asset->duration();
  const auto started = std::chrono::steady_clock::now();
  const CancellationToken token = worker->cancel.token();
  // The transcript job stops with the worker, or alone when the visual step fails.
  CancellationSource transcriptStop;
  // Declared after transcriptStop and therefore destroyed before it, so the callback cannot reach
  // a dead source.
  std::stop_callback followWorker(token.native(), [&transcriptStop] { transcriptStop.cancel(); });
  // A QCoro::Task starts at once: the job runs to its first suspension here and then goes on
  // beside the visual step.
  auto transcript = transcriptJob(t, path, type == ClipType::video, transcriptStop.token());

  QObject* context = this;
  // Handed to the indexer on the pool thread, while the counters belong to the main thread; the
  // update is therefore posted instead of made in place.
  const VisualIndexer::Progress progress = [self, w, context](double f) {
    async::post(context, [self, f, w] {
      if (self) self->setCounters(self->batchTotal_, self->batchCompleted_, f * w);
    });
  };
  // The captures are copies, so the pool thread does not touch the asset. Audio has no visual step
  // and succeeds at once, leaving only the transcript.
  auto visualWork = async::runDetached([type, path, duration, embedder, token, progress]() -> Expected<void, VisualIndexer::Error> {
    if (type == ClipType::video)
      return VisualIndexer::index(path, duration, *embedder, SearchIndexConfig::samplingOptions(), token, progress);
    if (type == ClipType::image) return VisualIndexer::indexImage(path, *embedder, token);
    return {};
  });
  auto visual = co_await visualWork;
  std::optional<std::string> failure;
  bool cancelled = false;
  double visualSeconds = 0;
  if (!visual) {
    // The transcript job is awaited even though its result is dropped; otherwise the worker could
    // report itself finished while the job was still open.
    transcriptStop.cancel();
    (void)co_await transcript;
    cancelled = visual.error().cancelled;
    if (!cancelled) failure = visual.error().message;
  } else {
    if (self) {
      // The key comes from the media file, not from the index, so a rebuilt index can have the
      // same key as the loaded one. Dropping the loaded copy makes the next search read the new
      // file.
      self->loadedIndexes_.erase(id);
      self->setCounters(self->batchTotal_, self->batchCompleted_, w);
    }
    visualSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const TranscriptOutcome spoken = co_await transcript;
    cancelled = spoken.cancelled;
    failure = spoken.error;
  }
  if (cancelled) {
    // A cancelled asset is not put in failedIds_, so a later schedule() can take it up again.
    Log::search().notice("index cancelled asset=" + id + " type=" + std::string(toString(type)));
  } else if (failure) {
    if (self) self->failedIds_.insert(id);
    Log::search().warning("index failed asset=" + id + ": " + *failure);
  } else {
    const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    Log::search().notice(fmt::format("indexed {} visual={:.1f}s total={:.1f}s transcribed={}", id.substr(0, 8),
                                     visualSeconds, total, t ? "true" : "false"));
  }
  complete();
}

QCoro::Task<> VisualSearchCoordinator::cancelIndexing() {
  // The worker is detached before it is signalled, so a schedule() during the wait below can start
  // a new one with its own cancel flag. Queue and counters are cleared even when no worker runs.
  // After the first suspension only `noted` is used, not this object, which may be gone by then.
  std::shared_ptr<Worker> noted = worker_;
  ++workerGeneration_;
  worker_.reset();
  queue_.clear();
  resetBatch();
  if (!noted) co_return;
  noted->cancel.cancel();
  while (!noted->finished) co_await async::sleepFor(std::chrono::milliseconds(20));
}

QCoro::Task<std::vector<SearchHit>> VisualSearchCoordinator::search(std::string query, int64_t limit,
                                                                    std::optional<std::set<std::string>> within) {
  const VisualModelLoader& loader = VisualModelLoader::shared();
  const auto embedder = loader.embedder();
  if (!embedder || loader.state() != VisualModelLoader::State::ready) co_return std::vector<SearchHit>{};
  const QString trimmed = QString::fromStdString(query).trimmed();
  if (trimmed.isEmpty()) co_return std::vector<SearchHit>{};
  std::vector<std::pair<std::string, std::string>> candidates;
  for (const auto& asset : assetsProvider_()) {
    if (!asset || !isVisual(asset->type())) continue;
    if (within && !within->count(asset->id())) continue;
    candidates.emplace_back(asset->id(), localPath(*asset));
  }
  if (candidates.empty()) co_return std::vector<SearchHit>{};
  QPointer<VisualSearchCoordinator> self(this);
  // The map is copied so that the main thread may change loadedIndexes_ during the search; the
  // copied shared_ptrs keep the indexes themselves alive.
  auto work = async::runDetached([candidates, cache = loadedIndexes_, embedder, text = trimmed.toStdString(), limit] {
    return runSearch(candidates, cache, embedder, text, limit);
  });
  SearchOutcome outcome = co_await work;
  if (self) {
    for (auto& [id, entry] : outcome.loaded) self->loadedIndexes_[id] = std::move(entry);
  }
  co_return outcome.hits;
}

void VisualSearchCoordinator::sweepAll() {
  for (const auto& c : registry())
    if (c) c->sweep();
}

QCoro::Task<> VisualSearchCoordinator::cancelAll() {
  for (const auto& c : registry())
    if (c) co_await c->cancelIndexing();
}

QCoro::Task<> VisualSearchCoordinator::resetAll() {
  for (const auto& c : registry()) {
    if (!c) continue;
    co_await c->cancelIndexing();
    // The coordinator may have been destroyed during the await, so the pointer is tested again.
    if (!c) continue;
    c->loadedIndexes_.clear();
    c->failedIds_.clear();
  }
}

QCoro::Task<> VisualSearchCoordinator::clearIndexGlobally() {
  // The order matters: workers found running have finished and the loaded copies are dropped
  // before the files go, and the sweep comes last so that it finds the indexes missing and queues
  // the assets again.
  co_await resetAll();
  QFuture<void> clearing = async::runDetached([] { EmbeddingStore::clearAll(); });
  co_await clearing;
  sweepAll();
}

}  // namespace tremvalo
