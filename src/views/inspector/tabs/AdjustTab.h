#pragma once
// The Adjust tab: colour grading and image effects of the selected visual
// clips that are not text, in six collapsible sections.
//
//   ▾ BASIC CORRECTION   ⟲ ☑     Tone / White Balance / Presence rows
//   ▸ CURVES                     RGB curve editor over a live histogram
//   ▸ COLOR WHEELS               lift, gamma, gain
//   ▸ HUE CURVES                 hue vs hue / sat / luma
//   ▸ LUTS                       .cube file and its intensity
//   ▸ EFFECTS                    Detail ... Chroma Key rows
//
// Every control edits all listed clips at once: while the pointer moves
// the change is applied live (applyEffects: no undo, the preview only
// redraws), and the end of the gesture is one named undo step over all of
// them (commitEffects). The tab keeps no project data: every value shown
// is read from the clips' effect lists on each refresh; the only view
// state, the fold sets, lives on InspectorView. Widgets are built once
// per selection; refresh() updates values and shows or hides the parts
// that depend on them. Main thread.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QLabel>

#include "core/models/Clip.h"
#include "core/models/MediaAsset.h"
#include "engine/editor/SessionTypes.h"
#include "session/editor/EditorViewModel.h"
#include "views/controls/ScrubbableNumberField.h"
#include "views/inspector/InspectorPane.h"
#include "views/inspector/tabs/AdjustParameters.h"

class QAbstractButton;

namespace tremvalo {

class InspectorView;

class AdjustSlider;
class ColorWheelControl;
class CurveEditorView;
class HueCurveEditorView;
class SymbolButton;

class AdjustTab : public InspectorPane {
  Q_OBJECT
 public:
  explicit AdjustTab(InspectorView& view, QWidget* parent = nullptr);
  void refresh() override;

  // ---- Edits, over the clips as they are now (found again by id) ----
  void commitEffects(const std::vector<Clip>& clips, const QString& actionName, const adjust::EffectListEdit& edit);
  void applyEffects(const std::vector<Clip>& clips, const adjust::EffectListEdit& edit);
  // One undo step named `actionName` over the clips of these ids.
  static void commitEffects(EditorViewModel& editor, const std::vector<std::string>& clipIds,
                            const QString& actionName, const adjust::EffectListEdit& edit);
  void setControlParam(const adjust::EffectControl& control, const QString& label, double value,
                       const std::vector<Clip>& clips, bool commit);
  void setWheelColor(const std::string& prefix, double x, double y, const std::vector<Clip>& clips, bool commit);
  void resetEffects(const adjust::EffectIds& ids, const std::vector<Clip>& clips, const QString& actionName);
  void setSectionEnabled(const adjust::EffectIds& ids, const std::vector<Clip>& clips, bool enabled);
  void setLUTIntensity(double intensity, const std::vector<Clip>& clips, bool commit);
  // Opens the chooser; the chosen file goes to the clips listed now.
  void chooseLUT(const std::vector<Clip>& clips);
  // What the chooser does with a chosen file: stores a copy in the LUT
  // store and gives every listed clip its path in one step "Apply LUT";
  // a file that cannot be stored changes nothing. False then.
  static bool applyChosenLUT(EditorViewModel& editor, const std::vector<std::string>& clipIds,
                             const std::string& path);

  // A row's number field: two decimals for spans up to 20, else none;
  // the unit after a space; a drag sensitivity of span / 200, at least 0.01.
  static ScrubbableNumberField::Config rowFieldConfig(const EffectParamSpec& spec);

  // ---- What is shown, for the tests ----
  struct Section {
    QString title;
    adjust::EffectIds ids;
    QWidget* header = nullptr;
    SymbolButton* chevron = nullptr;
    SymbolButton* reset = nullptr;
    QCheckBox* toggle = nullptr;
    QWidget* content = nullptr;
  };
  struct Row {
    adjust::EffectControl control;
    QString label;
    AdjustSlider* slider = nullptr;
    ScrubbableNumberField* field = nullptr;
  };
  struct Group {
    QString title;
    QWidget* header = nullptr;
    SymbolButton* chevron = nullptr;
    QWidget* rows = nullptr;
  };
  const Section* section(const QString& title) const;
  const Group* group(const QString& title) const;
  // The row of this parameter, or null when it is not shown.
  const Row* row(const std::string& effectId, const std::string& paramKey) const;
  ColorWheelControl* wheel(const std::string& prefix) const;
  CurveEditorView* curveEditor() const { return curves_; }
  HueCurveEditorView* hueCurveEditor() const { return hueCurves_; }
  QAbstractButton* lutFileButton() const { return lutButton_; }
  QLabel* lutFileName() const { return lutName_; }
  QWidget* lutIntensityRow() const { return lutIntensityRow_; }
  AdjustSlider* lutIntensitySlider() const { return lutSlider_; }
  ScrubbableNumberField* lutIntensityField() const { return lutField_; }
  const std::vector<Clip>& clips() const { return clips_; }

 private:
  QWidget* adjustSection(const QString& title, adjust::EffectIds ids, QWidget* content);
  QWidget* adjustSubgroup(const adjust::Subgroup& group);
  QWidget* adjustmentRow(const adjust::EffectControl& control);
  QWidget* curvesContent();
  QWidget* wheelsContent();
  QWidget* hueCurvesContent();
  QWidget* lutContent();
  QWidget* effectsContent(const std::vector<adjust::Subgroup>& groups);
  void toggleSection(const QString& title);
  void toggleSubgroup(const QString& title);
  void refreshSections();
  void refreshLUT();

  InspectorView& view_;
  EditorViewModel& editor_;
  std::vector<Clip> clips_;
  std::vector<std::unique_ptr<Section>> sections_;
  std::vector<std::unique_ptr<Group>> groups_;
  std::vector<std::unique_ptr<Row>> rows_;
  std::map<std::string, ColorWheelControl*> wheels_;
  CurveEditorView* curves_ = nullptr;
  HueCurveEditorView* hueCurves_ = nullptr;
  QAbstractButton* lutButton_ = nullptr;
  QLabel* lutName_ = nullptr;
  QWidget* lutIntensityRow_ = nullptr;
  AdjustSlider* lutSlider_ = nullptr;
  ScrubbableNumberField* lutField_ = nullptr;
};

}  // namespace tremvalo
