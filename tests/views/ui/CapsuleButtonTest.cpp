/*
 * Checks the capsule button at two levels: the style's fonts, padding and colours as plain values,
 * and then a real button in a dark window through its pixels and clicks. The fixture shows a
 * prominent button and samples a point in its left padding, where no label text disturbs the
 * colour. Pressing is compared straight away, while hover changes are compared after the fades
 * have run. Each fixture test gets a fresh window and button.
 */
#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QSignalSpy>
#include <cmath>

#include "UiTestSupport.h"
#include "views/ui/CapsuleButtonStyle.h"
#include "views/ui/HoverHighlight.h"

namespace tremvalo {
namespace {

using Style = CapsuleButtonStyle;
using namespace tremvalo::testing;

TEST(CapsuleButtonStyle, MetricsAndColoursBySizeAndVariant) {
  struct Row {
    Style::Variant variant;
    Style::Size size;
    int fontSize;
    qreal hPad, vPad;
    QColor label;
    QColor fill;
  };
  const QColor grey = AppTheme::Background::prominent();
  const QColor gold = AppTheme::Accent::primary();
  const Row rows[] = {
      {Style::Variant::secondary, Style::Size::small, 10, 8, 4, AppTheme::Text::secondary(), grey},
      {Style::Variant::secondary, Style::Size::regular, 12, 16, 8, AppTheme::Text::secondary(), grey},
      {Style::Variant::prominent, Style::Size::small, 10, 8, 4, AppTheme::Background::base(), gold},
      {Style::Variant::prominent, Style::Size::regular, 12, 16, 8, AppTheme::Background::base(), gold},
  };
  for (const Row& row : rows) {
    // No custom fill is given, so the background comes from the variant alone.
    const Style style{row.variant, row.size, std::nullopt};
    EXPECT_EQ(style.font().pixelSize(), row.fontSize);
    EXPECT_EQ(style.font().weight(), QFont::Medium);
    EXPECT_EQ(style.metrics().horizontalPadding, row.hPad);
    EXPECT_EQ(style.metrics().verticalPadding, row.vPad);
    EXPECT_EQ(style.labelColor(), row.label);
    EXPECT_EQ(style.background(), QBrush(row.fill));

    // The button is its label plus the padding on each side.
    CapsuleButton button("Export", style);
    const QFontMetricsF fm(style.font());
    // Rounding up happens after the padding is added, so a fractional text width still gets a
    // whole pixel and is not cut short.
    EXPECT_EQ(button.sizeHint().width(), int(std::ceil(fm.horizontalAdvance("Export") + 2 * row.hPad)));
    EXPECT_EQ(button.sizeHint().height(), int(std::ceil(fm.height() + 2 * row.vPad)));
  }
}

TEST(CapsuleButtonStyle, CustomFillOnlyReplacesTheProminentAccent) {
  const QBrush custom(QColor(40, 120, 220));
  // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
  // commas inside would split the macro's arguments.
  EXPECT_EQ((Style{Style::Variant::prominent, Style::Size::small, custom}).background(), custom);
  EXPECT_EQ((Style{Style::Variant::secondary, Style::Size::small, custom}).background(),
            QBrush(AppTheme::Background::prominent()));
}

// A prominent button in a dark window, looked at in its left padding, where
// only the capsule shows.
struct CapsuleFixture : ::testing::Test {
  // The window owns the button, so the raw pointer is valid as long as the window lives. Adding
  // the button before the window is shown makes both appear together.
  void SetUp() override {
    window = darkWindow();
    button = new CapsuleButton("Go", Style{Style::Variant::prominent, Style::Size::regular, {}},
                               window.get());
    button->move(10, 10);
    button->resize(button->sizeHint());
    window->show();
  }
  // At x = 10 the sample lies inside the 16-pixel left padding of the regular size, at mid-height
  // where the pill is widest.
  QColor paddingColour() {
    return onScreen(*button, QPoint(10, button->height() / 2));
  }
  std::unique_ptr<QWidget> window;
  CapsuleButton* button = nullptr;
};

TEST_F(CapsuleFixture, PressingDimsAtOnceAndHoverLightensAfterAFade) {
  const QColor ground(10, 10, 10);
  const QColor gold = AppTheme::Accent::primary();
  EXPECT_TRUE(near(paddingColour(), gold));

  button->setDown(true);
  // There is no wait before this check, so a dimming that faded in would fail. In the red channel,
  // 201 at 0.55 over 10 gives about 115.
  EXPECT_TRUE(near(paddingColour(), blend(gold, 0.55, ground)));
  // Released before hovering, so the dimming does not mix with the hover colour measured next.
  button->setDown(false);

  sendEnter(*button);
  EXPECT_TRUE(button->hover().isHovered());
  EXPECT_LT(button->hover().currentOpacity(), 0.08);  // fading, not there yet
  waitForFades();
  // White at 0.08 over the gold lifts red from 201 to about 205, so the near() tolerance has
  // little room here.
  EXPECT_TRUE(near(paddingColour(), blend(Qt::white, 0.08, gold)));
  sendLeave(*button);
  waitForFades();
  EXPECT_TRUE(near(paddingColour(), gold));
}

TEST_F(CapsuleFixture, ThePaddingClicksButTheCornersOutsideThePillDoNot) {
  QSignalSpy clicks(button, &QAbstractButton::clicked);
  const int h = button->height();
  struct Row {
    QPoint at;
    bool clicks;
  };
  // The ends are half circles of radius h / 2. With h = 30, the point (1, 1) is about 19.8 from
  // the centre (15, 15) and so lies outside, although it is within the widget's rectangle.
  const Row rows[] = {
      {{h / 2, h / 2}, true},                      // left padding, away from the text
      {{button->width() - h / 2, h / 2}, true},    // right padding
      {{1, 1}, false},                             // outside the rounded end
      {{button->width() - 1, h - 1}, false},
  };
  for (const Row& row : rows) {
    // Cleared per row so the count belongs to one click and not to the clicks before it.
    clicks.clear();
    QTest::mouseClick(button, Qt::LeftButton, {}, row.at);
    EXPECT_EQ(clicks.count(), row.clicks ? 1 : 0) << row.at.x() << "," << row.at.y();
  }
}

TEST_F(CapsuleFixture, ADisabledButtonLooksTheSame) {
  const QColor before = paddingColour();
  button->setEnabled(false);
  // Compared exactly, so even a slight greying of the fill fails.
  EXPECT_EQ(paddingColour(), before);
}

}  // namespace
}  // namespace tremvalo
