/*
 * Draws text clips as transparent pictures and shows them in a widget that either loops or holds
 * one still frame. The view's timer only asks for repaints; drawFrame() goes through
 * currentImage(), which takes the frame from the clock and renders only when the frame or the
 * pixel size differs from the kept image. That key knows nothing of the clip itself, so a change
 * in what clipForFrame() returns has to go through inputsChanged().
 */
#include "views/controls/captions/CaptionPreviewRender.h"

#include <algorithm>
#include <cmath>

#include <QPainter>

#include "engine/compositing/TextFrameRenderer.h"

namespace tremvalo {

namespace CaptionPreviewRender {

// Compares enum values as numbers, so the declaration order of TextAnimation::Preset matters: a
// word preset declared before wordReveal would count as a line preset.
bool isWordPreset(TextAnimation::Preset preset) {
  return static_cast<int>(preset) >= static_cast<int>(TextAnimation::Preset::wordReveal);
}

// Also rests on the enum's order. At 30 frames a second the loops last about 0.93 s and 1.8 s.
int64_t loopLength(TextAnimation::Preset preset) {
  return static_cast<int>(preset) < static_cast<int>(TextAnimation::Preset::typewriter) ? 28 : 54;
}

// At 2000 ms 60 frames have passed: a 54-frame loop is then at frame 6, a 28-frame loop at frame
// 4. A negative time counts as 0.
int64_t loopFrame(int64_t elapsedMs, TextAnimation::Preset preset) {
  const int64_t frames = std::max<int64_t>(elapsedMs, 0) * kFramesPerSecond / 1000;
  return frames % loopLength(preset);
}

// Fractions are cut off: 84 points at scale 1.25 give 105 pixels, half a point at scale 1 gives 0.
// A side stops at 16384 pixels, and a scale that is not finite counts as 1.
QSize pixelSize(QSizeF points, double scale) {
  const double s = std::isfinite(scale) ? std::max(scale, 1.0) : 1.0;
  const auto side = [s](double p) {
    const double v = std::isfinite(p) ? p * s : 0;
    return v >= 1 ? static_cast<int>(std::min(v, 16384.0)) : 0;
  };
  return QSize(side(points.width()), side(points.height()));
}

QImage render(const Clip& clip, int64_t frame, QSize pixels) {
  if (pixels.width() < 1 || pixels.height() < 1) return {};
  const std::optional<TextFrameRenderer::Picture> picture =
      TextFrameRenderer::image(clip, frame, SizeF{double(pixels.width()), double(pixels.height())});
  if (!picture || picture->image.isNull()) return {};
  QImage out(pixels, QImage::Format_RGBA8888_Premultiplied);
  if (out.isNull()) return {};
  out.fill(Qt::transparent);
  QPainter p(&out);
  // Source mode copies the picture's pixels with their alpha instead of blending them over the
  // cleared image.
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.drawImage(QPoint(picture->x, picture->y), picture->image);
  return out;
}

Clip previewClip(std::string text, const TextStyle& style, const Transform& transform,
                 TextAnimation::Preset preset, std::optional<TextStyle::RGBA> highlight, int64_t length) {
  Clip clip;
  clip.mediaType = ClipType::text;
  clip.sourceClipType = ClipType::video;
  clip.startFrame = 0;
  clip.durationFrames = length;
  clip.transform = transform;
  clip.textContent = std::move(text);
  clip.textStyle = style;
  TextAnimation animation;
  animation.preset = preset;
  animation.perWordFrames = 6;
  animation.highlight = highlight;
  clip.textAnimation = animation;
  return clip;
}

}  // namespace CaptionPreviewRender

CaptionFrameView::CaptionFrameView(QWidget* parent) : QWidget(parent) {
  clock_.start();
  timer_.setInterval(1000 / CaptionPreviewRender::kFramesPerSecond);
  timer_.setTimerType(Qt::PreciseTimer);
  // The interval is 33 ms after integer division. Ticks are not counted as frames, so a late or
  // dropped tick skips ahead and does not slow the loop.
  connect(&timer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

int64_t CaptionFrameView::elapsedMs() const { return elapsedOverride_.value_or(clock_.elapsed()); }

void CaptionFrameView::setElapsedForTesting(std::optional<int64_t> ms) {
  elapsedOverride_ = ms;
  update();
}

double CaptionFrameView::displayScale() const {
  return std::max(scaleOverride_.value_or(devicePixelRatioF()), 1.0);
}

void CaptionFrameView::setDisplayScaleForTesting(std::optional<double> scale) {
  scaleOverride_ = scale;
  inputsChanged();
}

int64_t CaptionFrameView::currentFrame() const {
  return wantsAnimation() ? CaptionPreviewRender::loopFrame(elapsedMs(), preset()) : stillFrame();
}

// A null result is kept under its frame and size too, so a clip that draws nothing is not rendered
// again on each repaint.
const QImage& CaptionFrameView::currentImage() {
  const int64_t frame = currentFrame();
  const QSize pixels = CaptionPreviewRender::pixelSize(pictureSize(), displayScale());
  if (imageFrame_ == frame && imagePixels_ == pixels) return image_;
  const bool still = !wantsAnimation();
  image_ = pixels.isEmpty() ? QImage() : CaptionPreviewRender::render(clipForFrame(), frame, pixels);
  if (!pixels.isEmpty()) {
    ++renders_;
    if (still) ++stillRenders_;
  }
  image_.setDevicePixelRatio(displayScale());
  imageFrame_ = frame;
  imagePixels_ = pixels;
  return image_;
}

void CaptionFrameView::inputsChanged() {
  imageFrame_.reset();
  image_ = QImage();
  syncTimer();
  update();
}

// Both show and hide events end here, after Qt has updated isVisible(), so a hidden view does not
// keep waking up.
void CaptionFrameView::syncTimer() {
  const bool run = wantsAnimation() && isVisible();
  if (run && !timer_.isActive()) timer_.start();
  if (!run && timer_.isActive()) timer_.stop();
}

void CaptionFrameView::drawFrame(QPainter& painter, const QRectF& target) {
  const QImage& image = currentImage();
  if (image.isNull()) return;
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(target, image);
  painter.restore();
}

void CaptionFrameView::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  syncTimer();
}

void CaptionFrameView::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  syncTimer();
}

}  // namespace tremvalo
