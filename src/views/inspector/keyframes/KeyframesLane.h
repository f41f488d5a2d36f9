#pragma once
// The keyframes panel of one clip: a strip spanning exactly the clip, a
// ruler block on top (the timeline's ruler over a bar with the clip's
// label) and one lane per animatable property below it.
//
//   frame startFrame ........................ startFrame + durationFrames
//   x     0 ..................................................... width
//
// Pressing or dragging on the ruler block or on empty lane space moves the
// playhead; a keyframe dragged in time snaps to the clip's ends and the
// other properties' keyframes within 4 px and to the playhead within 6 px,
// and lets go beyond 6 px. A drag is one step "Move Keyframe", none when it
// comes back to its start. A keyframe's context menu sets its outgoing
// interpolation or deletes it. There is no keyframe selection: every action
// works on the keyframe under the pointer. Main thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QColor>
#include <QVBoxLayout>
#include <QWidget>

#include "core/models/Clip.h"
#include "views/controls/SnapEngine.h"

namespace tremvalo {

class EditorViewModel;
class KeyframesPanel;
class KeyframesToggleBar;

// The strip's mapping between timeline frames and x; a clip of no frames
// maps as one of a single frame.
namespace keyframetime {
double frameToX(int64_t frame, int64_t start, int64_t duration, double width);
int64_t xToFrame(double x, int64_t start, int64_t duration, double width);
double pointsPerFrame(int64_t duration, double width);
}  // namespace keyframetime

// Snapping of a dragged keyframe.
struct KeyframeSnap {
  static constexpr double kEdgePoints = 4;
  static constexpr double kPlayheadPoints = 6;  // also how far a held snap holds

  struct Result {
    int64_t frame = 0;
    std::optional<double> snapX;  // where the snap line goes; none hides it
    bool ticked = false;          // a snap engaged on this event
  };
  // The playhead (while inside the clip), the clip's two ends, then the
  // keyframes of the clip's other properties, as the session holds it now.
  static std::vector<SnapEngine::SnapTarget> targets(const EditorViewModel& editor, const std::string& clipId,
                                                     AnimatableProperty own);
  static Result apply(int64_t raw, double width, int64_t start, int64_t duration,
                      const std::vector<SnapEngine::SnapTarget>& targets, SnapEngine::SnapState& state);
};

// The timeline's own ruler over the clip's span: ticks on multiples of the
// tick interval counted from the timeline's frame 0, timeline timecode.
class RulerView : public QWidget {
  Q_OBJECT
 public:
  explicit RulerView(QWidget* parent = nullptr);
  void setSpan(int64_t clipStart, int64_t span, int64_t fps);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  int64_t clipStart_ = 0;
  int64_t span_ = 1;
  int64_t fps_ = 30;
};

class ClipRulerBlock : public QWidget {
  Q_OBJECT
 public:
  explicit ClipRulerBlock(KeyframesPanel& panel, QWidget* parent = nullptr);
  void refresh();
  RulerView* ruler() const { return ruler_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  KeyframesPanel& panel_;
  RulerView* ruler_;
  QString label_;
};

class KeyframesLaneRow : public QWidget {
  Q_OBJECT
 public:
  struct KFDrag {
    int64_t originalFrame = 0;
    int64_t currentFrame = 0;
  };

  KeyframesLaneRow(KeyframesPanel& panel, AnimatableProperty property, QWidget* parent = nullptr);
  AnimatableProperty property() const { return property_; }
  void refresh();
  const std::vector<int64_t>& frames() const { return frames_; }
  const std::optional<KFDrag>& drag() const { return drag_; }
  // The keyframe whose hit target holds x, if any (its context menu).
  std::optional<int64_t> keyframeAt(double x) const;
  // Pops up the context menu of the keyframe at that frame.
  void openContextMenu(int64_t frame, const QPoint& globalPos);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  std::optional<int64_t> nearestKeyframe(double x) const;
  void dragTo(double x);

  KeyframesPanel& panel_;
  AnimatableProperty property_;
  std::vector<int64_t> frames_;
  std::optional<KFDrag> drag_;
  SnapEngine::SnapState snapState_;
  bool pressed_ = false;
};

class KeyframesPanel : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kLaneHeight = 22;
  static constexpr int kBlockHeight = 32;

  KeyframesPanel(EditorViewModel& editor, std::string clipId, QWidget* parent = nullptr);

  EditorViewModel& editor() const { return editor_; }
  const std::string& clipId() const { return clipId_; }
  // The clip as the session holds it now; none once it left the timeline.
  const std::optional<Clip>& clip() const { return clip_; }
  int64_t start() const { return clip_ ? clip_->startFrame : 0; }
  int64_t duration() const { return clip_ ? clip_->durationFrames : 0; }
  QColor tint() const;
  void refresh();
  void seek(double x, double width);

  ClipRulerBlock* rulerBlock() const { return block_; }
  const std::vector<KeyframesLaneRow*>& lanes() const { return lanes_; }
  KeyframesLaneRow* lane(AnimatableProperty property) const;
  // The snap line, in the lanes' x; every lane shares it.
  const std::optional<double>& snapX() const { return snapX_; }
  void setSnapX(std::optional<double> x);

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  EditorViewModel& editor_;
  std::string clipId_;
  std::optional<Clip> clip_;
  ClipRulerBlock* block_;
  std::vector<KeyframesLaneRow*> lanes_;
  QWidget* overlay_;
  std::optional<double> snapX_;
};

// A clip tab's body laid into `into`: its controls and, split, the clip's
// keyframes panel beside them behind a divider; the keyframes toggle bar
// under both, enabled for a single clip.
struct KeyframedTabBody {
  KeyframesPanel* panel = nullptr;  // none unless split
  KeyframesToggleBar* toggleBar = nullptr;
};
KeyframedTabBody addKeyframedTabBody(QVBoxLayout& into, QWidget* controls, EditorViewModel& editor,
                                     const std::optional<std::string>& single, bool split);

}  // namespace tremvalo
