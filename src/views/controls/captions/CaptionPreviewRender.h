#pragma once
// Caption previews and thumbnails: one text clip drawn by the text frame
// renderer for one frame of a short loop, shown as a picture of the whole
// render area.
//
//   Clip + frame + pixel size ── TextFrameRenderer::image ──> Picture at (x, y)
//        └── render(): the picture placed on a transparent RGBA image of
//            the pixel size (no colour conversion: the renderer's sRGB
//            values go through unchanged)
//
// CaptionFrameView is the widget shape every preview shares: a clock that
// starts when the view is made, a 1/30 s timer that runs only while the
// view animates and is visible, and the still image kept until an input
// changes. Main thread.
#include <cstdint>
#include <optional>

#include <QElapsedTimer>
#include <QImage>
#include <QSize>
#include <QTimer>
#include <QWidget>

#include "core/models/Clip.h"
#include "core/models/TextAnimation.h"

namespace tremvalo {

namespace CaptionPreviewRender {

inline constexpr int kFramesPerSecond = 30;

// 28 frames for none, fadeIn, popIn and slideUp; 54 for the typewriter and
// every word preset.
int64_t loopLength(TextAnimation::Preset preset);
// The loop frame `elapsedMs` after the clock started.
int64_t loopFrame(int64_t elapsedMs, TextAnimation::Preset preset);
// Whether the preset animates word by word (wordReveal onward).
bool isWordPreset(TextAnimation::Preset preset);

// Pixels of a view `points` large on a display of `scale` (below 1 counts
// as 1).
QSize pixelSize(QSizeF points, double scale);

// The clip at `frame` on a transparent premultiplied RGBA8888 image of
// `pixels`; a null image when a side is below one pixel or nothing is
// drawn.
QImage render(const Clip& clip, int64_t frame, QSize pixels);

// A text clip of `length` frames from frame 0 at `transform`, as every
// preview builds it.
Clip previewClip(std::string text, const TextStyle& style, const Transform& transform,
                 TextAnimation::Preset preset, std::optional<TextStyle::RGBA> highlight, int64_t length);

}  // namespace CaptionPreviewRender

class CaptionFrameView : public QWidget {
  Q_OBJECT
 public:
  explicit CaptionFrameView(QWidget* parent = nullptr);

  // Milliseconds on the view's clock (since it was made, unless a test
  // set it).
  int64_t elapsedMs() const;
  void setElapsedForTesting(std::optional<int64_t> ms);
  // Pixels per point: the display's, at least 1, unless a test set it.
  double displayScale() const;
  void setDisplayScaleForTesting(std::optional<double> scale);

  // Whether the view plays its loop now (it may still be hidden).
  bool animates() const { return wantsAnimation(); }
  bool timerRunning() const { return timer_.isActive(); }
  // The frame the view shows now: the loop frame while it animates, else
  // its still frame.
  int64_t currentFrame() const;
  // The image of the current frame, rendered when it is not kept.
  const QImage& currentImage();
  // How many images were rendered, and how many of them were stills.
  int renderCount() const { return renders_; }
  int stillRenderCount() const { return stillRenders_; }

 protected:
  virtual bool wantsAnimation() const = 0;
  virtual TextAnimation::Preset preset() const = 0;
  // The frame a still view shows.
  virtual int64_t stillFrame() const { return 0; }
  virtual Clip clipForFrame() const = 0;
  // The picture's size in points.
  virtual QSizeF pictureSize() const = 0;

  // An input changed: the kept image goes and the view redraws.
  void inputsChanged();
  // Starts or stops the timer as animation and visibility say.
  void syncTimer();
  // Draws the current frame into `target` (points).
  void drawFrame(QPainter& painter, const QRectF& target);

  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  QElapsedTimer clock_;
  std::optional<int64_t> elapsedOverride_;
  std::optional<double> scaleOverride_;
  QTimer timer_;
  QImage image_;
  std::optional<int64_t> imageFrame_;  // what image_ shows; none: nothing kept
  QSize imagePixels_;
  int renders_ = 0;
  int stillRenders_ = 0;
};

}  // namespace tremvalo
