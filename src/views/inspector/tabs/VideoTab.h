#pragma once
// The Video tab: places and shapes the selected visual clips (not text)
// and sets their speed. Every keyframable value is shown and edited at the
// preview playhead; a drag changes the clips live and its end, or a typed
// value, is one undo step over all of them.
//
//   TRANSFORM  ⟲          PLAYBACK
//   Position  X Y ◀◆▶     Speed 1.00x
//   Scale     100% ◀◆▶    (blur regions of the single clip)
//   Rotation  0°   ◀◆▶
//   Opacity   100% ◀◆▶                         ◆ Ключові кадри
//   Crop      ⌗ Custom ◀◆▶
//   Flip      ↔ ↕
//   Blend     Normal
//
// With one clip and the keyframes panel switched on, the panel takes the
// right half. Main thread.
#include <string>
#include <vector>

#include "core/models/Clip.h"
#include "core/models/MediaAsset.h"
#include "engine/editor/SessionTypes.h"
#include "session/editor/EditorViewModel.h"
#include "views/inspector/InspectorPane.h"

namespace tremvalo {

class InspectorView;

class BlurRegionsSection;
class InspectorPositionFields;
class KeyframeControls;
class KeyframesPanel;
class KeyframesToggleBar;
class MenuButton;
class ScrubbableNumberField;
class SymbolButton;

class VideoTab : public InspectorPane {
  Q_OBJECT
 public:
  explicit VideoTab(InspectorView& view, QWidget* parent = nullptr);
  void refresh() override;

  // The controls, for the window's tests and the benchmark.
  InspectorPositionFields* positionFields() const { return position_; }
  ScrubbableNumberField* scaleField() const { return scale_; }
  ScrubbableNumberField* rotationField() const { return rotation_; }
  ScrubbableNumberField* opacityField() const { return opacity_; }
  ScrubbableNumberField* speedField() const { return speed_; }
  SymbolButton* resetTransformButton() const { return reset_; }
  SymbolButton* cropButton() const { return cropButton_; }
  MenuButton* cropMenu() const { return cropMenu_; }
  SymbolButton* flipHorizontalButton() const { return flipH_; }
  SymbolButton* flipVerticalButton() const { return flipV_; }
  MenuButton* blendMenu() const { return blendMenu_; }
  KeyframeControls* keyframeControls(AnimatableProperty property) const;
  KeyframesToggleBar* toggleBar() const { return toggleBar_; }
  KeyframesPanel* keyframesPanel() const { return panel_; }
  BlurRegionsSection* blurRegions() const { return blur_; }

 private:
  QWidget* buildTransformSection();
  QWidget* buildSpeedSection();
  QWidget* animatableRow(const QString& label, AnimatableProperty property, QWidget* fields);
  QWidget* buildCropRow();
  QWidget* buildFlipRow();
  QWidget* buildBlendRow();
  void resetTransform();
  void flip(bool horizontal);
  void applyCropPreset(CropAspectLock lock);
  // Ids of the visual clips and of the clips that can be retimed.
  std::vector<std::string> visualIds() const;
  std::vector<std::string> speedIds() const;

  InspectorView& view_;
  EditorViewModel& editor_;
  std::vector<Clip> clips_;       // the visual clips as of the last refresh
  std::vector<Clip> speedClips_;  // visual then audio, nested timelines left out
  std::optional<std::string> single_;

  InspectorPositionFields* position_ = nullptr;
  ScrubbableNumberField* scale_ = nullptr;
  ScrubbableNumberField* rotation_ = nullptr;
  ScrubbableNumberField* opacity_ = nullptr;
  ScrubbableNumberField* speed_ = nullptr;
  SymbolButton* reset_ = nullptr;
  QWidget* cropRow_ = nullptr;
  SymbolButton* cropButton_ = nullptr;
  MenuButton* cropMenu_ = nullptr;
  SymbolButton* flipH_ = nullptr;
  SymbolButton* flipV_ = nullptr;
  MenuButton* blendMenu_ = nullptr;
  std::vector<std::pair<AnimatableProperty, KeyframeControls*>> keyframeControls_;
  KeyframesToggleBar* toggleBar_ = nullptr;
  KeyframesPanel* panel_ = nullptr;
  BlurRegionsSection* blur_ = nullptr;
};

}  // namespace tremvalo
