#pragma once
// How a caption will look and move on its canvas: a sample text in a
// caption style, centred where the captions go, drawn frame by frame by the
// text frame renderer and looped at 30 frames a second. It fills its own
// rectangle with a scaled picture of the whole canvas, so it shows the
// caption true to size only when its rectangle has the canvas's aspect
// ratio (its host keeps that). `none` draws one still frame and redraws
// only when an input changes. An empty text or a zero size leaves the view
// transparent. Main thread.
#include <optional>
#include <string>

#include <QPointF>
#include <QSizeF>

#include "views/controls/captions/CaptionPreviewRender.h"

namespace tremvalo {

class CaptionAnimatedPreview : public CaptionFrameView {
  Q_OBJECT
 public:
  struct Inputs {
    std::string text;
    TextStyle style;
    QPointF center{0.5, 0.5};  // canvas fractions
    TextAnimation::Preset preset = TextAnimation::Preset::none;
    std::optional<TextStyle::RGBA> highlight;
    QSizeF canvas{1920, 1080};  // pixels; at least 1 each way
    bool operator==(const Inputs&) const = default;
  };

  explicit CaptionAnimatedPreview(QWidget* parent = nullptr);

  // Redraws at once; the clock keeps running across changes.
  void setInputs(Inputs inputs);
  const Inputs& inputs() const { return inputs_; }

  // The clip that draws `inputs`: its box measured for the text wrapped at
  // 90 % of the canvas width, centred on `center`.
  static Clip previewClip(const Inputs& inputs);

 protected:
  bool wantsAnimation() const override { return inputs_.preset != TextAnimation::Preset::none; }
  TextAnimation::Preset preset() const override { return inputs_.preset; }
  Clip clipForFrame() const override { return previewClip(inputs_); }
  QSizeF pictureSize() const override { return size(); }
  void paintEvent(QPaintEvent*) override;

 private:
  Inputs inputs_;
};

}  // namespace tremvalo
