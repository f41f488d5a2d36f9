#pragma once
// The grid of caption animation presets, in two titled groups: the line
// presets ("По рядках") and the word presets ("По словах"). Each tile is
// named by its preset and the bound preset's tile is marked; clicking a
// tile picks its preset. Columns are at least 84 px wide and as many as
// fit. Main thread.
#include <functional>
#include <optional>
#include <vector>

#include <QWidget>

#include "models/TextAnimation.h"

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

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  void layOut();

  TextAnimation::Preset selection_ = TextAnimation::Preset::none;
  std::vector<CaptionPresetTile*> tiles_;
  std::vector<QGridLayout*> grids_;
  int columns_ = 0;
};

class CaptionPresetTile : public QWidget {
  Q_OBJECT
 public:
  CaptionPresetTile(TextAnimation::Preset preset, QWidget* parent = nullptr);
  TextAnimation::Preset preset() const { return preset_; }
  bool isSelected() const { return selected_; }
  void setSelected(bool selected);
  void setHighlight(std::optional<TextStyle::RGBA> highlight);
  std::function<void()> onClick;
  QSize sizeHint() const override { return QSize(84, 44); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  TextAnimation::Preset preset_;
  bool selected_ = false;
  std::optional<TextStyle::RGBA> highlight_;
};

}  // namespace tremvalo
