#pragma once
// The Animate tab of text clips: the animation preset of the selected text
// clips and, for the word presets, their highlight colour. A listed clip
// of a caption group stands for every text clip of that group. A preset is
// one undo step at once; the highlight is live and commits 0.4 s after its
// last change (a preset chosen meanwhile takes it into its own step).
// Main thread.
#include <string>
#include <vector>

#include "core/models/Clip.h"
#include "core/models/MediaAsset.h"
#include "core/models/TextAnimation.h"
#include "engine/editor/SessionTypes.h"
#include "session/editor/EditorViewModel.h"
#include "views/inspector/InspectorPane.h"

namespace tremvalo {

class InspectorView;

class CaptionPresetGallery;
class ColorField;
class InspectorRow;

class TextAnimateTab : public InspectorPane {
  Q_OBJECT
 public:
  explicit TextAnimateTab(InspectorView& view, QWidget* parent = nullptr);
  void refresh() override;

  // The clips an edit reaches, each once, in order.
  std::vector<std::string> targetIds() const;
  // The first listed clip's animation, or none at 6 frames per word.
  TextAnimation currentAnimation() const;
  void setPreset(TextAnimation::Preset preset);
  void setHighlight(const TextStyle::RGBA& color);

  CaptionPresetGallery* gallery() const { return gallery_; }
  // Shown for the word presets only.
  QWidget* highlightRow() const { return highlightRow_; }
  ColorField* highlightField() const { return highlight_; }

 private:
  InspectorView& view_;
  EditorViewModel& editor_;
  std::vector<std::string> ids_;
  CaptionPresetGallery* gallery_ = nullptr;
  QWidget* highlightRow_ = nullptr;
  ColorField* highlight_ = nullptr;
};

}  // namespace tremvalo
