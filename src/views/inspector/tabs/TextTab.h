#pragma once
// The Content tab of text clips: the words, typography, appearance and
// layout of the selected text clips. Every row works on all of them
// (shared values shown, "—" / "Mixed" / a minus where they differ; colour
// wells, switches and the alignment show the first clip's values), except
// the words, which only one clip at a time can be edited for. Controls
// change the clips live; the end of a gesture is one undo step "Change
// Clip Property"; colour wells commit 0.4 s after their last change.
// It keeps no state: refresh() reads the clips again.
//
//   Content                 TYPOGRAPHY        APPEARANCE          LAYOUT
//   ┌──────────────┐        Font  Nimbus ▾    Color ■             Alignment ≡ ≡ ≡
//   │ words…       │        Style B I         Opacity 100%        Position X Y
//   └──────────────┘        Size  96 pt       Background ■ ◯ ...
// Main thread.
#include <string>
#include <vector>

#include "core/models/Clip.h"
#include "core/models/MediaAsset.h"
#include "core/models/TextStyle.h"
#include "engine/editor/SessionTypes.h"
#include "session/editor/EditorViewModel.h"
#include "views/inspector/InspectorPane.h"

class QColor;

namespace tremvalo {

class InspectorView;

class ColorField;
class FontPickerField;
class InspectorPositionFields;
class MiniSwitch;
class ScrubbableNumberField;
class SymbolButton;
class TextContentField;
class TextStyleTraitButtons;

// A style colour as the colour well shows it, and back (sRGB).
QColor toQColor(const TextStyle::RGBA& c);
TextStyle::RGBA toRGBA(const QColor& c);

class TextTab : public InspectorPane {
  Q_OBJECT
 public:
  explicit TextTab(InspectorView& view, QWidget* parent = nullptr);
  void refresh() override;

  struct ToggleColorRow {
    ColorField* color = nullptr;
    MiniSwitch* toggle = nullptr;
  };
  TextContentField* contentField() const { return content_; }
  FontPickerField* fontField() const { return font_; }
  TextStyleTraitButtons* traitButtons() const { return traits_; }
  ScrubbableNumberField* sizeField() const { return size_; }
  ColorField* colorField() const { return color_; }
  ScrubbableNumberField* opacityField() const { return opacity_; }
  const ToggleColorRow& backgroundRow() const { return background_; }
  const ToggleColorRow& borderRow() const { return border_; }
  const ToggleColorRow& shadowRow() const { return shadow_; }
  SymbolButton* alignmentButton(TextStyle::Alignment alignment) const;
  InspectorPositionFields* positionFields() const { return position_; }

 private:
  QWidget* contentBlock();
  QWidget* typographySection();
  QWidget* appearanceSection();
  QWidget* layoutSection();
  QWidget* toggleColorRow(ToggleColorRow& row, const QString& icon, const QString& label, const std::string& debounceKey,
                          std::function<void(TextStyle&, bool)> setEnabled,
                          std::function<void(TextStyle&, const TextStyle::RGBA&)> setColor);
  // The style of a listed clip (the default when it has none).
  static TextStyle styleOf(const Clip& clip);
  template <class T>
  std::optional<T> shared(T TextStyle::*field) const;

  InspectorView& view_;
  EditorViewModel& editor_;
  std::vector<std::string> ids_;
  std::vector<Clip> clips_;

  TextContentField* content_ = nullptr;
  FontPickerField* font_ = nullptr;
  TextStyleTraitButtons* traits_ = nullptr;
  ScrubbableNumberField* size_ = nullptr;
  ColorField* color_ = nullptr;
  ScrubbableNumberField* opacity_ = nullptr;
  ToggleColorRow background_, border_, shadow_;
  std::vector<std::pair<TextStyle::Alignment, SymbolButton*>> alignment_;
  InspectorPositionFields* position_ = nullptr;
};

}  // namespace tremvalo
