#pragma once
// The grid of caption animation presets, in two titled groups: the line
// presets ("По рядках") and the word presets ("По словах"). Each cell
// shows its preset's name under a thumbnail of "Aa Bb Cc" drawn with that
// preset; the hovered and the selected cell play their loops, every other
// cell shows the finished look. Clicking a cell picks its preset. Columns
// are at least 84 px wide and as many as fit. Main thread.
#include <functional>
#include <optional>
#include <vector>

#include <QWidget>

#include "core/models/TextAnimation.h"
#include "views/controls/captions/CaptionGalleryCell.h"

class QGridLayout;

namespace tremvalo {

class CaptionPresetTile;

class CaptionPresetGallery : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMinimumColumnWidth = 84;
  static constexpr int kSpacing = 6;

  explicit CaptionPresetGallery(QWidget* parent = nullptr);

  void setSelection(TextAnimation::Preset preset);
  TextAnimation::Preset selection() const { return selection_; }
  void setHighlight(std::optional<TextStyle::RGBA> highlight);
  std::function<void(TextAnimation::Preset)> onSelect;

  CaptionPresetTile* tile(TextAnimation::Preset preset) const;
  int columns() const { return columns_; }
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  void layOut();

  TextAnimation::Preset selection_ = TextAnimation::Preset::none;
  std::vector<CaptionPresetTile*> tiles_;
  std::vector<QGridLayout*> grids_;
  int columns_ = 0;
};

class CaptionPresetTile : public CaptionGalleryCell {
  Q_OBJECT
 public:
  static constexpr QSize kThumbnail{84, 48};

  CaptionPresetTile(TextAnimation::Preset preset, QWidget* parent = nullptr);
  TextAnimation::Preset presetShown() const { return preset_; }
  void setHighlight(std::optional<TextStyle::RGBA> highlight);

  static Clip previewClip(TextAnimation::Preset preset, std::optional<TextStyle::RGBA> highlight);

 protected:
  TextAnimation::Preset preset() const override { return preset_; }
  Clip clipForFrame() const override { return previewClip(preset_, highlight_); }

 private:
  TextAnimation::Preset preset_;
  std::optional<TextStyle::RGBA> highlight_;
};

}  // namespace tremvalo
