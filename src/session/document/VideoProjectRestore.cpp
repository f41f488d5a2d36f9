// Media restore, in two phases so that opening never waits on the disk:
// every manifest entry with a location becomes an asset at once; then a
// worker checks which files exist and the main thread settles each asset
// (visuals and metadata for files that are there, offline for files that
// are gone, interrupted imports failed, resumable generations kept).
#include <algorithm>
#include <filesystem>
#include <unordered_map>

#include <QPointer>

#include "core/models/MediaAsset.h"
#include "core/models/MediaResolver.h"
#include "core/platform/async/Async.h"
#include "core/platform/base/FileOps.h"
#include "core/platform/base/Log.h"
#include "core/platform/base/QtFileName.h"
#include "session/document/VideoProject.h"

namespace tremvalo {
namespace {

bool hasBackendJob(const MediaAsset& asset) {
  const auto& input = asset.generationInput();
  return input && input->backendJobId && !input->backendJobId->empty();
}

}  // namespace

void VideoProject::restoreAssetsFromManifest() {
  EditorViewModel& session = *editorViewModel_;
  const std::vector<MediaManifestEntry> entries = session.mediaManifest().entries;
  std::vector<RestoredMediaCandidate> candidates;
  std::set<std::string> missing;
  int64_t missingCount = 0;
  // External files the user has not vouched for are shown where they are
  // said to be and read by nothing: no existence check, no probe.
  const std::set<std::string> outside = session.withholdUnrecordedExternalMedia(entries);
  // One pass, one list: a library of 100,000 entries opens as fast as one
  // of ten (the list set and the manifest read once, not once an entry).
  const std::unordered_map<std::string, QUrl> urls =
      MediaResolver::expectedURLMap(entries, session.projectURL(), session.outsideMediaRefs());
  std::vector<MediaAssetRef> assets = session.mediaAssets();
  assets.reserve(assets.size() + entries.size());
  for (const MediaManifestEntry& entry : entries) {
    if (outside.contains(entry.id)) {
      assets.push_back(std::make_shared<MediaAsset>(entry, filename::fileUrl(entry.source.path)));
      missing.insert(entry.id);
      ++missingCount;
      continue;
    }
    const auto url = urls.find(entry.id);
    if (url == urls.end()) {
      Log::project().warning("restore: could not resolve URL for entry id=" + entry.id + " name=" + entry.name);
      missing.insert(entry.id);
      ++missingCount;
      continue;
    }
    assets.push_back(std::make_shared<MediaAsset>(entry, url->second));
    candidates.push_back({entry.id, entry.name, url->second, entry.type});
  }
  session.setMediaAssets(std::move(assets));
  session.setMissingMediaRefs(missing);
  const auto manifestEntries = static_cast<int64_t>(entries.size());

  const QPointer<VideoProject> self(this);
  async::runDetached([candidates] {
    return existingMediaRefs(candidates);
  }).then(this, [self, candidates, missing, missingCount, manifestEntries](std::set<std::string> existing) {
    // A check that is already done when this is attached runs here at
    // once; the scan still waits for a later turn, after the window.
    async::post(self, [self, candidates, existing, missing, missingCount, manifestEntries] {
      self->finishRestoredMediaScan(candidates, existing, missing, missingCount, manifestEntries);
    });
  });
}

// Media is there only as a regular file: a device, a FIFO or a folder
// named by an entry is never opened and shows as offline. A sequence
// names no file of its own and only has to exist.
std::set<std::string> VideoProject::existingMediaRefs(const std::vector<RestoredMediaCandidate>& candidates) {
  std::set<std::string> existing;
  for (const RestoredMediaCandidate& c : candidates) {
    const std::string path = filename::localPath(c.url);
    std::error_code ec;
    const bool there = c.type == ClipType::sequence ? std::filesystem::exists(path, ec) : files::isRegularFile(path);
    if (there) existing.insert(c.id);
  }
  return existing;
}

void VideoProject::finishRestoredMediaScan(const std::vector<RestoredMediaCandidate>& candidates,
                                           const std::set<std::string>& existingRefs,
                                           std::set<std::string> initialMissingRefs, int64_t initialMissingCount,
                                           int64_t manifestEntries) {
  EditorViewModel& session = *editorViewModel_;
  std::unordered_map<std::string, MediaAssetRef> byId;
  for (const MediaAssetRef& asset : session.mediaAssets()) byId[asset->id()] = asset;  // the later one wins

  std::set<std::string> missing = std::move(initialMissingRefs);
  int64_t missingCount = initialMissingCount;
  int64_t restored = 0;
  for (const RestoredMediaCandidate& candidate : candidates) {
    auto found = byId.find(candidate.id);
    if (found == byId.end()) continue;  // removed meanwhile
    const MediaAssetRef& asset = found->second;

    if (existingRefs.count(candidate.id)) {
      if (asset->importInput()) {
        if (asset->generationStatus().isFailed()) continue;
        asset->setImportInput(std::nullopt);
        asset->setGenerationStatus(GenerationStatus::none());
        neighbours_->updateManifestMetadata(session, asset);
      }
      if (asset->generationStatus().kind() != GenerationStatus::Kind::none && !hasBackendJob(*asset)) {
        asset->setGenerationStatus(GenerationStatus::none());
        neighbours_->updateManifestMetadata(session, asset);
      }
      ++restored;
      editorViewModel_->mediaVisualCache().generateVisuals(asset);
      // A file that is there but does not read as media (empty, cut short,
      // not media at all) cannot be used: it is marked like an import that
      // turned out unreadable, not shown as present with no length.
      asset->loadMetadata(metadataSource_, [self = QPointer<VideoProject>(this), asset,
                                            name = candidate.name](bool readable) {
        if (readable || !self) return;
        EditorViewModel& vm = *self->editorViewModel_;
        const auto& assets = vm.mediaAssets();
        if (std::find(assets.begin(), assets.end(), asset) == assets.end()) return;  // removed meanwhile
        std::set<std::string> unprocessable = vm.unprocessableMediaRefs();
        unprocessable.insert(asset->id());
        vm.setUnprocessableMediaRefs(std::move(unprocessable));
        Log::project().warning("restore: media file unreadable id=" + asset->id() + " name=" + name +
                               " path=" + asset->url().toLocalFile().toStdString());
      });
      continue;
    }

    if (asset->importInput()) {
      if (!asset->generationStatus().isFailed()) {
        asset->setGenerationStatus(GenerationStatus::failed("Import interrupted"));
        neighbours_->updateManifestMetadata(session, asset);
      }
    } else if (asset->isRecoveringGeneration()) {
      asset->setGenerationStatus(GenerationStatus::generating());
      neighbours_->updateManifestMetadata(session, asset);
    } else {
      Log::project().warning("restore: media file missing id=" + candidate.id + " name=" + candidate.name +
                             " path=" + candidate.url.toLocalFile().toStdString());
      missing.insert(candidate.id);
      ++missingCount;
    }
  }
  session.setMissingMediaRefs(std::move(missing));
  neighbours_->resumePendingGenerations(session);
  Log::project().notice(
      "restore ok restored=" + std::to_string(restored) + " missing=" + std::to_string(missingCount),
      "Media restored",
      LogData{{"restored", std::to_string(restored)},
              {"missing", std::to_string(missingCount)},
              {"manifestEntries", std::to_string(manifestEntries)}});
}

}  // namespace tremvalo
