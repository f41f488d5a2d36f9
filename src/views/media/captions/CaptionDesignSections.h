#pragma once
// The editor of a caption look: three collapsible sections, "Стиль"
// (font, bold and italic, size, colour, background, outline, letter case),
// "Анімація" (the preset gallery and, for word presets, the highlight
// colour) and "Розташування" (a canvas-shaped preview with centre guides
// and the X and Y of the caption centre). It owns none of the values: the
// host sets the look with setDesign and hears every edit at once through
// onChange; nothing is saved or recorded for undo here. Style and
// Animation start closed, Placement open. Hosts: the captions tab (the
// active timeline's canvas) and the reels tab (a 1080 × 1920 canvas).
// Main thread.
#include <functional>
#include <optional>

#include <QPointF>
#include <QWidget>

#include "core/models/TextAnimation.h"
#include "core/models/TextStyle.h"
#include "engine/captions/CaptionTemplate.h"

class QMenu;

namespace tremvalo {

class CaptionAnimatedPreview;
class CaptionPresetGallery;
class ColorField;
class FontPickerField;
class InspectorSection;
class MenuButton;
class MiniSwitch;
class ScrubbableNumberField;
class TextStyleTraitButtons;

// A caption look as the design sections edit it.
struct CaptionDesign {
  TextStyle style;
  QPointF center{0.5, 0.9};  // canvas fractions
  CaptionCase textCase = CaptionCase::automatic;
  TextAnimation::Preset animationPreset = TextAnimation::Preset::none;
  TextStyle::RGBA animationHighlight = TextAnimation::kDefaultHighlight;
  bool operator==(const CaptionDesign&) const = default;
};

// The face of the caption panels' drop-down menus: the value, then a small
// up-and-down chevron, 11 px medium in the tertiary text colour.
MenuButton* captionMenuButton(std::function<void(QMenu&)> build, QWidget* parent = nullptr);

// "Авто", "ВЕЛИКІ ЛІТЕРИ", "малі літери".
QString captionCaseName(CaptionCase c);

class CaptionDesignSections : public QWidget {
  Q_OBJECT
 public:
  static constexpr const char* kSampleText = "Субтитри виглядатимуть так";

  // `makeDivider`, when given, makes the line drawn between two sections.
  CaptionDesignSections(int canvasWidth, int canvasHeight, std::function<QWidget*()> makeDivider = {},
                        QWidget* parent = nullptr);

  void setDesign(const CaptionDesign& design);
  const CaptionDesign& design() const { return design_; }
  std::function<void(const CaptionDesign&)> onChange;
  void setCanvas(int width, int height);

  // A position value as stored: exactly 0.5 within 0.02 of the middle.
  static double snapCenter(double v);

  bool isStyleExpanded() const { return styleExpanded_; }
  bool isAnimationExpanded() const { return animationExpanded_; }
  bool isPlacementExpanded() const { return placementExpanded_; }
  // The guides drawn over the preview now.
  bool showsVerticalGuide() const;
  bool showsHorizontalGuide() const;
  bool showsHighlightRow() const;

  FontPickerField* fontField() const { return font_; }
  TextStyleTraitButtons* traitButtons() const { return traits_; }
  ScrubbableNumberField* sizeField() const { return size_; }
  ScrubbableNumberField* xField() const { return x_; }
  ScrubbableNumberField* yField() const { return y_; }
  MiniSwitch* backgroundSwitch() const { return backgroundSwitch_; }
  ColorField* backgroundColor() const { return backgroundColor_; }
  MiniSwitch* borderSwitch() const { return borderSwitch_; }
  MenuButton* caseMenu() const { return caseMenu_; }
  CaptionPresetGallery* gallery() const { return gallery_; }
  CaptionAnimatedPreview* preview() const { return preview_; }
  QWidget* previewBox() const { return previewBox_; }
  // Applies what a pick from the case menu applies.
  void chooseCase(CaptionCase c);

 private:
  QWidget* styleSection();
  QWidget* animationSection();
  QWidget* placementSection();
  QWidget* fillControl(bool background);
  void edit(const std::function<void(CaptionDesign&)>& change);
  void sync();

  CaptionDesign design_;
  int canvasWidth_;
  int canvasHeight_;
  bool styleExpanded_ = false;
  bool animationExpanded_ = false;
  bool placementExpanded_ = true;
  bool syncing_ = false;

  InspectorSection* style_ = nullptr;
  InspectorSection* animation_ = nullptr;
  InspectorSection* placement_ = nullptr;
  FontPickerField* font_ = nullptr;
  TextStyleTraitButtons* traits_ = nullptr;
  ScrubbableNumberField* size_ = nullptr;
  ColorField* color_ = nullptr;
  ColorField* backgroundColor_ = nullptr;
  MiniSwitch* backgroundSwitch_ = nullptr;
  ColorField* borderColor_ = nullptr;
  MiniSwitch* borderSwitch_ = nullptr;
  MenuButton* caseMenu_ = nullptr;
  CaptionPresetGallery* gallery_ = nullptr;
  QWidget* highlightRow_ = nullptr;
  ColorField* highlight_ = nullptr;
  QWidget* previewBox_ = nullptr;
  CaptionAnimatedPreview* preview_ = nullptr;
  ScrubbableNumberField* x_ = nullptr;
  ScrubbableNumberField* y_ = nullptr;
};

}  // namespace tremvalo
