#pragma once
// The RGB curve editor of the Adjust tab: a channel picker (Y, R, G, B),
// a 180-point plot over a live luma/RGB histogram of the frame under the
// playhead, and a hint. It edits one channel of the curve it is given and
// hands the whole new list to its owner (live while dragging, once at the
// end of an edit); (0, 0), (1, 1) is handed over as the empty list. It
// never changes the project and keeps only the channel, the live drag and
// the last histogram. Without a preview engine no histogram is drawn.
// Main thread.
#include <functional>
#include <vector>

#include <QLabel>
#include <QWidget>

#include "views/controls/adjust/CurveEditing.h"
#include "views/controls/adjust/HistogramRefresh.h"

namespace tremvalo {

class CurvePlot;
class SegmentedControl;

class CurveEditorView : public QWidget {
  Q_OBJECT
 public:
  using Channel = CurveChannel;
  using Report = std::function<void(Channel, std::vector<CurvePoint>)>;
  static constexpr int kBins = 256;

  // `editor` may be null (no histograms then).
  CurveEditorView(EditorViewModel* editor, QWidget* parent = nullptr);

  void setCurve(GradeCurve curve);
  Report onChange;
  Report onCommit;

  Channel channel() const { return channel_; }
  void setChannel(Channel channel);
  // The channel's list, or the identity pair when it is empty, sorted.
  std::vector<CurvePoint> sortedPoints() const;
  CurvePlot* plot() const { return plot_; }
  SegmentedControl* channelPicker() const { return picker_; }
  const HistogramYRGB& histogram() const { return hist_; }
  const HistogramRefresh<HistogramYRGB>& histogramRefresh() const { return refresh_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void paintPlot(QPainter& p, QSizeF size, const std::vector<CurvePoint>& pts) const;
  QColor channelColor() const;

  GradeCurve curve_;
  Channel channel_ = Channel::master;
  HistogramYRGB hist_;
  SegmentedControl* picker_;
  CurvePlot* plot_;
  HistogramRefresh<HistogramYRGB> refresh_;
};

}  // namespace tremvalo
