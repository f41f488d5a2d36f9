/*
 * Checks the overlay's layout numbers, its slow progress bar and the glint that sweeps over its
 * content. The fixture creates a preview overlay in a window that is not yet shown, because
 * showing starts the motion and each test first sets its own conditions. Long animations are found
 * by object name and moved to a chosen time instead of being waited for. The glint is judged by
 * comparing two grabs of the same window, with and without it.
 */
#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QVariantAnimation>

#include "UiTestSupport.h"
#include "views/ui/GeneratingOverlay.h"
#include "views/ui/ReduceMotion.h"

namespace tremvalo {
namespace {

using namespace tremvalo::testing;
using Size = GeneratingOverlay::Size;

TEST(GeneratingOverlay, SizesSetTheBarAndTheLabel) {
  struct Row {
    Size size;
    qreal barWidth, barHeight, spacing;
    int fontSize;
  };
  for (const Row& row : {Row{Size::thumbnail, 60, 3, 8, 10}, Row{Size::preview, 160, 4, 14, 18}}) {
    GeneratingOverlay overlay("Generating...", row.size);
    EXPECT_EQ(overlay.label(), "Generating...");
    EXPECT_EQ(overlay.metrics().barWidth, row.barWidth);
    EXPECT_EQ(overlay.metrics().barHeight, row.barHeight);
    EXPECT_EQ(overlay.metrics().spacing, row.spacing);
    EXPECT_EQ(overlay.metrics().fontSize, row.fontSize);
    const QFontMetricsF fm(AppTheme::systemFont(row.fontSize, QFont::DemiBold));
    // Label, gap and bar are stacked, so their heights add up before rounding. The width has only
    // a lower bound, since the label may be wider than the bar.
    EXPECT_EQ(overlay.sizeHint().height(),
              int(std::ceil(fm.height() + row.spacing + row.barHeight)));
    EXPECT_GE(overlay.sizeHint().width(), int(row.barWidth));
  }
}

// A preview overlay in a larger dark area, so the ground around its
// content shows.
struct OverlayFixture : ::testing::Test {
  void SetUp() override {
    // The setting is not part of the overlay, so it is put in a known state before the overlay
    // exists and reset in TearDown; otherwise the reduced-motion test could affect later ones.
    setReduceMotionEnabled(false);
    window = darkWindow({320, 140});
    overlay = new GeneratingOverlay("Rendering", Size::preview, window.get());
    overlay->setGeometry(0, 0, 320, 140);
  }
  void TearDown() override { setReduceMotionEnabled(false); }
  // Returns null when no child has that name, so renaming an animation object breaks these tests.
  QVariantAnimation* animation(const char* name) {
    return overlay->findChild<QVariantAnimation*>(name);
  }
  std::unique_ptr<QWidget> window;
  GeneratingOverlay* overlay = nullptr;
};

TEST_F(OverlayFixture, TheBarEasesTowardsNinetyPercentAndStaysThere) {
  EXPECT_EQ(overlay->progress(), 0);
  window->show();
  EXPECT_TRUE(overlay->isShimmering());
  // Moving from the first animation frames on, far from the end.
  EXPECT_TRUE(QTest::qWaitFor([&] { return overlay->progress() > 0; }, 10000));
  EXPECT_LT(overlay->progress(), 0.2);

  // The end of the 45-second ease.
  QVariantAnimation* progress = animation("progress");
  ASSERT_NE(progress, nullptr);
  EXPECT_EQ(progress->duration(), 45000);
  // Jumps to the end of the ease. The short wait that follows lets the event loop run, so a bar
  // that moved on or restarted would show.
  progress->setCurrentTime(45000);
  EXPECT_DOUBLE_EQ(overlay->progress(), 0.9);
  QTest::qWait(50);
  EXPECT_DOUBLE_EQ(overlay->progress(), 0.9);
  EXPECT_TRUE(overlay->isShimmering());  // the glint keeps sweeping
}

TEST_F(OverlayFixture, HidingStopsTheMotionAndShowingStartsOver) {
  window->show();
  // Moves well into the ease, 20 of 45 seconds, so that a resumed bar could not pass for a
  // restarted one below.
  animation("progress")->setCurrentTime(20000);
  overlay->hide();
  EXPECT_FALSE(overlay->isShimmering());
  EXPECT_EQ(animation("progress")->state(), QAbstractAnimation::Stopped);
  overlay->show();
  // A small bound instead of 0, because the restarted animation may already have advanced.
  EXPECT_LT(overlay->progress(), 0.05);
  EXPECT_TRUE(overlay->isShimmering());
}

TEST_F(OverlayFixture, ReduceMotionStandsAtNinetyPercentWithoutAGlint) {
  // Set before the window is shown, so the overlay meets the setting when its motion would start.
  setReduceMotionEnabled(true);
  window->show();
  EXPECT_DOUBLE_EQ(overlay->progress(), 0.9);
  EXPECT_FALSE(overlay->isShimmering());
  QTest::qWait(50);
  EXPECT_DOUBLE_EQ(overlay->progress(), 0.9);
}

TEST_F(OverlayFixture, TheGlintOnlyLightensAndOnlyWhereTheContentIs) {
  window->show();
  // The bar held part-way, the band across the middle of the content.
  animation("progress")->pause();
  QVariantAnimation* shimmer = animation("shimmer");
  shimmer->pause();
  // The phase runs from -1 to 2 over the duration, so phase p is reached at (p + 1) / 3 of it: 1.3
  // / 3 is about 0.433, and -1 + 3 * 0.433 is 0.3.
  shimmer->setCurrentTime(int(shimmer->duration() * (0.3 + 1.0) / 3.0));  // phase 0.3
  ASSERT_NEAR(overlay->shimmerPhase(), 0.3, 0.01);
  const QImage lit = grabImage(*window);
  // Stopping the shimmer removes the glint while the paused bar stays put, so the glint is the
  // difference between the two images.
  shimmer->stop();
  overlay->repaint();
  const QImage plain = grabImage(*window);

  int lightened = 0;
  for (int y = 0; y < lit.height(); ++y)
    for (int x = 0; x < lit.width(); ++x) {
      const QColor a = lit.pixelColor(x, y), b = plain.pixelColor(x, y);
      // One level of slack absorbs rounding in blending; the threshold of 3 below then counts
      // clear lightening only.
      ASSERT_GE(a.red() + 1, b.red()) << x << "," << y;
      ASSERT_GE(a.green() + 1, b.green()) << x << "," << y;
      if (a.red() > b.red() + 3) {
        ++lightened;
        // The ground itself is never lit.
        ASSERT_FALSE(near(b, QColor(10, 10, 10), 0)) << x << "," << y;
      }
    }
  // Without this, an overlay that drew no glint at all would pass the loop.
  EXPECT_GT(lightened, 20);
}

}  // namespace
}  // namespace tremvalo
