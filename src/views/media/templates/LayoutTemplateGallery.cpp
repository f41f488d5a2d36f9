/*
 * Draws the layout looks as a grid of clickable cells, each a miniature of the canvas with its
 * slots and a name below. The gallery makes one cell per look and hands each the selection, the
 * canvas shape and the callback. A cell paints its own frame and leaves the windows to paintSlots,
 * which needs only a painter, a layout and an area. Selection is fixed when a cell is built, so
 * showing another one takes a new gallery.
 */
#include "views/media/templates/LayoutTemplateGallery.h"

#include <algorithm>

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "views/ui/AppTheme.h"

namespace tremvalo {

namespace {

constexpr int kBoxHeight = 70;
constexpr int kNameHeight = 14;

class Cell : public QWidget {
 public:
  // An aspect of zero or less becomes 16:9, which keeps the division in paintEvent valid.
  Cell(const LayoutTemplate& t, bool selected, double aspect, std::function<void(const LayoutTemplate&)> onSelect)
      : template_(t), selected_(selected), aspect_(aspect > 0 ? aspect : 16.0 / 9.0), onSelect_(std::move(onSelect)) {
    setToolTip(QString::fromStdString(t.detail));
    setCursor(Qt::PointingHandCursor);
    setObjectName(QStringLiteral("LayoutTemplateCell_") + QString::fromStdString(t.id));
  }

 protected:
  // Selects on release, and only inside the cell, so dragging off before letting go cancels the
  // click. An empty callback is allowed.
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onSelect_) onSelect_(template_);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The black box spans the cell's width and 70 pixels; the diagram
    // keeps the canvas's shape, fitted and centred inside it.
    const QRectF frame(0, 0, width(), kBoxHeight);
    // Fits by width first, then by height if that is too tall. In a 104-pixel cell, 16:9 gives 104
    // × 58.5; 9:16 would be about 185 high, so it becomes 39.4 × 70.
    double w = frame.width(), h = w / aspect_;
    if (h > frame.height()) {
      h = frame.height();
      w = h * aspect_;
    }
    const QRectF box(frame.center().x() - w / 2, frame.center().y() - h / 2, w, h);
    QPainterPath shape;
    // The inset is half of the 1.5 selection pen, so the thicker border is not cut at the cell's
    // edge.
    shape.addRoundedRect(frame.adjusted(0.75, 0.75, -0.75, -0.75), 6, 6);
    p.fillPath(shape, Qt::black);
    p.save();
    // The clip keeps the slots inside the rounded corners. It is lifted before the border is
    // drawn, which would otherwise lose its outer half.
    p.setClipPath(shape);
    LayoutTemplateGallery::paintSlots(p, template_.layout, box);
    p.restore();
    p.setPen(QPen(selected_ ? AppTheme::Accent::timecodeColor() : AppTheme::Border::subtle(), selected_ ? 1.5 : 0.5));
    p.drawPath(shape);
    p.setFont(AppTheme::systemFont(9, selected_ ? AppTheme::FontWeight::semibold : QFont::Normal));
    p.setPen(selected_ ? AppTheme::Text::primary() : AppTheme::Text::tertiary());
    const QString name = QString::fromStdString(template_.name);
    p.drawText(QRectF(0, kBoxHeight + 2, width(), kNameHeight), Qt::AlignCenter | Qt::TextSingleLine,
               p.fontMetrics().elidedText(name, Qt::ElideRight, width()));
  }

 private:
  LayoutTemplate template_;
  bool selected_;
  double aspect_;
  std::function<void(const LayoutTemplate&)> onSelect_;
};

}  // namespace

// The cell height is the box, a 2-pixel gap and the name: 70 + 2 + 14 = 86. A selectedId that
// matches no look leaves every cell unselected.
LayoutTemplateGallery::LayoutTemplateGallery(const std::string& selectedId, double canvasAspect,
                                             std::function<void(const LayoutTemplate&)> onSelect, QWidget* parent)
    : AdaptiveGrid(104, 6, kBoxHeight + 2 + kNameHeight, parent) {
  setObjectName(QStringLiteral("LayoutTemplateGallery"));
  for (const LayoutTemplate& t : LayoutTemplate::all()) addCell(new Cell(t, t.id == selectedId, canvasAspect, onSelect));
}

void LayoutTemplateGallery::paintSlots(QPainter& p, VideoLayout layout, const QRectF& area) {
  const QRectF inner = area.adjusted(2, 2, -2, -2);
  const double W = inner.width(), H = inner.height();
  std::vector<LayoutSlot> windows = layoutSlots(layout);
  // Lower z is painted first so that insets land on top. The numbers follow this sorted order,
  // with equal z kept in the order layoutSlots gives.
  std::stable_sort(windows.begin(), windows.end(), [](const LayoutSlot& a, const LayoutSlot& b) { return a.z < b.z; });
  p.save();
  for (size_t i = 0; i < windows.size(); ++i) {
    const LayoutRect& r = windows[i].rect;
    // Each window loses 2 pixels around its centre, which leaves a gap between neighbours. Two
    // halves of a 100-pixel inner width become 1 to 49 and 51 to 99. The floor of 2 keeps tiny
    // slots visible.
    const double w = std::max(W * r.w - 2, 2.0), h = std::max(H * r.h - 2, 2.0);
    const QPointF c(inner.x() + W * (r.x + r.w / 2), inner.y() + H * (r.y + r.h / 2));
    const QRectF window(c.x() - w / 2, c.y() - h / 2, w, h);
    QColor fill = AppTheme::Text::muted();
    // Raised windows are more opaque, so an inset stands out from the window beneath it.
    fill.setAlphaF(fill.alphaF() * (windows[i].z > 0 ? 0.55 : 0.25));
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(window, 1.5, 1.5);
    p.setPen(QPen(AppTheme::Text::tertiary(), 0.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(window.adjusted(0.25, 0.25, -0.25, -0.25), 1.5, 1.5);
    // A lone window gets no number, as there is nothing to tell it apart from.
    if (windows.size() >= 2) {
      p.setFont(AppTheme::systemFont(8, AppTheme::FontWeight::semibold));
      p.setPen(AppTheme::Text::secondary());
      p.drawText(window, Qt::AlignCenter, QString::number(i + 1));
    }
  }
  p.restore();
}

}  // namespace tremvalo
