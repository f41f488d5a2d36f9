/*
 * Builds one cell per built-in caption look and arranges the cells in as many columns as the width
 * allows. A click is passed to onSelect and changes no highlight here; the host answers with
 * setSelectedId(), which updates the cells. Each resize recomputes the column count, but the grid
 * is refilled only when that count changes.
 */
#include "views/controls/captions/CaptionTemplateGallery.h"

#include <QGridLayout>

namespace tremvalo {

CaptionTemplateGallery::CaptionTemplateGallery(int minimumColumnWidth, QWidget* parent)
    : QWidget(parent), minimumColumnWidth_(minimumColumnWidth) {
  grid_ = new QGridLayout(this);
  // The columns follow the width the gallery is given, so the grid's
  // minimum must not hold the gallery at its current column count.
  grid_->setSizeConstraint(QLayout::SetNoConstraint);
  grid_->setContentsMargins(0, 0, 0, 0);
  grid_->setHorizontalSpacing(kSpacing);
  grid_->setVerticalSpacing(6);
  for (const CaptionTemplate& look : CaptionTemplate::all()) {
    auto* cell = new CaptionTemplateCell(look, this);
    cell->onClick = [this, cell] {
      if (onSelect) onSelect(cell->look());
    };
    cells_.push_back(cell);
  }
  layOut();
}

// An empty id, or one that no cell has, leaves every cell unselected.
void CaptionTemplateGallery::setSelectedId(std::optional<std::string> id) {
  selectedId_ = std::move(id);
  for (CaptionTemplateCell* c : cells_) c->setSelected(selectedId_ && *selectedId_ == c->look().id);
}

CaptionTemplateCell* CaptionTemplateGallery::cell(const std::string& id) const {
  for (CaptionTemplateCell* c : cells_)
    if (c->look().id == id) return c;
  return nullptr;
}

// The width is that of a single column, so the host can narrow the gallery; the height is what the
// grid needs at its present column count.
QSize CaptionTemplateGallery::minimumSizeHint() const {
  return QSize(minimumColumnWidth_, grid_->minimumSize().height());
}

void CaptionTemplateGallery::resizeEvent(QResizeEvent*) { layOut(); }

void CaptionTemplateGallery::layOut() {
  const int columns = adaptiveColumns(width(), minimumColumnWidth_, kSpacing);
  // Stops here when the count is unchanged, so the resize that updateGeometry() may cause does not
  // lay the cells out again without end.
  if (columns == columns_) return;
  columns_ = columns;
  layOutCells(grid_, std::vector<CaptionGalleryCell*>(cells_.begin(), cells_.end()), columns);
  updateGeometry();
}

// The base class is initialised before template_, so look.name is read before look is moved from.
CaptionTemplateCell::CaptionTemplateCell(CaptionTemplate look, QWidget* parent)
    : CaptionGalleryCell(QString::fromStdString(look.name), kThumbnail, parent), template_(std::move(look)) {}

Clip CaptionTemplateCell::previewClip(const CaptionTemplate& look) {
  const std::string sample = look.preset == TextAnimation::Preset::wordCycle ? "Ось так" : "Ось так виглядає";
  TextStyle style = look.style;
  style.fontSize *= 4.6;
  Transform transform;
  transform.width = 0.92;
  transform.height = 0.6;
  return CaptionPreviewRender::previewClip(applyCaptionCase(look.textCase, sample), style, transform, look.preset,
                                           look.highlight, CaptionPreviewRender::loopLength(look.preset));
}

}  // namespace tremvalo
