#pragma once
// The keyframe buttons after an animatable property's fields (previous
// keyframe, add or remove at the playhead, next keyframe) and the bar at
// the foot of the Video tab that shows or hides the keyframes panel. Both
// read the session on refresh(); frames here are timeline frames.
// Main thread.
#include <optional>
#include <string>

#include <QWidget>

#include "core/models/Clip.h"

namespace tremvalo {

class EditorViewModel;
class SymbolButton;

class KeyframeControls : public QWidget {
  Q_OBJECT
 public:
  KeyframeControls(EditorViewModel& editor, std::string clipId, AnimatableProperty property,
                   QWidget* parent = nullptr);
  void refresh();

  SymbolButton* previousButton() const { return previous_; }
  SymbolButton* diamond() const { return diamond_; }
  SymbolButton* nextButton() const { return next_; }

 private:
  void pressDiamond();

  EditorViewModel& editor_;
  std::string clipId_;
  AnimatableProperty property_;
  SymbolButton* previous_;
  SymbolButton* diamond_;
  SymbolButton* next_;
  // As of the last refresh: the playhead the diamond acts at.
  int64_t playhead_ = 0;
  bool onKeyframe_ = false;
  std::optional<int64_t> previousFrame_;
  std::optional<int64_t> nextFrame_;
};

class KeyframesToggleBar : public QWidget {
  Q_OBJECT
 public:
  explicit KeyframesToggleBar(EditorViewModel& editor, QWidget* parent = nullptr);
  void setEnabledForSelection(bool enabled);
  void refresh();
  QWidget* button() const { return button_; }

 private:
  EditorViewModel& editor_;
  QWidget* button_;
  bool enabled_ = true;
};

}  // namespace tremvalo
