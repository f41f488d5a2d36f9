#include "reels/ReelsPipeline.h"

#include <algorithm>

#include "editor/viewmodel/EditorViewModel.h"

namespace tremvalo {

std::string ReelsStage::label() const {
  const int64_t n = std::min(done + 1, total);
  switch (kind) {
    case Kind::idle: return {};
    case Kind::transcribing: return "Транскрибування…";
    case Kind::planning: return "Вибір ідей…";
    case Kind::analyzing: return "Аналіз кадрів " + std::to_string(n) + " з " + std::to_string(total) + "…";
    case Kind::building: return "Збірка рілса " + std::to_string(n) + " з " + std::to_string(total) + "…";
  }
  return {};
}

EditorViewModel* ReelsPipeline::editor() const { return static_cast<EditorViewModel*>(editor_.data()); }

void ReelsPipeline::setEditor(EditorViewModel* editor) {
  if (editor_.data() == editor) return;
  editor_ = editor;
  emit editorChanged();
}

QCoro::Task<int64_t> ReelsPipeline::estimatedCost(std::string assetId, std::optional<std::string> locale) {
  co_return 0;
}

ReelsPipeline* ReelsPipeline::of(EditorViewModel& session) {
  return dynamic_cast<ReelsPipeline*>(&session.reelsController());
}

void ReelsPipeline::setStage(Stage v) {
  if (stage_ == v) return;
  stage_ = v;
  emit stageChanged();
}

void ReelsPipeline::setResults(std::vector<ReelResult> v) {
  if (results_ == v) return;
  results_ = std::move(v);
  emit resultsChanged();
}

void ReelsPipeline::setErrorMessage(std::optional<std::string> v) {
  if (errorMessage_ == v) return;
  errorMessage_ = std::move(v);
  emit errorMessageChanged();
}

}  // namespace tremvalo
