#pragma once
// The Video tab's privacy-blur section for one clip: the list of its blur
// regions, the editing switch shared with the preview's blur overlay, and
// the details of the selected region (radius, softness, shape, style,
// span and tracking).
//
//   РОЗМИТТЯ ЗОН 2                        [👁 Редагувати]
//   ☑ Обличчя           00:00:01:00 – 00:00:04:00     ◆ 🗑
//   ☐ Зона 2            00:00:00:00 – 00:00:10:00       🗑
//     Радіус 30 px · Мʼякість 12 px · Форма · Стиль · Період · Трекінг
//
// Regions are drawn only on the preview. Every edit goes through the
// session's blur-region operations as one named undo step; the number
// fields scrub live (no undo) and commit once. The editing switch, the
// selection and crop editing are session fields, written only when they
// change. The rows are rebuilt when the list, the selection or the
// editing mode changes; other refreshes only update values. Main thread.
#include <optional>
#include <string>
#include <vector>

#include <QLabel>
#include <QPointer>

#include "core/models/BlurRegion.h"
#include "core/models/Clip.h"
#include "core/models/MediaAsset.h"
#include "engine/editor/SessionTypes.h"
#include "session/editor/EditorViewModel.h"
#include "views/inspector/InspectorPane.h"

class QAbstractButton;
class QVBoxLayout;

namespace tremvalo {

class InspectorView;

class ScrubbableNumberField;
class SegmentedControl;
class SymbolButton;

class BlurRegionsSection : public InspectorPane {
  Q_OBJECT
 public:
  BlurRegionsSection(EditorViewModel& editor, std::string clipId, QWidget* parent = nullptr);
  void refresh() override;

  // ---- The arithmetic, without widgets ----
  // The label when present and not empty, else "Зона " + position from 1.
  static QString displayName(const BlurRegion& region, size_t index);
  // Timeline frames of the region's span at the timeline's rate: "start – end".
  static QString spanText(const BlurRegion& region, const Clip& clip, int64_t fps);
  // The span buttons: the playhead r frames after the clip's first frame,
  // a clip of d frames.
  static void startAtPlayhead(BlurRegion& region, int64_t r, int64_t d);
  static void endAtPlayhead(BlurRegion& region, int64_t r, int64_t d);

  // ---- What is shown, for the tests ----
  QAbstractButton* editingButton() const { return editingButton_; }
  QLabel* countLabel() const { return count_; }
  QLabel* hint() const { return hint_; }
  struct RegionRow {
    std::string regionId;
    QWidget* row = nullptr;
    SymbolButton* enabledBox = nullptr;
    QLabel* name = nullptr;
    QLabel* span = nullptr;
    QWidget* trackedMark = nullptr;
    SymbolButton* deleteButton = nullptr;
  };
  const std::vector<RegionRow>& rows() const { return rows_; }
  // The details of the selected region, when shown.
  QWidget* details() const { return details_; }
  ScrubbableNumberField* radiusField() const { return radius_; }
  ScrubbableNumberField* featherField() const { return feather_; }
  SegmentedControl* shapePicker() const { return shapePicker_; }
  SegmentedControl* stylePicker() const { return stylePicker_; }
  // By symbol: "arrow.right.to.line", "arrow.left.to.line",
  // "arrow.left.and.right", "diamond", "diamond.slash".
  SymbolButton* spanButton(const QString& symbol) const;

 private:
  struct Shape {
    std::vector<std::string> regionIds;
    std::vector<bool> tracked;
    std::optional<std::string> selected;
    bool editing = false;
    bool operator==(const Shape&) const = default;
  };
  std::optional<Clip> clip() const;
  Shape shapeOf(const std::optional<Clip>& clip) const;
  void rebuild(const std::optional<Clip>& clip);
  void updateValues(const std::optional<Clip>& clip);
  QWidget* regionRow(const BlurRegion& region, size_t index);
  QWidget* regionDetails(const BlurRegion& region);
  SymbolButton* makeSpanButton(const QString& symbol, const QString& help, std::function<void()> action);
  void toggleEditing();
  void selectRow(const std::string& regionId);
  void updateRegion(const std::string& regionId, const char* actionName, const std::function<void(BlurRegion&)>& change);
  void scrub(const std::string& regionId, double BlurRegion::*field, double value);

  QPointer<EditorViewModel> editor_;
  std::string clipId_;
  std::optional<Shape> shown_;
  QAbstractButton* editingButton_ = nullptr;
  QLabel* count_ = nullptr;
  QLabel* hint_ = nullptr;
  QWidget* body_ = nullptr;
  QVBoxLayout* bodyLayout_ = nullptr;
  std::vector<RegionRow> rows_;
  QWidget* details_ = nullptr;
  ScrubbableNumberField* radius_ = nullptr;
  ScrubbableNumberField* feather_ = nullptr;
  SegmentedControl* shapePicker_ = nullptr;
  SegmentedControl* stylePicker_ = nullptr;
  std::vector<SymbolButton*> spanButtons_;
};

}  // namespace tremvalo
