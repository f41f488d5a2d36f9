/*
 * Builds one tile per preset, sorts the tiles into two grids and spreads each grid over as many
 * columns as the width allows. tiles_ holds both groups in creation order, and isWordPreset()
 * decides again at each layout which grid a tile belongs to. A click travels from the tile's
 * onClick to the gallery's onSelect and changes nothing by itself; the mark moves when the owner
 * calls setSelection().
 */
#include "mediapanel/captionstab/CaptionPresetGallery.h"

#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/AppTheme.h"
#include "ui/PaintHelpers.h"

namespace tremvalo {
namespace {

// Depends on the order of the enum: wordReveal and everything declared after it count as word
// presets. A line preset added behind it would land in the wrong group.
bool isWordPreset(TextAnimation::Preset p) { return static_cast<int>(p) >= static_cast<int>(TextAnimation::Preset::wordReveal); }

bool drawsHighlight(TextAnimation::Preset p) {
  return p == TextAnimation::Preset::highlightPop || p == TextAnimation::Preset::highlightBlock;
}

}  // namespace

CaptionPresetGallery::CaptionPresetGallery(QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  // Lines come first, so grids_[0] is the line grid and grids_[1] the word grid; layOut() relies
  // on these indexes.
  for (bool words : {false, true}) {
    auto* title = new QLabel(words ? QStringLiteral("По словах") : QStringLiteral("По рядках"));
    title->setFont(AppTheme::systemFont(9, AppTheme::FontWeight::semibold));
    QPalette pal = title->palette();
    pal.setColor(QPalette::WindowText, AppTheme::Text::tertiary());
    title->setPalette(pal);
    column->addWidget(title);
    auto* grid = new QGridLayout;
    grid->setSpacing(kSpacing);
    grids_.push_back(grid);
    column->addLayout(grid);
    for (TextAnimation::Preset p : kAllTextAnimationPresets) {
      if (isWordPreset(p) != words) continue;
      auto* tile = new CaptionPresetTile(p, this);
      tile->onClick = [this, p] {
        if (onSelect) onSelect(p);
      };
      tiles_.push_back(tile);
    }
  }
  setSelection(TextAnimation::Preset::none);
  layOut();
}

void CaptionPresetGallery::setSelection(TextAnimation::Preset preset) {
  selection_ = preset;
  for (CaptionPresetTile* t : tiles_) t->setSelected(t->preset() == preset);
}

void CaptionPresetGallery::setHighlight(std::optional<TextStyle::RGBA> highlight) {
  for (CaptionPresetTile* t : tiles_) t->setHighlight(highlight);
}

CaptionPresetTile* CaptionPresetGallery::tile(TextAnimation::Preset preset) const {
  for (CaptionPresetTile* t : tiles_)
    if (t->preset() == preset) return t;
  return nullptr;
}

void CaptionPresetGallery::resizeEvent(QResizeEvent*) { layOut(); }

void CaptionPresetGallery::layOut() {
  // Each column needs 84 px plus a 6 px gap, except that the last has no gap, hence the added
  // spacing: 264 px gives 270 / 90 = 3 columns, 263 px gives 2. A narrower gallery still gets one.
  const int columns = std::max(1, (width() + kSpacing) / (kMinimumColumnWidth + kSpacing));
  // Resizing within the same column count moves nothing. columns_ starts at 0 and the count is at
  // least 1, so the first call always places the tiles.
  if (columns == columns_) return;
  columns_ = columns;
  for (size_t g = 0; g < grids_.size(); ++g) {
    int index = 0;
    for (CaptionPresetTile* t : tiles_) {
      if (isWordPreset(t->preset()) != (g == 1)) continue;
      // Takes the tile out of its old cell before it gets a new one. With 3 columns, index 4 goes
      // to row 1, column 1.
      grids_[g]->removeWidget(t);
      grids_[g]->addWidget(t, index / columns, index % columns);
      ++index;
    }
  }
}

CaptionPresetTile::CaptionPresetTile(TextAnimation::Preset preset, QWidget* parent)
    : QWidget(parent), preset_(preset) {
  setCursor(Qt::PointingHandCursor);
  setMinimumSize(CaptionPresetGallery::kMinimumColumnWidth, 44);
  setToolTip(QString::fromUtf8(displayName(preset).data(), static_cast<qsizetype>(displayName(preset).size())));
}

void CaptionPresetTile::setSelected(bool selected) {
  if (selected_ == selected) return;
  selected_ = selected;
  update();
}

void CaptionPresetTile::setHighlight(std::optional<TextStyle::RGBA> highlight) {
  highlight_ = highlight;
  update();
}

void CaptionPresetTile::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset keeps the outline inside the widget, where its outer edge would otherwise
  // be cut off.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.fillPath(paint::roundedRect(box, 6), QColor(255, 255, 255, selected_ ? 30 : 12));
  p.setPen(QPen(selected_ ? AppTheme::Accent::primary() : AppTheme::Border::subtle(), selected_ ? 1.5 : 0.5));
  p.drawPath(paint::roundedRect(box, 6));
  if (drawsHighlight(preset_)) {
    const TextStyle::RGBA c = highlight_.value_or(TextAnimation::kDefaultHighlight);
    p.fillRect(QRectF(box.left() + 8, box.bottom() - 8, box.width() - 16, 3), QColor::fromRgbF(c.r, c.g, c.b, c.a));
  }
  p.setFont(AppTheme::systemFont(10, AppTheme::FontWeight::medium));
  p.setPen(selected_ ? AppTheme::Text::primary() : AppTheme::Text::secondary());
  // The name is kept only as the tooltip, so changing the tooltip changes the painted text too.
  p.drawText(box.adjusted(4, 0, -4, -6), Qt::AlignCenter | Qt::TextWordWrap, toolTip());
}

void CaptionPresetTile::mouseReleaseEvent(QMouseEvent* event) {
  // The click counts on release inside the tile, so dragging off before letting go cancels it.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick) onClick();
}

}  // namespace tremvalo
