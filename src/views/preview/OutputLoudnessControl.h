#pragma once
#include <QLabel>
#include <QPointer>
#include <QSlider>
#include <QWidget>

namespace tremvalo {

class EditorViewModel;

// The slider and label of the output loudness target, in its full form
// or its compact one (a shorter slider and label), at its ideal size.
class OutputLoudnessControl : public QWidget {
  Q_OBJECT
 public:
  explicit OutputLoudnessControl(EditorViewModel& editor, QWidget* parent = nullptr);
  QSlider* slider() const { return slider_; }
  QLabel* label() const { return label_; }
  bool isCompact() const { return compact_; }
  void setCompact(bool compact);
  // The width the form needs to show its whole label.
  int idealWidth(bool compact) const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  void refresh();

 signals:
  void idealWidthChanged();

 private:
  QPointer<EditorViewModel> editor_;
  QSlider* slider_;
  QLabel* label_;
  bool compact_ = false;
  bool updating_ = false;
};

}  // namespace tremvalo
