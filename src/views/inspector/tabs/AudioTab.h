#pragma once
// The Audio tab: level, fades and denoise of the selected audio clips.
// Every value covers the whole list ("—" where the clips differ) and a new
// value goes to every clip: live while a field is scrubbed, one undo step
// over all of them when the gesture ends.
//
//   LEVELS                         ENHANCE
//   Volume   0.0 dB ◀◆▶           Denoise          60% ◯
//   Fade In  0.00 s               Прибираю фоновий шум…
//   Fade Out 0.00 s
//
// The volume shows and edits a keyframe at the playhead once the clip's
// volume is keyframed and the playhead is inside it. Denoise changes the
// clips once, when the switch flips or a strength is committed. Main
// thread.
#include <optional>
#include <string>
#include <vector>

#include "core/models/Clip.h"
#include "core/models/MediaAsset.h"
#include "engine/editor/SessionTypes.h"
#include "session/editor/EditorViewModel.h"
#include "views/inspector/InspectorPane.h"

class QLabel;

namespace tremvalo {

class InspectorView;

class KeyframeControls;
class KeyframesPanel;
class KeyframesToggleBar;
class MiniSwitch;
class ScrubbableNumberField;

class AudioTab : public InspectorPane {
  Q_OBJECT
 public:
  explicit AudioTab(InspectorView& view, QWidget* parent = nullptr);
  void refresh() override;

  // What the level field shows of a clip at the playhead, in dB.
  static double displayedDecibels(const Clip& clip, int64_t playheadFrame);

  ScrubbableNumberField* volumeField() const { return volume_; }
  ScrubbableNumberField* fadeInField() const { return fadeIn_; }
  ScrubbableNumberField* fadeOutField() const { return fadeOut_; }
  ScrubbableNumberField* strengthField() const { return strength_; }
  MiniSwitch* denoiseSwitch() const { return denoise_; }
  QLabel* busyLine() const { return busy_; }
  QLabel* failedLine() const { return failed_; }
  QLabel* roadLine() const { return road_; }
  QWidget* denoiseLine() const { return denoiseLine_; }
  ScrubbableNumberField* speedField() const { return speed_; }
  KeyframesToggleBar* toggleBar() const { return toggleBar_; }
  KeyframesPanel* keyframesPanel() const { return panel_; }

 private:
  QWidget* levelRow(const QString& label, QWidget* controls);
  QWidget* fadeRow(const QString& label, FadeEdge edge, ScrubbableNumberField*& field);
  QWidget* denoiseRow();
  QWidget* speedSection();
  double frameRate() const;
  std::vector<Clip> clips() const;
  std::set<std::string> idSet() const;

  InspectorView& view_;
  EditorViewModel& editor_;
  std::vector<std::string> ids_;
  std::optional<std::string> single_;

  ScrubbableNumberField* volume_ = nullptr;
  KeyframeControls* volumeKeyframes_ = nullptr;
  ScrubbableNumberField* fadeIn_ = nullptr;
  ScrubbableNumberField* fadeOut_ = nullptr;
  QWidget* denoiseBlock_ = nullptr;
  ScrubbableNumberField* strength_ = nullptr;
  MiniSwitch* denoise_ = nullptr;
  QLabel* busy_ = nullptr;
  QLabel* failed_ = nullptr;
  QLabel* road_ = nullptr;  // which denoiser bakes, shown when it is not the model
  QWidget* denoiseLine_ = nullptr;  // its tooltip names the denoiser too
  ScrubbableNumberField* speed_ = nullptr;
  KeyframesToggleBar* toggleBar_ = nullptr;
  KeyframesPanel* panel_ = nullptr;
};

}  // namespace tremvalo
