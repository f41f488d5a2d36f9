/*
 * Supplies shared behaviour for the session ports: which previews a media item gets, the progress
 * text of a reels run and the reels controller's state setters. Each setter ignores an equal value
 * and otherwise stores first and signals second, so a slot that reads the state back sees the new
 * one.
 */
#include "session/ports/MediaVisualCache.h"
#include "session/ports/ReelsController.h"

#include <algorithm>

#include <QColor>
#include <qcoro/qcorotask.h>

#include "core/models/MediaAsset.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo {

void MediaVisualCache::setSpeakerTints(std::map<int64_t, QColor>) {}

// A null asset is ignored. Video needs both a waveform and thumbnails, while text, Lottie and
// sequence items start no work.
void MediaVisualCache::generateVisuals(const MediaAssetRef& asset) {
  if (!asset) return;
  switch (asset->type()) {
    case ClipType::video:
      generateWaveform(asset);
      generateVideoThumbnails(asset);
      break;
    case ClipType::audio:
      generateWaveform(asset);
      break;
    case ClipType::image:
      generateImageThumbnail(asset);
      break;
    case ClipType::text:
    case ClipType::lottie:
    case ClipType::sequence:
      break;
  }
}

std::string ReelsController::Stage::label() const {
  // `done` counts finished items, so the one in progress is done + 1, capped for the moment after
  // the last: 2 of 5 done shows 3, 5 of 5 still shows 5.
  const int64_t n = std::min(done + 1, total);
  switch (kind) {
    case Kind::idle: return {};
    case Kind::transcribing: return "Транскрибування…";
    case Kind::planning: return "Вибір ідей…";
    case Kind::analyzing: return "Аналіз кадрів " + std::to_string(n) + " з " + std::to_string(total) + "…";
    case Kind::building: return "Збірка рілса " + std::to_string(n) + " з " + std::to_string(total) + "…";
  }
  // Reached only by a value outside the enumerators, since each case returns.
  return {};
}

// The static cast checks nothing at run time: it holds while editor_ is given only EditorViewModel
// objects, as setEditor does. Null stays null.
EditorViewModel* ReelsController::editor() const { return static_cast<EditorViewModel*>(editor_.data()); }

void ReelsController::setEditor(EditorViewModel* editor) {
  if (editor_.data() == editor) return;
  editor_ = editor;
  emit editorChanged();
}

QCoro::Task<int64_t> ReelsController::estimatedCost(std::string, std::optional<std::string>) { co_return 0; }

void ReelsController::setStage(Stage v) {
  if (stage_ == v) return;
  stage_ = v;
  emit stageChanged();
}

void ReelsController::setResults(std::vector<ReelResult> v) {
  if (results_ == v) return;
  results_ = std::move(v);
  emit resultsChanged();
}

void ReelsController::setErrorMessage(std::optional<std::string> v) {
  if (errorMessage_ == v) return;
  errorMessage_ = std::move(v);
  emit errorMessageChanged();
}

}  // namespace tremvalo
