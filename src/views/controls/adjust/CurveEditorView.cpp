/*
 * Joins a channel picker, a curve plot and a histogram behind it. The plot asks for its points and
 * painting through callbacks, and its edits go out through onChange and onCommit together with the
 * current channel_. Edits are not written to curve_ here; it changes only through setCurve().
 * Histograms arrive through refresh_, are kept in hist_ and cause a repaint.
 */
#include "views/controls/adjust/CurveEditorView.h"

#include "views/controls/SegmentedControl.h"
#include "views/controls/adjust/CurvePlot.h"
#include "views/controls/adjust/CurvePlotPainting.h"
#include "views/ui/AppTheme.h"

namespace tremvalo {

namespace {

QColor withAlpha(QColor c, double opacity) {
  // Scales the alpha the colour already has: 0.5 with an opacity of 0.35 becomes 0.175.
  c.setAlphaF(float(c.alphaF() * opacity));
  return c;
}

}  // namespace

CurveEditorView::CurveEditorView(EditorViewModel* editor, QWidget* parent)
    : QWidget(parent),
      refresh_(this, editor, &FrameHistogramSource::histogramYRGB, kBins, [this](HistogramYRGB h) {
        // plot_ is created later, in the constructor's body, so no histogram may be delivered
        // before that.
        hist_ = std::move(h);
        plot_->update();
      }) {
  QStringList labels;
  // The length is passed along because a string_view need not end in a zero byte.
  for (Channel c : kAllCurveChannels) labels << QString::fromLatin1(toString(c).data(), int(toString(c).size()));
  picker_ = new SegmentedControl(labels, true);
  // Comes before onSelected is assigned, so it cannot lead to setChannel() while plot_ does not
  // exist yet.
  picker_->setSelected(0);
  // The segments follow kAllCurveChannels, whose order is that of the enum values. setChannel()
  // relies on this when it turns a channel back into a segment index.
  picker_->onSelected = [this](int i) { setChannel(kAllCurveChannels[i]); };
  plot_ = new CurvePlot({
      .displayed = [this] { return sortedPoints(); },
      .reported = [](std::vector<CurvePoint> pts) { return curveedit::reportedRGB(std::move(pts)); },
      .onChange = [this](std::vector<CurvePoint> pts) {
        if (onChange) onChange(channel_, std::move(pts));
      },
      .onCommit = [this](std::vector<CurvePoint> pts) {
        if (onCommit) onCommit(channel_, std::move(pts));
      },
      .paintPlot = [this](QPainter& p, QSizeF size, const std::vector<CurvePoint>& pts) { paintPlot(p, size, pts); },
      .handleColor = [this] { return channelColor(); },
  });
  CurvePlot::layOutEditor(this, picker_, Qt::Alignment(), plot_);
}

void CurveEditorView::setCurve(GradeCurve curve) {
  if (curve_ == curve) return;
  curve_ = std::move(curve);
  plot_->update();
}

void CurveEditorView::setChannel(Channel channel) {
  if (channel_ == channel) return;
  // Set before the picker is told, so a repeated call for the same channel stops at the test
  // above.
  channel_ = channel;
  // A running drag works on the old channel's points. Its next report would carry the new channel_
  // and put them into the wrong curve.
  plot_->cancelDrag();
  picker_->setSelected(int(channel));
}

std::vector<CurvePoint> CurveEditorView::sortedPoints() const {
  const auto& pts = points(curve_, channel_);
  // An empty list stands for the straight line, so its two ends are supplied to have something to
  // draw and grab. This is the counterpart of reportedRGB(), which turns them back into an empty
  // list.
  return curveedit::sorted(pts.empty() ? std::vector<CurvePoint>{{0, 0}, {1, 1}} : pts);
}

void CurveEditorView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  refresh_.refresh();
}

QColor CurveEditorView::channelColor() const {
  switch (channel_) {
    case Channel::master: return AppTheme::Text::secondary();
    case Channel::red: return AppTheme::Curve::redColor();
    case Channel::green: return AppTheme::Curve::greenColor();
    case Channel::blue: return AppTheme::Curve::blueColor();
  }
  return AppTheme::Text::secondary();
}

void CurveEditorView::paintPlot(QPainter& p, QSizeF size, const std::vector<CurvePoint>& pts) const {
  const double w = size.width(), h = size.height();
  if (hist_.r.size() >= 2) {
    p.fillPath(curveplot::histogramPath(hist_.y, size), withAlpha(AppTheme::Curve::lumaColor(), 0.35));
    // Additive, so where the channels overlap they add up towards white.
    p.setCompositionMode(QPainter::CompositionMode_Plus);
    p.fillPath(curveplot::histogramPath(hist_.r, size), withAlpha(AppTheme::Curve::redColor(), 0.35));
    p.fillPath(curveplot::histogramPath(hist_.g, size), withAlpha(AppTheme::Curve::greenColor(), 0.35));
    p.fillPath(curveplot::histogramPath(hist_.b, size), withAlpha(AppTheme::Curve::blueColor(), 0.35));
    // Must be put back, or the grid and the curve would be added to the colours below them as
    // well.
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  }
  // All grid lines go into one path that is stroked once, so the translucent pen does not get
  // denser where they cross.
  QPainterPath grid;
  for (int k = 0; k <= 4; ++k) {
    const double u = k * 0.25;
    grid.moveTo(u * w, 0);
    grid.lineTo(u * w, h);
    grid.moveTo(0, u * h);
    grid.lineTo(w, u * h);
  }
  p.strokePath(grid, QPen(withAlpha(AppTheme::Border::subtle(), 0.35), 0.5));
  curveplot::frame(p, size, AppTheme::Border::subtle());
  // From bottom left to top right: the line of a curve that changes nothing.
  curveplot::dashedLine(p, QPointF(0, h), QPointF(w, 0), AppTheme::Border::subtle());
  QPainterPath line;
  // Samples the curve at 51 places, 2% of the width apart, and joins them with straight pieces.
  // The last one is set to exactly 1 so that rounding cannot move it off the right edge.
  for (int k = 0; k <= 50; ++k) {
    const double u = k == 50 ? 1.0 : k * 0.02;
    const QPointF at(u * w, (1 - GradeCurve::eval(pts, u)) * h);
    if (k == 0)
      line.moveTo(at);
    else
      line.lineTo(at);
  }
  p.strokePath(line, QPen(channelColor(), 1.5));
}

}  // namespace tremvalo
