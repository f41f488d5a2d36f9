/*
 * Draws each reel frame template as a clickable cell and lays the cells out in an AdaptiveGrid. A
 * left click goes from Cell to the callback handed to the constructor and changes nothing by
 * itself; the highlight moves when the owner calls setSelected(), which goes over the cells. The
 * miniature framing comes from paintPreview(), which places its figures in fractions of the box it
 * is given and can be used without a gallery.
 */
#include "views/media/reels/ReelTemplateGallery.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "views/ui/AppTheme.h"
#include "views/ui/Symbols.h"

namespace tremvalo {

namespace {

constexpr int kTileHeight = 78;
constexpr int kLabelHeight = 14;
constexpr double kPreviewWidth = 30;
constexpr double kPreviewHeight = 30.0 * 16.0 / 9.0;

// Multiplies the colour's own alpha, so a theme colour that is already translucent gets fainter
// still.
QColor withAlpha(QColor c, double factor) {
  c.setAlphaF(c.alphaF() * factor);
  return c;
}

void person(QPainter& p, double cx, double cy, double r) {
  p.setPen(Qt::NoPen);
  p.setBrush(AppTheme::Text::secondary());
  p.drawEllipse(QPointF(cx, cy - 0.9 * r), r, r);
  p.drawEllipse(QPointF(cx, cy + 1.35 * r), 1.7 * r, r);
}

void rounded(QPainter& p, const QRectF& r, double radius, const QBrush& fill) {
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(r, radius, radius);
}

QRectF centred(double cx, double cy, double w, double h) { return {cx - w / 2, cy - h / 2, w, h}; }

class Cell : public QWidget {
 public:
  Cell(ReelFrameTemplate t, bool selected, std::function<void(ReelFrameTemplate)> onSelect)
      : template_(t), selected_(selected), onSelect_(std::move(onSelect)) {
    setToolTip(QString::fromUtf8(detail(t).data(), qsizetype(detail(t).size())));
    setCursor(Qt::PointingHandCursor);
    setObjectName(QStringLiteral("ReelTemplateCell_") + QString::fromLatin1(toString(t).data()));
  }

 public:
  ReelFrameTemplate frameTemplate() const { return template_; }
  bool isSelected() const { return selected_; }
  void setSelected(bool on) {
    if (on == selected_) return;
    selected_ = on;
    update();
  }

 protected:
  // The release must fall inside the cell: pressing here and letting go elsewhere picks nothing.
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onSelect_) onSelect_(template_);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Inset by half of the widest border, 1.5 px, so that the stroke is not cut off at the
    // widget's edge.
    const QRectF tile(0.75, 0.75, width() - 1.5, kTileHeight - 1.5);
    rounded(p, tile, 6, Qt::black);
    p.setPen(QPen(selected_ ? AppTheme::Accent::timecodeColor() : AppTheme::Border::subtle(), selected_ ? 1.5 : 0.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(tile, 6, 6);
    // Preview, gap and symbol are centred as one group: 30 + 8 + 13 = 51, so a 104 px cell starts
    // it at 26.5.
    const double contentWidth = kPreviewWidth + 8 + 13;
    const double left = (width() - contentWidth) / 2, top = (kTileHeight - kPreviewHeight) / 2;
    ReelTemplateGallery::paintPreview(p, template_, QRectF(left, top, kPreviewWidth, kPreviewHeight));
    symbols::paint(p, QString::fromLatin1(icon(template_).data()),
                   QRectF(left + kPreviewWidth + 8, kTileHeight / 2.0 - 6.5, 13, 13),
                   selected_ ? AppTheme::Accent::bright() : AppTheme::Text::tertiary(), 13);
    p.setFont(AppTheme::systemFont(9, selected_ ? AppTheme::FontWeight::semibold : QFont::Normal));
    p.setPen(selected_ ? AppTheme::Text::primary() : AppTheme::Text::tertiary());
    const QString text = QString::fromUtf8(label(template_).data(), qsizetype(label(template_).size()));
    p.drawText(QRectF(0, kTileHeight + 2, width(), kLabelHeight), Qt::AlignCenter | Qt::TextSingleLine,
               p.fontMetrics().elidedText(text, Qt::ElideRight, width()));
  }

 private:
  ReelFrameTemplate template_;
  bool selected_;
  std::function<void(ReelFrameTemplate)> onSelect_;
};

}  // namespace

// The cell height, 78 + 2 + 14 = 94, must match where Cell::paintEvent() puts the label.
ReelTemplateGallery::ReelTemplateGallery(ReelFrameTemplate selected, std::function<void(ReelFrameTemplate)> onSelect,
                                         QWidget* parent)
    : AdaptiveGrid(104, 6, kTileHeight + 2 + kLabelHeight, parent) {
  setObjectName(QStringLiteral("ReelTemplateGallery"));
  for (ReelFrameTemplate t : kAllReelFrameTemplates) addCell(new Cell(t, t == selected, onSelect));
}

void ReelTemplateGallery::setSelected(ReelFrameTemplate selected) {
  for (QWidget* cell : cells()) {
    // The cast is unchecked, so the gallery may hold nothing but Cell widgets; addCell() must not
    // be used for others.
    auto* c = static_cast<Cell*>(cell);
    c->setSelected(c->frameTemplate() == selected);
  }
}

void ReelTemplateGallery::paintPreview(QPainter& p, ReelFrameTemplate t, const QRectF& box) {
  p.save();
  p.translate(box.topLeft());
  const double W = box.width(), H = box.height();
  QPainterPath clip;
  clip.addRoundedRect(QRectF(0, 0, W, H), 3, 3);
  // The clip is set after the translation, so it is in the box's own coordinates; restore() drops
  // it along with the pen and brush.
  p.setClipPath(clip);
  rounded(p, QRectF(0, 0, W, H), 3, AppTheme::Background::prominent());
  switch (t) {
    case ReelFrameTemplate::automatic:
      person(p, 0.5 * W, 0.42 * H, 0.14 * W);
      symbols::paint(p, QStringLiteral("sparkles"), centred(0.72 * W, 0.18 * H, 9, 9), AppTheme::Accent::bright(), 9);
      break;
    case ReelFrameTemplate::speaker: person(p, 0.5 * W, 0.45 * H, 0.14 * W * 1.25); break;
    case ReelFrameTemplate::duet:
      p.fillRect(centred(0.5 * W, 0.5 * H, W, 1), AppTheme::Border::subtle());
      person(p, 0.5 * W, 0.25 * H, 0.14 * W * 0.85);
      person(p, 0.5 * W, 0.75 * H, 0.14 * W * 0.85);
      break;
    case ReelFrameTemplate::screen: {
      const double lineHeight = 0.035 * H, gap = 0.045 * H;
      const double stackHeight = 3 * lineHeight + 2 * gap;
      // The three lines are centred on 0.3 H: the stack is 0.105 H + 0.09 H = 0.195 H high and
      // starts at 0.2025 H, inside the frame drawn around it from 0.17 H to 0.43 H.
      double y = 0.3 * H - stackHeight / 2;
      for (int i = 0; i < 3; ++i) {
        const QRectF line(0.14 * W, y, W * (0.62 - 0.12 * i), lineHeight);
        p.setPen(Qt::NoPen);
        p.setBrush(AppTheme::Text::muted());
        p.drawRoundedRect(line, lineHeight / 2, lineHeight / 2);
        y += lineHeight + gap;
      }
      const QRectF frame = centred(0.46 * W, 0.3 * H, 0.6 * W, 0.26 * H);
      p.setPen(QPen(AppTheme::Accent::timecodeColor(), 1));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), 1.5, 1.5);
      person(p, 0.5 * W, 0.82 * H, 0.14 * W * 0.7);
      break;
    }
    case ReelFrameTemplate::fill: {
      // Soft bands: the band drawn a few times, widening and fading, stands
      // in for a blur of radius 3.
      const QColor band = withAlpha(AppTheme::Text::muted(), 0.25);
      for (double cy : {0.15 * H, 0.85 * H})
        for (int i = 3; i >= 0; --i)
          p.fillRect(centred(0.5 * W, cy, W + 2 * i, 0.3 * H + 2 * i), withAlpha(band, 1.0 / (i + 1)));
      // Drawn last, to cover what the widest band passes, 3 px larger on each side, spill over the
      // middle.
      rounded(p, centred(0.5 * W, 0.5 * H, 0.92 * W, 0.3 * H), 1.5, AppTheme::Text::secondary());
      break;
    }
  }
  p.restore();
}

}  // namespace tremvalo
