#pragma once
// One project's visual-search indexing and queries. It queues the media
// that need work (a missing or stale index file, a missing on-device
// transcript), runs one worker that takes them one at a time (indexing a
// video or image while its transcript is made alongside), publishes the
// batch's progress, and answers text queries from the index files.
//
// Main thread. The worker is a main-thread task; indexing, loading index
// files and scoring run on the thread pool. Every live coordinator is in
// a weak registry, through which the model loader sweeps, cancels and
// resets them all.
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include "core/models/ClipType.h"
#include "core/platform/async/Cancellation.h"
#include "services/search/indexing/EmbeddingStore.h"
#include "services/search/query/VisualSearch.h"
#include "session/ports/SearchIndexCoordinator.h"

namespace tremvalo {

class EditorViewModel;

class VisualSearchCoordinator : public QObject, public SearchIndexCoordinator {
  Q_OBJECT

 public:
  // The session's coordinator when it is this one (the program's sessions);
  // null for a session made with the do-nothing default.
  static VisualSearchCoordinator* of(const EditorViewModel& session);

  struct LoadedIndex {
    std::string key;
    std::shared_ptr<const EmbeddingStore::AssetIndex> index;
  };

  VisualSearchCoordinator();
  ~VisualSearchCoordinator() override;

  void setAssetsProvider(std::function<std::vector<MediaAssetRef>()> provider) override;
  void schedule(const MediaAssetRef& asset) override;
  // The project's window is built: prepare the model, then sweep.
  void projectOpened();
  void sweep();

  int64_t batchTotal() const { return batchTotal_; }
  int64_t batchCompleted() const { return batchCompleted_; }
  double currentAssetFraction() const { return currentAssetFraction_; }
  double indexingProgress() const;
  // (clamped fraction + completed) / total, at most 1; 0 without a batch.
  static double progressOf(int64_t total, int64_t completed, double fraction);
  const std::vector<std::string>& queue() const { return queue_; }
  const std::set<std::string>& failedIds() const { return failedIds_; }
  bool hasWorker() const { return worker_ != nullptr; }
  const std::map<std::string, LoadedIndex>& loadedIndexes() const { return loadedIndexes_; }

  // Best shots first, at most `limit`, of the assets in `within` when
  // given; empty whenever it cannot answer.
  QCoro::Task<std::vector<SearchHit>> search(std::string query, int64_t limit,
                                             std::optional<std::set<std::string>> within);

  // Stops the worker, empties the queue and resets the batch.
  QCoro::Task<> cancelIndexing();

  static std::vector<QPointer<VisualSearchCoordinator>> registry();
  static void sweepAll();
  static QCoro::Task<> cancelAll();
  static QCoro::Task<> resetAll();
  // Resets all, deletes every index file, and sweeps all again.
  static QCoro::Task<> clearIndexGlobally();

  // Visual weight of an asset's pass: half when it also needs a transcript.
  static bool needsTranscript(const MediaAsset& asset);

 signals:
  // The batch counters or the current asset's fraction changed.
  void progressChanged();

 private:
  struct Worker {
    CancellationSource cancel;
    bool finished = false;
  };

  void ensureWorker();
  MediaAssetRef dequeue();
  void resetBatch();
  QCoro::Task<> indexOne(MediaAssetRef asset, std::shared_ptr<Worker> worker);
  static QCoro::Task<> runWorker(QPointer<VisualSearchCoordinator> self, int64_t generation,
                                 std::shared_ptr<Worker> worker);
  static QCoro::Task<> openTask(QPointer<VisualSearchCoordinator> self);
  void setCounters(int64_t total, int64_t completed, double fraction);
  bool needsVisualWork(const MediaAsset& asset) const;

  int64_t batchTotal_ = 0;
  int64_t batchCompleted_ = 0;
  double currentAssetFraction_ = 0;
  std::function<std::vector<MediaAssetRef>()> assetsProvider_ = [] { return std::vector<MediaAssetRef>{}; };
  std::vector<std::string> queue_;
  std::set<std::string> failedIds_;
  std::shared_ptr<Worker> worker_;
  int64_t workerGeneration_ = 0;
  std::map<std::string, LoadedIndex> loadedIndexes_;
};

}  // namespace tremvalo
