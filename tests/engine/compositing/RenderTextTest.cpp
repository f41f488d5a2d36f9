// Text frames: the layout arithmetic of the box and the presets, word
// timings, and where ink lands (never absolute glyph pixels).
#include <cstring>

#include <QRect>

#include "engine/compositing/RenderFixtures.h"
#include "engine/compositing/TextFrameRenderer.h"

namespace tremvalo::testing {
namespace {

constexpr SizeF kCanvas{960, 540};

class RenderText : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ensureGuiApplication(); }

  static Clip textClip(std::string text, TextAnimation::Preset preset = TextAnimation::Preset::none,
                       int64_t perWordFrames = 10) {
    Clip c = layerClip(100, 60);
    c.mediaType = c.sourceClipType = ClipType::text;
    c.textContent = std::move(text);
    TextStyle style;
    style.shadow.enabled = false;  // ink only where the glyphs are
    c.textStyle = style;
    c.textAnimation = TextAnimation{preset, perWordFrames, std::nullopt};
    c.transform = {0.5, 0.5, 0.8, 0.3, 0, false, false};
    return c;
  }

  // The canvas rectangle with visible ink (alpha above ~10 %).
  static QRect ink(const TextFrameRenderer::Picture& p) {
    QRect r;
    for (int y = 0; y < p.image.height(); ++y) {
      const QRgb* line = reinterpret_cast<const QRgb*>(p.image.constScanLine(y));
      for (int x = 0; x < p.image.width(); ++x)
        if (qAlpha(line[x]) > 25) r = r.united(QRect(p.x + x, p.y + y, 1, 1));
    }
    return r;
  }

  static int peakAlpha(const TextFrameRenderer::Picture& p) {
    int peak = 0;
    for (int y = 0; y < p.image.height(); ++y) {
      const QRgb* line = reinterpret_cast<const QRgb*>(p.image.constScanLine(y));
      for (int x = 0; x < p.image.width(); ++x) peak = std::max(peak, qAlpha(line[x]));
    }
    return peak;
  }

  static QRect inkAt(const Clip& c, int64_t rel) {
    auto p = TextFrameRenderer::image(c, c.startFrame + rel, kCanvas);
    return p ? ink(*p) : QRect();
  }
};

TEST_F(RenderText, NothingToDrawGivesNoImage) {
  EXPECT_FALSE(TextFrameRenderer::image(textClip("Hello"), 100, SizeF{0.5, 540}));
  EXPECT_FALSE(TextFrameRenderer::image(textClip("Hello"), 100, SizeF{960, 0}));
  EXPECT_FALSE(TextFrameRenderer::image(textClip(""), 100, kCanvas));
  Clip none = textClip("x");
  none.textContent.reset();
  EXPECT_FALSE(TextFrameRenderer::image(none, 100, kCanvas));
}

TEST_F(RenderText, DefaultStyleIsCentredWhiteBoldScaledToTheCanvasHeight) {
  Clip c = textClip("Title");
  c.textStyle.reset();
  const auto layout = TextFrameRenderer::layout(c, kCanvas);
  EXPECT_DOUBLE_EQ(layout.fontSize, 96.0 * 540 / 1080);
  EXPECT_DOUBLE_EQ(layout.box.x, 960 * 0.1);
  EXPECT_DOUBLE_EQ(layout.box.y, 540 * 0.35);
  EXPECT_DOUBLE_EQ(layout.box.width, 960 * 0.8);
  auto p = TextFrameRenderer::image(c, 100, kCanvas);
  ASSERT_TRUE(p);
  const QRect r = ink(*p);
  EXPECT_NEAR(r.center().x(), 480, 3);        // centred in the box
  EXPECT_GE(r.top(), 540 * 0.35 - 4);         // from the box's top edge
  EXPECT_LT(r.height(), layout.fontSize * 1.3);
  // Opaque ink is white.
  bool sawOpaque = false;
  for (int y = 0; y < p->image.height(); ++y)
    for (int x = 0; x < p->image.width(); ++x) {
      const QRgb px = p->image.pixel(x, y);
      if (qAlpha(px) < 255) continue;
      sawOpaque = true;
      ASSERT_EQ(qRed(px), 255);
      ASSERT_EQ(qBlue(px), 255);
    }
  EXPECT_TRUE(sawOpaque);
  // The soft shadow spreads ink beyond the glyphs.
  auto plain = TextFrameRenderer::image(textClip("Title"), 100, kCanvas);
  ASSERT_TRUE(plain);
  EXPECT_GT(r.width(), ink(*plain).width());
}

TEST_F(RenderText, TextLayerComposesTheSameAloneAndBesideOtherLayers) {
  // Beside other layers the text is laid out on another thread.
  LayerPlan text;
  text.source = LayerPlan::Source::text();
  text.clip = textClip("Side by side", TextAnimation::Preset::wordPop);
  text.natSize = kCanvas;
  const LayerPlan clear = trackLayer(1, layerClip(0, 1000), kCanvas);
  const std::unordered_map<int32_t, VideoFrame> sources = {{1, solidFrame(960, 540, {0, 0, 0, 0})}};
  const WorkingImage alone = renderLayers({text}, 960, 540, 140, sources);
  const WorkingImage beside = renderLayers({clear, text}, 960, 540, 140, sources);
  bool inked = false;
  for (int y = 0; y < 540; ++y)
    for (int x = 0; x < 960; ++x) {
      ASSERT_EQ(std::memcmp(alone.pixel(x, y), beside.pixel(x, y), 16), 0) << x << "," << y;
      inked = inked || alone.pixel(x, y)[0] > 0.5f;
    }
  EXPECT_TRUE(inked);
}

TEST_F(RenderText, EntryPresetCurves) {
  struct Row {
    TextAnimation::Preset preset;
    int64_t n, rel;
    float opacity;
    double scale, offset;
  };
  using P = TextAnimation::Preset;
  const Row rows[] = {
      {P::fadeIn, 10, 0, 0, 1, 0},      {P::fadeIn, 10, 5, 0.5f, 1, 0},  {P::fadeIn, 10, 10, 1, 1, 0},
      {P::fadeIn, 10, 40, 1, 1, 0},     {P::fadeIn, 0, 1, 1, 1, 0},      {P::fadeIn, 0, 0, 0, 1, 0},
      {P::popIn, 10, 0, 0, 0.6, 0},     {P::popIn, 10, 5, 0.5f, 0.8, 0}, {P::popIn, 10, 10, 1, 1, 0},
      {P::slideUp, 10, 0, 0, 1, 0.05},  {P::slideUp, 10, 10, 1, 1, 0},   {P::typewriter, 10, 0, 1, 1, 0},
  };
  for (const Row& r : rows) {
    const auto s = TextAnimator::clipEntry({r.preset, r.n, std::nullopt}, r.rel);
    EXPECT_FLOAT_EQ(s.opacity, r.opacity) << toString(r.preset) << " rel " << r.rel;
    EXPECT_DOUBLE_EQ(s.scale, r.scale) << toString(r.preset) << " rel " << r.rel;
    EXPECT_DOUBLE_EQ(s.offsetY, r.offset) << toString(r.preset) << " rel " << r.rel;
  }
}

TEST_F(RenderText, EntryPresetsMoveAndScaleTheCachedText) {
  const Clip still = textClip("Pop", TextAnimation::Preset::none);
  const QRect rest = inkAt(still, 0);
  ASSERT_FALSE(rest.isEmpty());
  // popIn half-way: 0.8 of the size about the box centre (270).
  const QRect pop = inkAt(textClip("Pop", TextAnimation::Preset::popIn), 5);
  EXPECT_NEAR(double(pop.width()) / rest.width(), 0.8, 0.03);
  EXPECT_NEAR(pop.center().x(), rest.center().x(), 2);
  // slideUp half-way (e = ½): 5 % × ½ of the canvas height lower.
  const QRect slide = inkAt(textClip("Pop", TextAnimation::Preset::slideUp), 5);
  EXPECT_NEAR(slide.top() - rest.top(), 0.05 * 0.5 * 540, 1.5);
  EXPECT_NEAR(slide.left(), rest.left(), 1);
  // The unanimated picture is drawn once for every frame and clip.
  const int64_t before = TextFrameRenderer::unanimatedDraws();
  for (int rel = 0; rel < 5; ++rel) inkAt(textClip("Cached once", TextAnimation::Preset::fadeIn), rel);
  EXPECT_EQ(TextFrameRenderer::unanimatedDraws() - before, 1);
}

TEST_F(RenderText, TypewriterRevealsLettersByTiming) {
  Clip c = textClip("Hello world", TextAnimation::Preset::typewriter);
  c.wordTimings = std::vector<WordTiming>{{"Hello", 0, 10}, {"world", 20, 30}};
  struct Row {
    int64_t rel;
    const char* shown;
  };
  // The cursor shows while rel / 15 is even, up to 18 frames after the last
  // word's end (48 here).
  const Row rows[] = {
      {0, "|"},              // before the first word: only the cursor
      {5, "He|"},            // half-way through a five-letter word: floor(2.5)
      {12, "Hello|"},
      {15, "Hello"},         // the cursor blinks off
      {25, "Hello wo"},
      {30, "Hello world|"},
      {45, "Hello world"},
      {60, "Hello world"},   // even, but past the last end + 18
  };
  for (const Row& r : rows) EXPECT_EQ(TextFrameRenderer::typewriterText(c, r.rel), QString(r.shown)) << r.rel;
  c.wordTimings = std::vector<WordTiming>{{"Hello", 0, 6}, {"world", 6, 12}};
  EXPECT_EQ(TextFrameRenderer::typewriterText(c, 30), QString("Hello world|"));  // 12 + 18
  EXPECT_EQ(TextFrameRenderer::typewriterText(c, 31), QString("Hello world"));
  // Drawn left-aligned whatever the style says.
  TextStyle right;
  right.alignment = TextStyle::Alignment::right;
  right.shadow.enabled = false;
  c.textStyle = right;
  EXPECT_NEAR(inkAt(c, 31).left(), TextFrameRenderer::layout(c, kCanvas).box.x, 6);
}

TEST_F(RenderText, TokenTimingsPairAlignOrSplitEvenly) {
  auto timings = [](const char* text, std::optional<std::vector<WordTiming>> words, int64_t d) {
    const auto tokens = TextFrameRenderer::words(QString(text));
    std::vector<std::pair<int64_t, int64_t>> out;
    for (const WordTiming& t : TextFrameRenderer::tokenTimings(tokens, words, d)) out.emplace_back(t.startFrame, t.endFrame);
    return out;
  };
  using V = std::vector<std::pair<int64_t, int64_t>>;
  // As many timings as tokens: one to one, texts ignored, clamped to the clip.
  EXPECT_EQ(timings("a b", std::vector<WordTiming>{{"x", -5, 4}, {"y", 4, 90}}, 60), (V{{0, 4}, {4, 60}}));
  // One spoken word for two written tokens: its span in halves.
  EXPECT_EQ(timings("gon na go", std::vector<WordTiming>{{"gonna", 0, 10}, {"go", 10, 14}}, 60),
            (V{{0, 5}, {5, 10}, {10, 14}}));
  // A lone dash shares the span of the word after it.
  EXPECT_EQ(timings("yes - no", std::vector<WordTiming>{{"yes", 0, 6}, {"no", 8, 12}}, 60),
            (V{{0, 6}, {8, 10}, {10, 12}}));
  // Punctuation at the very end cannot be aligned: an even split.
  EXPECT_EQ(timings("yes no !", std::vector<WordTiming>{{"yes", 0, 6}, {"no", 8, 12}}, 60),
            (V{{0, 20}, {20, 40}, {40, 60}}));
  // No timings at all: even.
  EXPECT_EQ(timings("a b c d", std::nullopt, 10), (V{{0, 2}, {2, 5}, {5, 7}, {7, 10}}));
  EXPECT_EQ(TextFrameRenderer::normalizedTimingText("Don't,"), QString("dont"));
  EXPECT_EQ(TextFrameRenderer::words(QString("  two\u00A0 words\n")).size(), size_t{2});
}

TEST_F(RenderText, WordStatesOfThePerWordPresets) {
  using P = TextAnimation::Preset;
  const WordTiming word{"w", 10, 20};
  const TextStyle::RGBA white{1, 1, 1, 1};
  auto state = [&](P preset, int64_t rel, int64_t n = 4, std::optional<TextStyle::RGBA> hl = std::nullopt) {
    return TextAnimator::wordState({preset, n, hl}, word, rel, white);
  };
  EXPECT_FLOAT_EQ(state(P::wordReveal, 10).opacity, 0);
  EXPECT_FLOAT_EQ(state(P::wordReveal, 12).opacity, 0.5f);
  EXPECT_FLOAT_EQ(state(P::wordReveal, 30).opacity, 1);  // stays once revealed
  EXPECT_DOUBLE_EQ(state(P::wordSlide, 10).offsetY, 0.5);
  // wordPop overshoots a little before settling.
  double peak = 0;
  for (int64_t rel = 10; rel <= 14; ++rel) peak = std::max(peak, state(P::wordPop, rel, 100).scale);
  EXPECT_GT(state(P::wordPop, 80, 100).scale, 1.0);
  EXPECT_DOUBLE_EQ(state(P::wordPop, 14).scale, 1.0);
  // wordCycle shows a word only while it is spoken.
  EXPECT_FLOAT_EQ(state(P::wordCycle, 9).opacity, 0);
  EXPECT_FLOAT_EQ(state(P::wordCycle, 15).opacity, 1);
  EXPECT_FLOAT_EQ(state(P::wordCycle, 20).opacity, 0);
  // highlightBlock: the default yellow block, full once ramped in.
  const auto block = state(P::highlightBlock, 15).blockColor;
  ASSERT_TRUE(block);
  EXPECT_EQ(*block, (TextStyle::RGBA{1, 0.85, 0, 1}));
  EXPECT_FALSE(state(P::highlightBlock, 25).blockColor->a > 0);
  // A one-frame word gets the whole block at once.
  EXPECT_DOUBLE_EQ(TextAnimator::activeRamp(10, {"w", 10, 11}, 4), 1);
  // highlightPop grows by 15 % and takes the highlight colour.
  const auto pop = state(P::highlightPop, 15, 4, TextStyle::RGBA{0, 0, 1, 1});
  EXPECT_DOUBLE_EQ(pop.scale, 1.15);
  EXPECT_EQ(pop.color, (TextStyle::RGBA{0, 0, 1, 1}));
}

TEST_F(RenderText, RevealPresetsDrawOnlyTheWordsSpokenSoFar) {
  Clip c = textClip("one two three", TextAnimation::Preset::wordReveal, 1);
  c.wordTimings = std::vector<WordTiming>{{"one", 0, 10}, {"two", 10, 20}, {"three", 20, 200}};
  const QRect first = inkAt(c, 5), all = inkAt(c, 30);
  ASSERT_FALSE(first.isEmpty());
  EXPECT_EQ(first.left(), all.left());
  EXPECT_LT(first.width(), all.width() / 2);
  // A word timed after the clip's end is clamped there and never shows.
  c.wordTimings = std::vector<WordTiming>{{"one", 0, 10}, {"two", 10, 20}, {"three", 500, 600}};
  EXPECT_LT(inkAt(c, 59).width(), all.width() * 0.8);
  // highlightBlock draws its block behind the spoken word only.
  Clip b = textClip("one two three", TextAnimation::Preset::highlightBlock);
  b.wordTimings = std::vector<WordTiming>{{"one", 0, 10}, {"two", 10, 20}, {"three", 20, 30}};
  auto p = TextFrameRenderer::image(b, b.startFrame + 15, kCanvas);
  ASSERT_TRUE(p);
  EXPECT_EQ(peakAlpha(*p), 255);
}

// A word-animated text hands out the picture it drew for the same word
// states again (the same image, so what the compositor made of it is kept),
// and draws anew whenever a state differs: a popping word, another clip
// text, or coming back to a state drawn before another.
TEST_F(RenderText, WordAnimatedTextsRedrawOnlyWhenAWordChanges) {
  Clip c = textClip("one two three", TextAnimation::Preset::wordPop, 6);
  c.wordTimings = std::vector<WordTiming>{{"one", 0, 20}, {"two", 20, 40}, {"three", 40, 60}};
  auto at = [&](const Clip& clip, int64_t rel) {
    auto p = TextFrameRenderer::image(clip, clip.startFrame + rel, kCanvas);
    EXPECT_TRUE(p);
    return p ? *p : TextFrameRenderer::Picture{};
  };
  auto samePixels = [](const TextFrameRenderer::Picture& a, const TextFrameRenderer::Picture& b) {
    return a.x == b.x && a.y == b.y && a.image == b.image;
  };
  const auto held = at(c, 10);  // "one" settled, the others not shown yet
  EXPECT_EQ(at(c, 15).image.cacheKey(), held.image.cacheKey());
  const auto popping = at(c, 22);  // "two" mid-pop
  EXPECT_NE(popping.image.cacheKey(), held.image.cacheKey());
  EXPECT_GT(ink(popping).width(), ink(held).width());
  Clip other = c;
  other.textContent = "one two four";
  EXPECT_FALSE(samePixels(at(other, 10), held));
  // Back to the state of frame 10, after others were drawn.
  EXPECT_TRUE(samePixels(at(c, 12), held));
  // Every frame's picture is its own whatever was drawn before it: the
  // clip drawn forwards, then backwards.
  std::vector<TextFrameRenderer::Picture> forwards;
  for (int64_t rel = 0; rel < 60; ++rel) forwards.push_back(at(c, rel));
  for (int64_t rel = 59; rel >= 0; --rel) {
    SCOPED_TRACE("frame " + std::to_string(rel));
    EXPECT_TRUE(samePixels(at(c, rel), forwards[size_t(rel)]));
  }
}

}  // namespace
}  // namespace tremvalo::testing
