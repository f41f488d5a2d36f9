#include "views/controls/adjust/HueCurveEditorView.h"

#include "views/controls/SegmentedControl.h"
#include "views/controls/adjust/CurvePlot.h"
#include "views/controls/adjust/CurvePlotPainting.h"
#include "views/ui/AppTheme.h"
#include "views/ui/PaintHelpers.h"

namespace tremvalo {

namespace {

QColor white(double opacity) { return QColor::fromRgbF(1, 1, 1, float(opacity)); }

// The band behind the plot: which colour each x stands for.
QLinearGradient spectrum(QSizeF size) {
  static const QColor stops[] = {QColor::fromRgbF(1, 0.23f, 0.19f),  QColor::fromRgbF(0.95f, 0.85f, 0.2f),
                                 QColor::fromRgbF(0.3f, 0.85f, 0.35f), QColor::fromRgbF(0.2f, 0.8f, 0.85f),
                                 QColor::fromRgbF(0.25f, 0.5f, 0.95f), QColor::fromRgbF(0.8f, 0.35f, 0.9f),
                                 QColor::fromRgbF(1, 0.23f, 0.19f)};
  QLinearGradient g(0, 0, size.width(), 0);
  for (int i = 0; i < 7; ++i) g.setColorAt(i / 6.0, stops[i]);
  return g;
}

}  // namespace

HueCurveEditorView::HueCurveEditorView(EditorViewModel* editor, QWidget* parent)
    : QWidget(parent),
      refresh_(this, editor, &FrameHistogramSource::hueHistogram, kBins, [this](std::vector<float> h) {
        hist_ = std::move(h);
        plot_->update();
      }) {
  QStringList labels;
  for (Channel c : kAllHueCurveChannels) labels << QString::fromLatin1(toString(c).data(), int(toString(c).size()));
  picker_ = new SegmentedControl(labels, false);
  picker_->setSelected(0);
  picker_->onSelected = [this](int i) { setChannel(kAllHueCurveChannels[size_t(i)]); };
  plot_ = new CurvePlot({
      .displayed = [this] { return displayPoints(); },
      .reported = [](std::vector<CurvePoint> pts) { return curveedit::reportedHue(std::move(pts)); },
      .onChange = [this](std::vector<CurvePoint> pts) {
        if (onChange) onChange(channel_, std::move(pts));
      },
      .onCommit = [this](std::vector<CurvePoint> pts) {
        if (onCommit) onCommit(channel_, std::move(pts));
      },
      .paintPlot = [this](QPainter& p, QSizeF size, const std::vector<CurvePoint>& pts) { paintPlot(p, size, pts); },
      .handleColor = [] { return AppTheme::Text::primary(); },
  });
  CurvePlot::layOutEditor(this, picker_, Qt::AlignLeft, plot_);
}

void HueCurveEditorView::setCurves(HueCurves curves) {
  if (curves_ == curves) return;
  curves_ = std::move(curves);
  plot_->update();
}

void HueCurveEditorView::setChannel(Channel channel) {
  if (channel_ == channel) return;
  channel_ = channel;
  plot_->cancelDrag();
  picker_->setSelected(int(channel));
}

std::vector<CurvePoint> HueCurveEditorView::displayPoints() const {
  const auto& pts = curves_.points(channel_);
  return curveedit::sorted(pts.empty() ? HueCurves::defaultPoints() : pts);
}

void HueCurveEditorView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  refresh_.refresh();
}

void HueCurveEditorView::paintPlot(QPainter& p, QSizeF size, const std::vector<CurvePoint>& pts) const {
  const double w = size.width(), h = size.height();
  p.setClipPath(paint::roundedRect(QRectF(QPointF(0, 0), size), 6));
  p.setOpacity(0.35);
  p.fillRect(QRectF(QPointF(0, 0), size), spectrum(size));
  p.setOpacity(1);
  if (hist_.size() >= 2) {
    p.fillPath(curveplot::histogramPath(hist_, size), white(0.15));
    p.strokePath(curveplot::histogramLine(hist_, size), QPen(white(0.8), 1));
  }
  QPainterPath grid;
  for (int k = 0; k <= 6; ++k) {
    const double u = k == 6 ? 1.0 : k / 6.0;
    grid.moveTo(u * w, 0);
    grid.lineTo(u * w, h);
  }
  QColor faint = AppTheme::Border::subtle();
  faint.setAlphaF(faint.alphaF() * 0.35f);
  p.strokePath(grid, QPen(faint, 0.5));
  curveplot::dashedLine(p, QPointF(0, 0.5 * h), QPointF(w, 0.5 * h), AppTheme::Border::subtle());
  curveplot::frame(p, size, AppTheme::Border::subtle());
  QPainterPath line;
  for (int k = 0; k <= 100; ++k) {
    const double u = k == 100 ? 1.0 : k * 0.01;
    const QPointF at(u * w, (1 - HueCurves::eval(pts, u)) * h);
    if (k == 0)
      line.moveTo(at);
    else
      line.lineTo(at);
  }
  p.strokePath(line, QPen(AppTheme::Text::primary(), 1.5));
}

}  // namespace tremvalo
