// Which media files of the project are missing. The file checks run off
// the main thread; the result lands only while the session and its scan
// are still current.
#include <qcoro/qcorotask.h>
#include <QPointer>

#include "editor/viewmodel/EditorViewModel.h"
#include "models/MediaAsset.h"
#include "models/MediaResolver.h"
#include "platform/async/Async.h"

namespace tremvalo {

class MissingMediaScan {
 public:
  static QCoro::Task<> run(QPointer<EditorViewModel> session, CancellationToken token,
                           std::vector<MediaManifestEntry> entries, std::optional<std::string> projectPath) {
    // The work is started in its own statement: g++ 12 mishandles
    // temporaries with destructors inside a co_await expression.
    QFuture<std::set<std::string>> checked =
        async::runDetached([entries = std::move(entries), projectPath = std::move(projectPath)] {
          return MediaResolver::missingAssetIds(entries, projectPath);
        });
    std::set<std::string> missing = co_await checked;
    // A newer scan, or a closed project, makes this result stale.
    if (token.isCancelled() || !session) co_return;
    session->finishMissingMediaScan(std::move(missing));
  }
};

namespace {

// Items still being produced have no file yet; they are not missing.
bool stillInProduction(const MediaAsset& asset) {
  using Kind = GenerationStatus::Kind;
  switch (asset.generationStatus().kind()) {
    case Kind::preparing:
    case Kind::generating:
    case Kind::downloading:
    case Kind::rendering:
      return true;
    case Kind::failed: {
      const auto& input = asset.generationInput();
      return input && input->backendJobId && !input->backendJobId->empty() && input->resultURLs &&
             !input->resultURLs->empty();
    }
    case Kind::none:
      return false;
  }
  return false;
}

}  // namespace

void EditorViewModel::refreshMissingMediaCache() {
  std::vector<MediaManifestEntry> entries = mediaManifest_.entries;
  std::optional<std::string> projectPath;
  if (projectURL_) projectPath = projectURL_->toLocalFile().toStdString();
  if (missingMediaRefreshTask_) missingMediaRefreshTask_->cancel();
  missingMediaRefreshTask_.emplace();
  MissingMediaScan::run(QPointer<EditorViewModel>(this), missingMediaRefreshTask_->token(),
                        std::move(entries), std::move(projectPath));
}

void EditorViewModel::finishMissingMediaScan(std::set<std::string> missing) {
  for (const MediaAssetRef& asset : mediaAssets_)
    if (asset && stillInProduction(*asset)) missing.erase(asset->id());
  setMissingMediaRefs(std::move(missing));
  missingMediaRefreshTask_.reset();
}

}  // namespace tremvalo
