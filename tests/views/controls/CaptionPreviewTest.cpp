// The caption previews on real widgets (offscreen), with the clock and the
// display scale set by the test.
#include <gtest/gtest.h>

#include <QApplication>

#include "engine/compositing/TextFrameRenderer.h"
#include "views/controls/captions/CaptionAnimatedPreview.h"
#include "views/controls/captions/CaptionPresetGallery.h"
#include "views/controls/captions/CaptionTemplateGallery.h"

using namespace tremvalo;
using P = TextAnimation::Preset;

namespace {

// Checks the caption previews' frame clock, render caching, pixel sizes and box geometry, and how
// gallery cells switch between playing and resting. This builder gives one fixed set of inputs on
// a 1920×1080 canvas; a test changes a field and hands the result to the widget or to previewClip.
// Elapsed time and display scale are injected, so frame numbers and image sizes are exact. Image
// checks render the same clip through TextFrameRenderer and compare it with what the widget holds.
CaptionAnimatedPreview::Inputs sample(P preset) {
  CaptionAnimatedPreview::Inputs in;
  in.text = "Субтитри виглядатимуть так";
  in.style.fontSize = 96;
  in.center = QPointF(0.5, 0.5);
  in.preset = preset;
  in.canvas = QSizeF(1920, 1080);
  return in;
}

// The image is the renderer's picture placed at its canvas position on a
// transparent ground, pixel for pixel: nothing converted, nothing lost.
void expectRendererPicture(const QImage& image, const Clip& clip, int64_t frame) {
  ASSERT_FALSE(image.isNull());
  // The canvas given to the renderer is the image's own pixel size, because the picture's size and
  // its x and y are compared below in those same pixels.
  const auto picture = TextFrameRenderer::image(clip, frame, SizeF{double(image.width()), double(image.height())});
  ASSERT_TRUE(picture.has_value());
  const QImage ink = picture->image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
  int opaque = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      // Moves a canvas pixel into the picture's own coordinates: with the picture at (10, 20),
      // canvas pixel (12, 25) reads ink pixel (2, 5). Anything negative or past the ink's edge
      // must be fully transparent, hence the expected 0.
      const int px = x - picture->x, py = y - picture->y;
      const bool inside = px >= 0 && py >= 0 && px < ink.width() && py < ink.height();
      const QRgb expected = inside ? ink.pixel(px, py) : 0;
      const QRgb got = image.pixel(x, y);
      if (got != expected) {
        ADD_FAILURE() << "pixel " << x << "," << y;
        // One mismatch ends the check; a shifted picture would otherwise report a failure for
        // almost every pixel.
        return;
      }
      opaque += qAlpha(got) == 255;
    }
  // Two blank images would agree everywhere, so at least one opaque pixel must have been seen.
  EXPECT_GT(opaque, 0);
}

TEST(CaptionPreviewRender, LoopLengthsAndFrames) {
  struct Row {
    P preset;
    int64_t length;
  } rows[] = {{P::none, 28},       {P::fadeIn, 28},   {P::popIn, 28},        {P::slideUp, 28},
              {P::typewriter, 54}, {P::wordReveal, 54}, {P::wordCycle, 54}, {P::highlightBlock, 54}};
  for (const Row& r : rows) EXPECT_EQ(CaptionPreviewRender::loopLength(r.preset), r.length);
  // 2000 ms is frame 60 at 30 frames a second, and the 28-frame loop brings it to 4.
  EXPECT_EQ(CaptionPreviewRender::loopFrame(2000, P::fadeIn), 60 % 28);
  // 1799 ms is frame 53.97, which is cut down to 53, the last of 54; one millisecond later frame
  // 54 wraps to 0.
  EXPECT_EQ(CaptionPreviewRender::loopFrame(1799, P::typewriter), 53);
  EXPECT_EQ(CaptionPreviewRender::loopFrame(1800, P::typewriter), 0);
  // A scale below 1 counts as 1, so the 300×150 size is kept instead of halved.
  EXPECT_EQ(CaptionPreviewRender::pixelSize({300, 150}, 0.5), QSize(300, 150));
  EXPECT_EQ(CaptionPreviewRender::pixelSize({0, 0}, 2), QSize(0, 0));
}

TEST(CaptionAnimatedPreview, ClockRunsOnAcrossPresetChanges) {
  CaptionAnimatedPreview view;
  view.resize(300, 150);
  view.setInputs(sample(P::fadeIn));
  view.setElapsedForTesting(2000);
  EXPECT_EQ(view.currentFrame(), 4);
  view.setInputs(sample(P::wordPop));
  // The same 2000 ms, still frame 60, now falls in a 54-frame loop: 60 − 54 = 6. A clock restarted
  // by the new preset would give 0.
  EXPECT_EQ(view.currentFrame(), 6);
}

TEST(CaptionAnimatedPreview, StillPresetDrawsOnceUntilAnInputChanges) {
  CaptionAnimatedPreview view;
  view.resize(300, 150);
  view.setInputs(sample(P::none));
  view.show();
  EXPECT_FALSE(view.timerRunning());
  // A playing 28-frame preset would be at frames 0, 15 and 8 at these times; the still one stays
  // at 0.
  for (int64_t ms : {0, 500, 1200}) {
    view.setElapsedForTesting(ms);
    // grab() paints the widget at once, so each pass gives it a chance to render again; the count
    // below shows that it did so only the first time.
    view.grab();
    EXPECT_EQ(view.currentFrame(), 0);
  }
  EXPECT_EQ(view.stillRenderCount(), 1);
  auto moved = sample(P::none);
  moved.center = QPointF(0.5, 0.9);
  view.setInputs(moved);
  view.grab();
  EXPECT_EQ(view.stillRenderCount(), 2);

  view.setInputs(sample(P::fadeIn));
  // New inputs on a widget already shown start the timer by themselves, without another show().
  EXPECT_TRUE(view.timerRunning());
  view.hide();
  EXPECT_FALSE(view.timerRunning());
}

TEST(CaptionAnimatedPreview, RendersAtThePixelSizeOfTheDisplay) {
  CaptionAnimatedPreview view;
  view.setInputs(sample(P::none));
  view.resize(0, 0);
  EXPECT_TRUE(view.currentImage().isNull());
  // An empty widget returns its null image without having called for a render at all.
  EXPECT_EQ(view.renderCount(), 0);

  view.resize(300, 150);
  view.setDisplayScaleForTesting(2);
  EXPECT_EQ(view.currentImage().size(), QSize(600, 300));
  expectRendererPicture(view.currentImage(), CaptionAnimatedPreview::previewClip(sample(P::none)), 0);
  view.setDisplayScaleForTesting(0.5);
  EXPECT_EQ(view.currentImage().size(), QSize(300, 150));

  auto empty = sample(P::none);
  // With no text there is nothing to draw, so the image is null although the widget still has a
  // size.
  empty.text.clear();
  view.setInputs(empty);
  EXPECT_TRUE(view.currentImage().isNull());
}

TEST(CaptionAnimatedPreview, BoxLeavesRoomForOutlineAndShadow) {
  auto in = sample(P::none);
  in.style.shadow.enabled = false;
  in.style.border.enabled = false;
  const Clip plain = CaptionAnimatedPreview::previewClip(in);
  in.style.border.enabled = true;
  const Clip bordered = CaptionAnimatedPreview::previewClip(in);
  // The outline goes off again before the shadow comes on, so each difference below measures one
  // effect alone.
  in.style.border.enabled = false;
  in.style.shadow.enabled = true;
  const Clip shadowed = CaptionAnimatedPreview::previewClip(in);
  // The box is stored as a fraction of the canvas, so the difference is multiplied by 1920 or 1080
  // to get pixels. The tolerance absorbs the rounding of that round trip.
  EXPECT_NEAR((bordered.transform.width - plain.transform.width) * 1920, 8, 1e-6);
  EXPECT_NEAR((bordered.transform.height - plain.transform.height) * 1080, 8, 1e-6);
  EXPECT_NEAR((shadowed.transform.width - plain.transform.width) * 1920, 24, 1e-6);
  EXPECT_EQ(plain.transform.centerX, 0.5);
  // The clip lasts exactly one loop of its preset, 28 frames here.
  EXPECT_EQ(plain.durationFrames, 28);
  EXPECT_EQ(plain.textAnimation->perWordFrames, 6);

  // A text longer than 90 % of the canvas wraps into a taller box.
  in.text = std::string(60, 'w') + " " + std::string(60, 'w');
  EXPECT_GT(CaptionAnimatedPreview::previewClip(in).transform.height, plain.transform.height);
  // The bound is 1728 pixels for 90 % of the canvas plus 36 for the additions, 1764 in all.
  EXPECT_LE(CaptionAnimatedPreview::previewClip(in).transform.width * 1920, 0.9 * 1920 + 24 + 8 + 4);
}

TEST(CaptionPresetGallery, HoveredAndSelectedCellsPlayOthersShowTheirLastFrame) {
  CaptionPresetGallery gallery;
  gallery.resize(300, 400);
  gallery.setSelection(P::wordPop);
  CaptionPresetTile* popIn = gallery.tile(P::popIn);
  CaptionPresetTile* wordPop = gallery.tile(P::wordPop);
  EXPECT_TRUE(wordPop->animates());
  EXPECT_FALSE(popIn->animates());
  // A resting cell shows loop length minus one: 27 of 28 here, 53 of 54 for the next one.
  EXPECT_EQ(popIn->currentFrame(), 27);
  EXPECT_EQ(gallery.tile(P::wordReveal)->currentFrame(), 53);

  // The clock is set while the cell rests and has no effect until the hover, when 500 ms becomes
  // frame 15.
  popIn->setElapsedForTesting(500);
  popIn->setHovering(true);
  EXPECT_TRUE(popIn->animates());
  // Hovering one cell does not stop the selected one; both play at the same time.
  EXPECT_TRUE(wordPop->animates());
  EXPECT_EQ(popIn->currentFrame(), 15);
  popIn->setHovering(false);
  EXPECT_EQ(popIn->currentFrame(), 27);

  gallery.setSelection(P::none);
  CaptionPresetTile* none = gallery.tile(P::none);
  none->setHovering(true);
  EXPECT_TRUE(none->isSelected());
  // Selection and hover together still do not animate a preset that has no motion.
  EXPECT_FALSE(none->animates());
}

TEST(CaptionPresetGallery, CellThumbnailsAtDisplayScale) {
  CaptionPresetGallery gallery;
  CaptionPresetTile* tile = gallery.tile(P::fadeIn);
  tile->setDisplayScaleForTesting(2);
  EXPECT_EQ(tile->currentImage().size(), QSize(168, 96));
  // The cell is neither selected nor hovered, so its image must match frame 27, the end of the
  // loop. No highlight was set on it, hence the nullopt.
  expectRendererPicture(tile->currentImage(), CaptionPresetTile::previewClip(P::fadeIn, std::nullopt), 27);
  tile->setDisplayScaleForTesting(1);
  EXPECT_EQ(tile->currentImage().size(), QSize(84, 48));
  EXPECT_EQ(*CaptionPresetTile::previewClip(P::fadeIn, std::nullopt).textContent, "Aa Bb Cc");

  // A still keeps its image until an input changes.
  const int renders = tile->renderCount();
  tile->currentImage();
  EXPECT_EQ(tile->renderCount(), renders);
  tile->setHighlight(TextStyle::RGBA{1, 0, 0, 1});
  tile->currentImage();
  // The count is compared with the earlier reading because the two scales above already caused
  // renders.
  EXPECT_EQ(tile->renderCount(), renders + 1);

  int picked = -1;
  gallery.onSelect = [&](P p) { picked = int(p); };
  // Calls the cell's handler directly, so the path from cell to gallery callback is tested without
  // a mouse event.
  gallery.tile(P::typewriter)->onClick();
  EXPECT_EQ(picked, int(P::typewriter));
}

TEST(CaptionTemplateGallery, CellsFollowTheLooks) {
  CaptionTemplateGallery gallery;
  gallery.resize(240, 400);
  ASSERT_EQ(gallery.cells().size(), CaptionTemplate::all().size());
  for (CaptionTemplateCell* c : gallery.cells()) EXPECT_FALSE(c->isSelected());
  // An id that no template has leaves every cell unselected.
  gallery.setSelectedId("nobody");
  for (CaptionTemplateCell* c : gallery.cells()) EXPECT_FALSE(c->isSelected());

  gallery.setSelectedId("classic");
  CaptionTemplateCell* classic = gallery.cell("classic");
  classic->setHovering(true);
  EXPECT_TRUE(classic->isSelected());
  // This look has no motion, so even selected and hovered it holds frame 27.
  EXPECT_FALSE(classic->animates());
  EXPECT_EQ(classic->currentFrame(), 27);
  gallery.setSelectedId("punch");
  EXPECT_TRUE(gallery.cell("punch")->animates());
  EXPECT_EQ(gallery.cell("pill")->currentFrame(), 27);
  EXPECT_EQ(gallery.cell("karaoke")->currentFrame(), 53);

  CaptionTemplateCell* oneWord = gallery.cell("one-word");
  EXPECT_EQ(*CaptionTemplateCell::previewClip(oneWord->look()).textContent, "ОСЬ ТАК");
  EXPECT_EQ(*CaptionTemplateCell::previewClip(gallery.cell("neon")->look()).textContent, "Ось так виглядає");
  // The preview enlarges the look's own font size for the small cell: 72 × 4.6 = 331.2.
  EXPECT_DOUBLE_EQ(CaptionTemplateCell::previewClip(oneWord->look()).textStyle->fontSize, 72 * 4.6);
  oneWord->setDisplayScaleForTesting(2);
  // The cell draws 110×56 points, doubled by the display scale.
  EXPECT_EQ(oneWord->currentImage().size(), QSize(220, 112));

  std::string chosen;
  gallery.onSelect = [&](const CaptionTemplate& t) { chosen = t.id; };
  gallery.cell("neon")->onClick();
  EXPECT_EQ(chosen, "neon");
}

TEST(CaptionTemplateGallery, EveryLookFontIsInstalled) {
  for (const CaptionTemplate& t : CaptionTemplate::all())
    EXPECT_TRUE(fonts::resolve(t.style.fontName).has_value()) << t.style.fontName;
}

}  // namespace
