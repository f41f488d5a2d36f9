// Fitting a text clip's box to the text it shows, for the text-style
// transactions. Measuring needs fonts, so a QGuiApplication.
#include <cmath>

#include "core/models/TextLayout.h"
#include "core/platform/undo/UndoManager.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo {

bool EditorViewModel::fitTextClipToContentIfNeeded(Clip& clip, double canvasW, double canvasH) {
  if (clip.mediaType != ClipType::text) return false;
  // A canvas without area would store an infinite or NaN box.
  if (!(canvasW > 0) || !(canvasH > 0) || !std::isfinite(canvasW) || !std::isfinite(canvasH)) return false;
  const TextStyle style = clip.textStyle.value_or(TextStyle{});
  const std::string content = clip.textContent.value_or("");
  const QSizeF box = TextLayout::naturalSize(content, style, 0.9 * canvasW, canvasH);
  const double width = box.width() / canvasW;
  const double height = box.height() / canvasH;

  Transform& t = clip.transform;
  if (std::abs(width - t.width) < 0.0001 && std::abs(height - t.height) < 0.0001) return false;
  switch (style.alignment) {
    case TextStyle::Alignment::left: t.centerX = t.centerX - t.width / 2 + width / 2; break;
    case TextStyle::Alignment::center: break;
    case TextStyle::Alignment::right: t.centerX = t.centerX + t.width / 2 - width / 2; break;
  }
  t.width = width;
  t.height = height;
  t.rotation = 0;
  t.flipHorizontal = false;
  t.flipVertical = false;
  return true;
}

void EditorViewModel::fitTextClipToContent(const std::string& clipId) {
  const auto at = findClip(clipId);
  if (!at) return;
  const Timeline& t = activeTimeline();
  const Clip before = t.tracks[static_cast<size_t>(at->trackIndex)].clips[static_cast<size_t>(at->clipIndex)];
  Clip fitted = before;
  if (!fitTextClipToContentIfNeeded(fitted, static_cast<double>(t.width), static_cast<double>(t.height))) return;
  // The next property commit records one step from the state before the
  // first live change.
  if (!dragBefore_.contains(clipId)) {
    auto states = dragBefore_;
    states.emplace(clipId, before);
    setDragBefore(std::move(states));
  }
  mutateActiveTimeline([&](Timeline& timeline) {
    timeline.tracks[static_cast<size_t>(at->trackIndex)].clips[static_cast<size_t>(at->clipIndex)] = fitted;
  });
  if (std::shared_ptr<VideoEngine> engine = videoEngine_) engine->refreshVisuals();
}

}  // namespace tremvalo
