/*
 * Compares the theme's colours, gradients, shadows, fonts and easing curve with literal expected
 * values, so a changed constant fails here under its own name. Colours go through one component
 * check that works in 0..1 and tolerates a single 16-bit step. Colours derived from others are
 * compared with their source instead of a second set of numbers. Two tests go past constants: one
 * lays a unit gradient over a rectangle, the other attaches a shadow to a real widget and reads
 * the resulting effect back. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <QGraphicsDropShadowEffect>
#include <QWidget>
#include <cmath>
#include <functional>

#include "views/ui/AppTheme.h"

namespace tremvalo {
namespace {

namespace T = AppTheme;

// A row holds the getter, not the colour, so the theme is asked for its value inside the loop. The
// name is passed along because the failing line is the same for each row.
struct ColourRow {
  const char* name;
  std::function<const QColor&()> colour;
  double r, g, b, a;  // 0..1
};

// Turns an 8-bit channel into the 0..1 scale of the rows. No precision is lost against the 16-bit
// form: 201 / 255 equals 201 * 257 / 65535, because 65535 is 255 * 257.
constexpr double n(int v) { return v / 255.0; }

// Channels are 16-bit, so a value is exact to 1/65535.
void expectComponents(const QColor& c, double r, double g, double b, double a, const char* name) {
  // Reading 16-bit channels keeps fractions that 8 bits would blur. An alpha of 0.16 is 10485.6
  // steps, so it is stored as a neighbouring whole step, and the tolerance of one step accepts
  // rounding either way.
  const QRgba64 v = c.rgba64();
  EXPECT_NEAR(v.red() / 65535.0, r, 1.0 / 65535) << name;
  EXPECT_NEAR(v.green() / 65535.0, g, 1.0 / 65535) << name;
  EXPECT_NEAR(v.blue() / 65535.0, b, 1.0 / 65535) << name;
  EXPECT_NEAR(v.alpha() / 65535.0, a, 1.0 / 65535) << name;
}

TEST(AppTheme, ColoursHaveTheirValues) {
  const ColourRow rows[] = {
      {"Background.base", T::Background::base, n(10), n(10), n(10), 1},
      {"Background.surface", T::Background::surface, n(22), n(22), n(22), 1},
      {"Background.raised", T::Background::raised, n(30), n(30), n(30), 1},
      {"Background.prominent", T::Background::prominent, n(44), n(44), n(44), 1},
      {"Background.placeholder", T::Background::placeholder, n(30), n(30), n(30), 1},
      {"Border.primary", T::Border::primary, 1, 1, 1, 0.16},
      {"Border.subtle", T::Border::subtle, 1, 1, 1, 0.12},
      {"Border.divider", T::Border::divider, 1, 1, 1, 0.44},
      {"Border.timelineClip", T::Border::timelineClip, 0, 0, 0, 1},
      {"Accent.timecodeNSColor", T::Accent::timecodeNSColor, n(201), n(169), n(106), 1},
      {"Accent.primary", T::Accent::primary, n(201), n(169), n(106), 1},
      {"Accent.bright", T::Accent::bright, n(231), n(212), n(171), 1},
      {"Wheels.crosshairColor", T::Wheels::crosshairColor, 1, 1, 1, 0.08},
      {"Curve.lumaColor", T::Curve::lumaColor, 1, 1, 1, 1},
      {"Curve.redColor", T::Curve::redColor, 1, 0.22, 0.18, 1},
      {"Curve.greenColor", T::Curve::greenColor, 0.32, 0.82, 0.36, 1},
      {"Curve.blueColor", T::Curve::blueColor, 0.32, 0.56, 1, 1},
      {"Status.error", T::Status::error, n(229), n(79), n(79), 1},
      {"Status.success", T::Status::success, n(79), n(184), n(95), 1},
      {"Text.primary", T::Text::primary, 1, 1, 1, 1},
      {"Text.secondary", T::Text::secondary, 1, 1, 1, 0.8},
      {"Text.tertiary", T::Text::tertiary, 1, 1, 1, 0.62},
      {"Text.muted", T::Text::muted, 1, 1, 1, 0.34},
      {"TrackColor.video", T::TrackColor::video, n(29), n(88), n(120), 1},
      {"TrackColor.audio", T::TrackColor::audio, n(46), n(119), n(101), 1},
      {"TrackColor.image", T::TrackColor::image, n(113), n(84), n(134), 1},
      {"TrackColor.lottie", T::TrackColor::lottie, n(160), n(120), n(34), 1},
      {"TrackColor.sequence", T::TrackColor::sequence, n(185), n(178), n(154), 1},
  };
  for (const auto& row : rows) expectComponents(row.colour(), row.r, row.g, row.b, row.a, row.name);
}

TEST(AppTheme, DerivedColoursEqualTheirSources) {
  // QColor equality compares the colour spec as well as the channels, so these pairs must match
  // exactly, without the tolerance used for literals.
  EXPECT_EQ(T::Background::placeholder(), T::Background::raised());
  EXPECT_EQ(T::TrackColor::text(), T::TrackColor::image());
  EXPECT_EQ(T::Accent::spotlight(), T::Accent::primary());
  EXPECT_EQ(T::Accent::timecodeColor(), T::Accent::timecodeNSColor());
  EXPECT_EQ(T::Update::accent(), T::Accent::timecodeColor());
}

TEST(AppTheme, SliderListsAreTwoColoursEach) {
  struct Row {
    const char* name;
    const std::array<QColor, 2>& colours;
    double first[3];
    double second[3];
  };
  const Row rows[] = {
      {"temp", T::Slider::tempGradient(), {0.32, 0.55, 0.92}, {0.95, 0.72, 0.32}},
      {"tint", T::Slider::tintGradient(), {0.42, 0.78, 0.45}, {0.82, 0.38, 0.72}},
      {"luma", T::Slider::lumaGradient(), {0.05, 0.05, 0.05}, {0.95, 0.95, 0.95}},
  };
  for (const auto& row : rows) {
    // The rows give three channels per colour; the literal 1 requires both ends to be opaque.
    expectComponents(row.colours[0], row.first[0], row.first[1], row.first[2], 1, row.name);
    expectComponents(row.colours[1], row.second[0], row.second[1], row.second[2], 1, row.name);
  }
}

TEST(AppTheme, GradientsRunCornerToCornerWithTheirStops) {
  const auto& ai = T::aiGradient();
  EXPECT_EQ(ai.start, QPointF(0, 0));
  EXPECT_EQ(ai.end, QPointF(1, 1));
  // Asserted, not expected, because the lines below index up to stop 2 and a shorter list would be
  // read out of range.
  ASSERT_EQ(ai.stops.size(), 4);
  EXPECT_DOUBLE_EQ(ai.stops[1].first, 0.45);
  EXPECT_DOUBLE_EQ(ai.stops[2].first, 0.55);
  // The gradient leaves and returns to the same colour, so changing one end alone fails here.
  EXPECT_EQ(ai.stops.front().second, ai.stops.back().second);
  EXPECT_EQ(ai.stops[1].second, T::Accent::primary());
  expectComponents(ai.stops[2].second, n(168), n(135), n(77), 1, "dark gold");

  const auto& spot = T::Accent::spotlightGradient();
  ASSERT_EQ(spot.stops.size(), 3);
  EXPECT_DOUBLE_EQ(spot.stops[1].first, 0.5);
  EXPECT_EQ(spot.stops[0].second, T::Accent::bright());
  // The spotlight ends on the dark gold checked above, which ties the two gradients together
  // without repeating its channels.
  EXPECT_EQ(spot.stops[2].second, ai.stops[2].second);

  const auto& dark = T::aiGradientDark();
  // Both points have x 0.5, so this gradient runs straight down the middle, unlike the diagonal
  // one above.
  EXPECT_EQ(dark.start, QPointF(0.5, 0));
  EXPECT_EQ(dark.end, QPointF(0.5, 1));
  expectComponents(dark.stops[0].second, 0.13, 0.11, 0.07, 1, "dark top");
  expectComponents(dark.stops[1].second, 0.08, 0.06, 0.04, 1, "dark bottom");

  // Laid over a rectangle, unit points land on its corners.
  const QLinearGradient over = ai.over(QRectF(10, 20, 100, 50));
  // A unit point maps to origin plus point times size: (0, 0) gives (10, 20), and (1, 1) gives (10
  // + 100, 20 + 50) = (110, 70). The stops are fractions along that line, so they carry over
  // unchanged.
  EXPECT_EQ(over.start(), QPointF(10, 20));
  EXPECT_EQ(over.finalStop(), QPointF(110, 70));
  EXPECT_EQ(over.stops(), ai.stops);
}

TEST(AppTheme, ShadowsAndTheirWidgetEffect) {
  EXPECT_DOUBLE_EQ(T::Shadow::sm().radius, 1);
  EXPECT_DOUBLE_EQ(T::Shadow::sm().y, 0.5);
  // Alpha is stored in 16 bits and 0.3 falls between two steps (19660.5), so an exact comparison
  // would fail. The 1e-4 margin is a few steps wide.
  EXPECT_NEAR(T::Shadow::sm().color.alphaF(), 0.3, 1e-4);
  EXPECT_DOUBLE_EQ(T::Shadow::lg().radius, 24);
  EXPECT_DOUBLE_EQ(T::Shadow::lg().y, 8);
  EXPECT_NEAR(T::Shadow::lg().color.alphaF(), 0.25, 1e-4);

  QWidget card;
  // The helper returns the widget it was given, so a call can wrap an expression that goes on
  // using the widget.
  EXPECT_EQ(shadow(&card, T::Shadow::lg()), &card);
  // The cast gives null both when no effect is set and when it is of another class, so the assert
  // covers both before the pointer is used. The widget owns the effect.
  auto* effect = qobject_cast<QGraphicsDropShadowEffect*>(card.graphicsEffect());
  ASSERT_NE(effect, nullptr);
  EXPECT_DOUBLE_EQ(effect->blurRadius(), 24);
  EXPECT_EQ(effect->offset(), QPointF(0, 8));
  EXPECT_EQ(effect->color(), T::Shadow::lg().color);
}

TEST(AppTheme, FontsAreTheSystemFontAtPixelSizes) {
  const QFont f = T::systemFont(13, T::FontWeight::semibold);
  EXPECT_EQ(f.pixelSize(), 13);
  EXPECT_EQ(f.weight(), QFont::DemiBold);
  EXPECT_EQ(T::systemFont(10).weight(), QFont::Normal);
}

TEST(AppTheme, EaseOutStartsFastAndEndsAtOne) {
  const QEasingCurve curve = T::Motion::easeOut();
  // The start must be exactly 0, while the end may differ from 1 by floating-point rounding.
  EXPECT_DOUBLE_EQ(curve.valueForProgress(0), 0);
  EXPECT_NEAR(curve.valueForProgress(1), 1, 1e-9);
  // A decelerating curve is ahead of linear throughout.
  for (double t : {0.1, 0.3, 0.5, 0.7, 0.9}) EXPECT_GT(curve.valueForProgress(t), t) << t;
}

}  // namespace
}  // namespace tremvalo
