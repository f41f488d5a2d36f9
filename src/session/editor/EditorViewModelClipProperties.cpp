// Property changes built on the transactions: fades, text styles and box
// positions, each with a live and a committed form sharing one change.
#include <algorithm>

#include "core/platform/base/Checked.h"
#include "core/platform/undo/UndoManager.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo {
namespace {

// The edge's fade becomes max(frames, 0); then the fade-in is kept within
// the clip and the fade-out within what the fade-in leaves.
void setFade(Clip& clip, FadeEdge edge, int64_t frames) {
  const int64_t f = std::max<int64_t>(frames, 0);
  const int64_t d = clip.durationFrames;
  const int64_t fadeIn = std::max<int64_t>(std::min(edge == FadeEdge::left ? f : clip.fadeInFrames, d), 0);
  // fadeIn lies in 0...max(d, 0), so d - fadeIn cannot overflow.
  const int64_t room = d - fadeIn;
  const int64_t fadeOut = std::max<int64_t>(std::min(edge == FadeEdge::right ? f : clip.fadeOutFrames, room), 0);
  clip.fadeInFrames = fadeIn;
  clip.fadeOutFrames = fadeOut;
}

// A clip's style (the default one when it has none) changed, then its box
// fitted to the text when asked, on the canvas read before any clip.
struct TextStyleEdit {
  EditorViewModel::TextStyleChange change;
  bool fitToContent = false;
  double canvasW = 0;
  double canvasH = 0;

  static TextStyleEdit on(const Timeline& canvas, EditorViewModel::TextStyleChange change, bool fitToContent) {
    return {change, fitToContent, static_cast<double>(canvas.width), static_cast<double>(canvas.height)};
  }
  void operator()(Clip& clip) const {
    if (!clip.textStyle) clip.textStyle.emplace();
    change(*clip.textStyle);
    if (fitToContent) EditorViewModel::fitTextClipToContentIfNeeded(clip, canvasW, canvasH);
  }
};

}  // namespace

// ---- Fades ----

void EditorViewModel::applyFade(const std::string& clipId, FadeEdge edge, int64_t frames) {
  applyClipProperty(clipId, false, [edge, frames](Clip& c) { setFade(c, edge, frames); });
}

void EditorViewModel::commitFade(const std::string& clipId, FadeEdge edge, int64_t frames) {
  commitClipPropertyNamed(clipId, edge == FadeEdge::left ? "Change Fade In" : "Change Fade Out",
                          [edge, frames](Clip& c) { setFade(c, edge, frames); });
}

// ---- Text styles ----

void EditorViewModel::applyTextStyle(const std::string& clipId, bool fitToContent, TextStyleChange change) {
  applyClipProperty(clipId, true, TextStyleEdit::on(activeTimeline(), change, fitToContent));
}

void EditorViewModel::commitTextStyle(const std::string& clipId, bool fitToContent, TextStyleChange change) {
  commitClipProperty(clipId, TextStyleEdit::on(activeTimeline(), change, fitToContent));
}

void EditorViewModel::applyTextStyles(const std::vector<std::string>& clipIds, bool fitToContent,
                                      TextStyleChange change) {
  applyClipProperties(clipIds, true, TextStyleEdit::on(activeTimeline(), change, fitToContent));
}

void EditorViewModel::commitTextStyles(const std::vector<std::string>& clipIds, bool fitToContent,
                                       TextStyleChange change) {
  commitClipProperties(clipIds, TextStyleEdit::on(activeTimeline(), change, fitToContent));
}

// ---- Positions ----

void EditorViewModel::writePosition(Clip& clip, std::optional<double> setX, std::optional<double> setY) const {
  const int64_t playhead = playheadState_->timelineFrame();
  auto frame = checked::sub(playhead, clip.startFrame);
  if (!frame) return;
  if (clip.positionTrack && !clip.positionTrack->empty()) {
    AnimPair corner = clip.positionTrack->sample(*frame, AnimPair{0, 0});
    if (setX) corner.a = *setX;
    if (setY) corner.b = *setY;
    clip.upsertKeyframe(&Clip::positionTrack, playhead, corner);
    return;
  }
  Transform& t = clip.transform;
  AnimPair size{t.width, t.height};
  if (clip.scaleTrack) size = clip.scaleTrack->sample(*frame, size);
  // An absent coordinate keeps its centre exactly, not a recomputed one.
  if (setX) t.centerX = *setX + size.a / 2;
  if (setY) t.centerY = *setY + size.b / 2;
}

void EditorViewModel::applyPositions(const std::vector<std::string>& clipIds, std::optional<double> setX,
                                     std::optional<double> setY) {
  applyClipProperties(clipIds, false, [&](Clip& c) { writePosition(c, setX, setY); });
}

void EditorViewModel::commitPositions(const std::vector<std::string>& clipIds, std::optional<double> setX,
                                      std::optional<double> setY) {
  if (commitClipPropertiesFiled(clipIds, [&](Clip& c) { writePosition(c, setX, setY); }))
    setUndoActionName("Change Position");
}

}  // namespace tremvalo
