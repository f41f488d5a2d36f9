#pragma once
// A row of text segments of which at most one is selected: the picker of
// the curve editors' channels and of the blur regions' shape and style.
// It keeps only the shown selection; its owner sets it from the model and
// acts in onSelected. Main thread.
#include <functional>
#include <optional>

#include <QStringList>
#include <QWidget>

namespace tremvalo {

class SegmentedControl : public QWidget {
  Q_OBJECT
 public:
  // `stretch`: the segments share the full width; else natural size.
  SegmentedControl(QStringList segments, bool stretch, QWidget* parent = nullptr);

  const QStringList& segments() const { return segments_; }
  std::optional<int> selected() const { return selected_; }
  // None shows no segment selected.
  void setSelected(std::optional<int> index);
  // A click on a segment other than the selected one.
  std::function<void(int)> onSelected;

  QRectF segmentRect(int index) const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QStringList segments_;
  bool stretch_;
  std::optional<int> selected_;
};

}  // namespace tremvalo
