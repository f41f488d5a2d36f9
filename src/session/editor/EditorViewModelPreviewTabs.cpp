// The preview panel's tabs (the timeline and media items), their
// back/forward history and the media tab's playhead.
#include <algorithm>

#include "core/models/MediaAsset.h"
#include "core/platform/base/Checked.h"
#include "core/platform/base/FrameCount.h"
#include "session/editor/EditorViewModel.h"
#include "core/platform/base/FileNameText.h"

namespace tremvalo {
namespace {

const std::string kTimelineTabId(PreviewTab::kTimelineId);

PreviewTab tabFor(const MediaAsset& asset) {
  return PreviewTab::mediaAsset(asset.id(), filename::shownText(asset.name()), asset.type());
}

}  // namespace

PreviewTab EditorViewModel::activePreviewTab() const {
  for (const PreviewTab& tab : previewTabs_)
    if (tab.id() == activePreviewTabId_) return tab;
  return PreviewTab::timeline();
}

void EditorViewModel::activateTabInEngine() {
  if (std::shared_ptr<VideoEngine> engine = videoEngine_) engine->activateTab(activePreviewTab());
}

void EditorViewModel::openPreviewTab(const MediaAsset& asset, int64_t atSourceFrame) {
  const PreviewTab tab = tabFor(asset);
  const std::string id = tab.id();
  // An open tab stays as it is, its name included.
  if (std::none_of(previewTabs_.begin(), previewTabs_.end(),
                   [&](const PreviewTab& t) { return t.id() == id; })) {
    std::vector<PreviewTab> tabs = previewTabs_;
    tabs.push_back(tab);
    setPreviewTabs(std::move(tabs));
  }
  setActivePreviewTabId(id);
  setSourcePlayheadFrame(atSourceFrame);
  // After the playhead, so the engine seeks the media to it.
  if (std::shared_ptr<VideoEngine> engine = videoEngine_) engine->activateTab(tab);
  pushPreviewHistory(id);
}

void EditorViewModel::selectMediaAsset(const MediaAsset& asset, int64_t atSourceFrame) {
  setSelectedTimelineIds({});
  openPreviewTab(asset, atSourceFrame);
  syncSelectionToActiveTab();
  setMediaPanelShowMediaTabTick(mediaPanelShowMediaTabTick_ + 1);
  refreshMissingMediaCache();
}

void EditorViewModel::selectPreviewTab(const std::string& id) {
  if (std::none_of(previewTabs_.begin(), previewTabs_.end(),
                   [&](const PreviewTab& t) { return t.id() == id; }))
    return;
  if (id == activePreviewTabId_) return;
  setActivePreviewTabId(id);
  activateTabInEngine();
  syncSelectionToActiveTab();
  pushPreviewHistory(id);
}

void EditorViewModel::pushPreviewHistory(const std::string& id) {
  std::vector<std::string> history = previewTabHistory_;
  // Going somewhere new drops the forward history.
  const size_t keep = static_cast<size_t>(std::max<int64_t>(previewTabHistoryIndex_, 0)) + 1;
  if (keep < history.size()) history.resize(keep);
  if (!history.empty() && history.back() == id) {
    setPreviewTabHistory(std::move(history));
    return;
  }
  history.push_back(id);
  const int64_t last = static_cast<int64_t>(history.size()) - 1;
  setPreviewTabHistory(std::move(history));
  setPreviewTabHistoryIndex(last);
}

void EditorViewModel::stepPreviewHistory(int64_t step) {
  auto target = checked::add(previewTabHistoryIndex_, step);
  if (!target || *target < 0 || *target >= static_cast<int64_t>(previewTabHistory_.size())) return;
  setPreviewTabHistoryIndex(*target);
  const std::string& entry = previewTabHistory_[static_cast<size_t>(*target)];
  if (entry == activePreviewTabId_) return;
  setActivePreviewTabId(entry);
  activateTabInEngine();
  syncSelectionToActiveTab();
}

void EditorViewModel::closePreviewTab(const std::string& id) {
  if (id == kTimelineTabId) return;
  const bool wasActive = id == activePreviewTabId_;
  std::vector<PreviewTab> tabs = previewTabs_;
  tabs.erase(std::remove_if(tabs.begin(), tabs.end(), [&](const PreviewTab& t) { return t.id() == id; }),
             tabs.end());
  setPreviewTabs(std::move(tabs));

  std::vector<std::string> history = previewTabHistory_;
  history.erase(std::remove(history.begin(), history.end(), id), history.end());
  if (history.empty()) history.push_back(kTimelineTabId);
  const int64_t last = static_cast<int64_t>(history.size()) - 1;
  setPreviewTabHistory(std::move(history));
  setPreviewTabHistoryIndex(std::min(previewTabHistoryIndex_, last));

  if (!wasActive) return;
  setActivePreviewTabId(
      previewTabHistory_[static_cast<size_t>(std::max<int64_t>(previewTabHistoryIndex_, 0))]);
  activateTabInEngine();
}

void EditorViewModel::closeAllPreviewTabs() {
  setPreviewTabs({PreviewTab::timeline()});
  setActivePreviewTabId(kTimelineTabId);
  setPreviewTabHistory({kTimelineTabId});
  setPreviewTabHistoryIndex(0);
  if (std::shared_ptr<VideoEngine> engine = videoEngine_) engine->activateTab(PreviewTab::timeline());
}

void EditorViewModel::syncSelectionToActiveTab() {
  const PreviewTab tab = activePreviewTab();
  if (tab.isMedia()) {
    setSelectedClipIds({});
    setSelectedFolderIds({});
    setSelectedMediaAssetIds({tab.mediaId});
  } else {
    setSelectedMediaAssetIds({});
  }
}

int64_t EditorViewModel::activePreviewDurationFrames() const {
  const PreviewTab tab = activePreviewTab();
  if (!tab.isMedia()) return activeTimeline().totalFrames();
  for (const MediaAssetRef& asset : mediaAssets_) {
    if (!asset || asset->id() != tab.mediaId) continue;
    // A length beyond a frame count reads as nothing to show.
    return wholeFramesIn(asset->duration(), static_cast<double>(activeTimeline().fps)).value_or(0);
  }
  return 0;
}

void EditorViewModel::seekSourceToFrame(int64_t frame, PreviewSeekMode mode) {
  const int64_t target =
      std::min(std::max<int64_t>(activePreviewDurationFrames(), 0), std::max<int64_t>(frame, 0));
  if (mode == PreviewSeekMode::interactive) {
    playheadState_->setSourceFrame(target);
  } else {
    setSourcePlayheadFrame(target);
  }
  if (std::shared_ptr<VideoEngine> engine = videoEngine_) engine->seek(target, mode);
}

}  // namespace tremvalo
