#pragma once
// The hue curve editor: hue versus hue, saturation and luma curves over a
// spectrum band and a live hue histogram. The twin of CurveEditorView
// (same plot, gestures and histogram scheme); an empty channel shows six
// neutral points, and a list whose every y is within 0.0001 of 0.5 is
// handed over as empty. Main thread.
#include <functional>
#include <vector>

#include <QWidget>

#include "core/models/HueCurves.h"
#include "views/controls/adjust/CurveEditing.h"
#include "views/controls/adjust/HistogramRefresh.h"

namespace tremvalo {

class CurvePlot;
class SegmentedControl;

class HueCurveEditorView : public QWidget {
  Q_OBJECT
 public:
  using Channel = HueCurves::Channel;
  using Report = std::function<void(Channel, std::vector<CurvePoint>)>;
  static constexpr int kBins = 96;

  // `editor` may be null (no histograms then).
  HueCurveEditorView(EditorViewModel* editor, QWidget* parent = nullptr);

  void setCurves(HueCurves curves);
  Report onChange;
  Report onCommit;

  Channel channel() const { return channel_; }
  void setChannel(Channel channel);
  std::vector<CurvePoint> displayPoints() const;
  CurvePlot* plot() const { return plot_; }
  SegmentedControl* channelPicker() const { return picker_; }
  const std::vector<float>& histogram() const { return hist_; }
  const HistogramRefresh<std::vector<float>>& histogramRefresh() const { return refresh_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void paintPlot(QPainter& p, QSizeF size, const std::vector<CurvePoint>& pts) const;

  HueCurves curves_;
  Channel channel_ = Channel::hue;
  std::vector<float> hist_;
  SegmentedControl* picker_;
  CurvePlot* plot_;
  HistogramRefresh<std::vector<float>> refresh_;
};

}  // namespace tremvalo
