#pragma once
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <utility>

namespace tremvalo {

class EditorViewModel;

// The thin bar above the transport row: progress, thumb, click and drag.
// It repaints when the progress it shows changes, once an edit's signals
// are all sent, not on every edit.
class PreviewScrubBar : public QWidget {
  Q_OBJECT
 public:
  explicit PreviewScrubBar(EditorViewModel& editor, QWidget* parent = nullptr);
  ~PreviewScrubBar() override;
  bool isScrubbing() const { return scrubbing_; }
  QSize sizeHint() const override { return {200, 12}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  int64_t frameAt(double x) const;
  // The playhead's frame and the tab's length, as the bar shows them.
  std::pair<int64_t, int64_t> progress() const;
  void follow();
  void beginScrubIfNeeded();
  void finishScrub(int64_t frame);
  void interactiveSeek(int64_t frame);

  QPointer<EditorViewModel> editor_;
  bool scrubbing_ = false;
  bool hovered_ = false;
  bool wasPlaying_ = false;
  std::optional<std::pair<int64_t, int64_t>> shown_;  // what the last paint drew
  bool followQueued_ = false;
};

}  // namespace tremvalo
