#include "views/controls/captions/CaptionPresetGallery.h"

#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "views/ui/AppTheme.h"

namespace tremvalo {

CaptionPresetGallery::CaptionPresetGallery(QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  // The columns follow the width the gallery is given (see minimumSizeHint).
  column->setSizeConstraint(QLayout::SetNoConstraint);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(14);
  for (bool words : {false, true}) {
    auto* group = new QVBoxLayout;
    group->setSpacing(6);
    auto* title = new QLabel(words ? QStringLiteral("По словах") : QStringLiteral("По рядках"));
    title->setFont(AppTheme::systemFont(9, AppTheme::FontWeight::semibold));
    QPalette pal = title->palette();
    pal.setColor(QPalette::WindowText, AppTheme::Text::tertiary());
    title->setPalette(pal);
    group->addWidget(title);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(kSpacing);
    grid->setVerticalSpacing(6);
    grids_.push_back(grid);
    group->addLayout(grid);
    column->addLayout(group);
    for (TextAnimation::Preset p : kAllTextAnimationPresets) {
      if (CaptionPreviewRender::isWordPreset(p) != words) continue;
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
  for (CaptionPresetTile* t : tiles_) t->setSelected(t->presetShown() == preset);
}

void CaptionPresetGallery::setHighlight(std::optional<TextStyle::RGBA> highlight) {
  for (CaptionPresetTile* t : tiles_) t->setHighlight(highlight);
}

CaptionPresetTile* CaptionPresetGallery::tile(TextAnimation::Preset preset) const {
  for (CaptionPresetTile* t : tiles_)
    if (t->presetShown() == preset) return t;
  return nullptr;
}

QSize CaptionPresetGallery::minimumSizeHint() const {
  return QSize(kMinimumColumnWidth, layout()->minimumSize().height());
}

void CaptionPresetGallery::resizeEvent(QResizeEvent*) { layOut(); }

void CaptionPresetGallery::layOut() {
  const int columns = adaptiveColumns(width(), kMinimumColumnWidth, kSpacing);
  if (columns == columns_) return;
  columns_ = columns;
  for (size_t g = 0; g < grids_.size(); ++g) {
    std::vector<CaptionGalleryCell*> cells;
    for (CaptionPresetTile* t : tiles_)
      if (CaptionPreviewRender::isWordPreset(t->presetShown()) == (g == 1)) cells.push_back(t);
    layOutCells(grids_[g], cells, columns);
  }
  updateGeometry();
}

CaptionPresetTile::CaptionPresetTile(TextAnimation::Preset preset, QWidget* parent)
    : CaptionGalleryCell(QString::fromUtf8(displayName(preset).data(), qsizetype(displayName(preset).size())),
                         kThumbnail, parent),
      preset_(preset) {}

void CaptionPresetTile::setHighlight(std::optional<TextStyle::RGBA> highlight) {
  if (highlight == highlight_) return;
  highlight_ = highlight;
  inputsChanged();
}

Clip CaptionPresetTile::previewClip(TextAnimation::Preset preset, std::optional<TextStyle::RGBA> highlight) {
  TextStyle style;
  style.fontName = "Helvetica-Bold";
  style.fontSize = 300;
  style.shadow.enabled = false;
  Transform transform;
  transform.width = 0.92;
  transform.height = 0.55;
  return CaptionPreviewRender::previewClip("Aa Bb Cc", style, transform, preset, highlight,
                                           CaptionPreviewRender::loopLength(preset));
}

}  // namespace tremvalo
