// Importing dropped files and folders: imports run one at a time in call
// order; each scans off the main thread, then applies its plan as one
// undoable step "Import Media" and finalises every new asset.
#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <qcoro/qcorofuture.h>

#include "core/models/MediaAsset.h"
#include "core/platform/async/Async.h"
#include "core/platform/base/Log.h"
#include "core/platform/base/OpenBeneath.h"
#include "core/platform/base/QtFileName.h"
#include "core/platform/base/Uuid.h"
#include "session/editor/EditorViewModel.h"
#include "session/editor/FinderMediaImport.h"
#include "session/editor/ImportRefusals.h"
#include "session/editor/MediaImportScanner.h"

namespace tremvalo {

// One import's turn in the chain: finished once it has applied.
class MediaImportTurn {
 public:
  // Started at once, so a later import can wait on the future before this one has begun its work.
  MediaImportTurn() {
    promise_.start();
    future_ = promise_.future();
  }
  QFuture<void> finished() const { return future_; }
  void finish() { promise_.finish(); }

 private:
  QPromise<void> promise_;
  QFuture<void> future_;
};

using Summary = EditorViewModel::MediaImportSummary;

// The coroutines take their arguments by value, because a reference could dangle once the caller
// has gone on after the first suspension. chain keeps the queue; run does one import.
class FinderImport {
 public:
  // The editor may be destroyed during either wait, so the guarded pointer is tested again after
  // each one. If it is gone, the summary stays as default-constructed.
  static QCoro::Task<Summary> run(QPointer<EditorViewModel> session, std::shared_ptr<MediaImportTurn> previous,
                                  std::shared_ptr<MediaImportTurn> turn, std::vector<QUrl> urls,
                                  std::optional<std::string> folderId, bool userStarted) {
    if (previous) {
      QFuture<void> earlier = previous->finished();
      co_await earlier;
    }
    Summary summary;
    if (session) {
      // What undo goes back to: the state once the earlier import applied.
      EditorViewModel::MediaLibraryUndoSnapshot before = session->mediaLibraryUndoSnapshot();
      std::vector<MediaImportScanner::Root> roots;
      for (const QUrl& url : urls) {
        roots.push_back({filename::localPath(url), folderId});
        // A file the user chose is the user's, whatever a package named.
        if (userStarted) files::admitOutside(roots.back().path);
      }
      // An import the user did not start takes nothing the open package
      // only links to.
      std::optional<std::string> package;
      if (const auto project = session->projectURL(); project && !userStarted) package = filename::localPath(*project);
      // The task owns the roots and a copy of the package path, so the scan reads nothing from the
      // editor while the main thread goes on changing it.
      QFuture<MediaImportPlan> scanning = async::runDetached(
          [roots = std::move(roots), package] { return MediaImportScanner::scan(roots, package); });
      MediaImportPlan plan = co_await scanning;
      // Text documents come in only with an import the user started.
      if (!userStarted) plan.documents.clear();
      if (session) summary = session->applyMediaImportPlan(plan, before);
    }
    // Stands outside the session checks: the next import waits on this turn, and would wait
    // forever if a vanished editor skipped it.
    turn->finish();
    co_return summary;
  }

  // The session must be alive on entry. A QCoro task runs at once up to its first suspension, so
  // the new tail is in place before the caller gets control back, and that is what fixes the
  // order.
  static QCoro::Task<Summary> chain(QPointer<EditorViewModel> session, std::vector<QUrl> urls,
                                    std::optional<std::string> folderId, bool userStarted) {
    // With imports A, B and C started in a row, B waits on A's turn, C on B's, and the tail is
    // C's.
    std::shared_ptr<MediaImportTurn> previous = session->mediaImportTail;
    const int64_t ticket = ++session->mediaImportSequence;
    auto turn = std::make_shared<MediaImportTurn>();
    session->mediaImportTail = turn;
    Summary summary = co_await run(session, std::move(previous), turn, std::move(urls), std::move(folderId),
                                  userStarted);
    // Only the newest import clears the tail. If A ends while B is queued, the sequence is 2 and
    // A's ticket 1, so the tail stays and C will still wait for B.
    if (session && session->mediaImportSequence == ticket) session->mediaImportTail.reset();
    co_return summary;
  }
};

QCoro::Task<Summary> EditorViewModel::importFinderItems(std::vector<QUrl> urls, std::optional<std::string> folderId) {
  return FinderImport::chain(QPointer<EditorViewModel>(this), std::move(urls), std::move(folderId), true);
}

// Shares the queue with importFinderItems, but passes false for userStarted: paths are not
// admitted, documents are dropped and the scanner is told the open package.
QCoro::Task<Summary> importFinderMediaOnly(EditorViewModel& session, std::vector<QUrl> urls,
                                           std::optional<std::string> folderId) {
  return FinderImport::chain(QPointer<EditorViewModel>(&session), std::move(urls), std::move(folderId), false);
}

Summary EditorViewModel::applyMediaImportPlan(const MediaImportPlan& plan, const MediaLibraryUndoSnapshot& before) {
  UndoManager* undo = undoManager_;
  // createFolder files a "New Folder" step of its own; with registration off, the import is left
  // with the single step filed at the end.
  if (undo) undo->disableUndoRegistration();
  std::vector<std::string> folderIds;
  // A planned parent is an index into the folders created so far, so the plan has to list parents
  // before children. For A with B inside, A's id is at index 0 when B is created. An index not
  // reached yet resolves to the top level.
  const auto resolve = [&](const MediaImportPlan::Parent& p) -> std::optional<std::string> {
    if (p.kind == MediaImportPlan::Parent::Kind::existingFolderId) return p.folderId;
    return p.plannedIndex < folderIds.size() ? std::optional<std::string>(folderIds[p.plannedIndex]) : std::nullopt;
  };
  for (const MediaImportPlan::Folder& f : plan.folders) folderIds.push_back(createFolder(f.name, resolve(f.parent)));

  std::vector<MediaAssetRef> created;
  created.reserve(plan.files.size());
  for (const MediaImportPlan::File& f : plan.files) {
    auto asset = std::make_shared<MediaAsset>(uuid::make(), filename::fileUrl(f.path),
                                              f.type, f.name, 0.0);
    asset->setFolderId(resolve(f.parent));
    created.push_back(std::move(asset));
  }
  if (!created.empty()) {
    std::vector<MediaAssetRef> assets = mediaAssets_;
    assets.insert(assets.end(), created.begin(), created.end());
    setMediaAssets(std::move(assets));
    // Copied after the folders were created, so the new entries join them and do not overwrite
    // them.
    MediaManifest manifest = mediaManifest_;
    manifest.entries.reserve(manifest.entries.size() + created.size());
    for (const MediaAssetRef& a : created) manifest.entries.push_back(a->toManifestEntry(projectURL_));
    setMediaManifest(std::move(manifest));
    Log::project().notice("media import applied assets=" + std::to_string(created.size()) +
                              " folders=" + std::to_string(plan.folders.size()),
                          "Media import applied",
                          LogData{{"assets", std::to_string(created.size())},
                                  {"folders", std::to_string(plan.folders.size())},
                                  {"media", std::to_string(mediaAssets_.size())},
                                  {"manifestEntries", std::to_string(mediaManifest_.entries.size())}});
  }
  // Has to be on again before fileUndo below, or the import would leave no step.
  if (undo) undo->enableUndoRegistration();

  for (const MediaImportPlan::Document& d : plan.documents) {
    // addDocument keeps default documents of equal name, so the old one is erased here; importing
    // the same notes twice leaves one document.
    std::vector<ProjectDocument> docs = documents_;
    std::erase_if(docs, [&](const ProjectDocument& doc) {
      return doc.kind == ProjectDocument::kDefaultKind && doc.name == d.name;
    });
    setDocuments(std::move(docs));
    addDocument(d.name, d.content, std::string(ProjectDocument::kDefaultKind));
  }

  // At most one toast is shown, naming the last rejected file; unsupported files take precedence
  // over rejected Lottie files.
  if (!plan.rejectedUnsupportedNames.empty())
    setMediaPanelToast(unsupportedFileToast(plan.rejectedUnsupportedNames.back()));
  else if (!plan.rejectedLottieNames.empty())
    setMediaPanelToast(notLottieToast(plan.rejectedLottieNames.back()));

  // Counted against the snapshot: 12 assets before and 15 now give 3. Documents are not counted,
  // so a plan of documents alone files no step here.
  const Summary summary{static_cast<int64_t>(mediaAssets_.size()) - static_cast<int64_t>(before.mediaAssets.size()),
                        static_cast<int64_t>(mediaManifest_.folders.size()) -
                            static_cast<int64_t>(before.mediaManifest.folders.size())};
  if (summary.assetCount != 0 || summary.folderCount != 0) {
    if (fileUndo([this, before] { restoreMediaLibraryUndoSnapshot(before, "Import Media"); }))
      setUndoActionName("Import Media");
    // Each job shares ownership of its asset but only guards the editor, so it does nothing if the
    // editor is gone by then.
    for (const MediaAssetRef& a : created)
      async::post(this, [session = QPointer<EditorViewModel>(this), a] {
        if (session) session->finalizeImportedAsset(a, {});
      });
  }
  return summary;
}

}  // namespace tremvalo
