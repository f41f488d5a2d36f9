/*
 * Checks how a text style turns into Qt fonts, colours and paragraph options, and how large a box
 * the text needs. The attribute tests inspect the Qt objects directly. The layout tests measure
 * text through one helper and compare boxes with each other, which avoids fixing absolute glyph
 * widths. This program has its own main, since the fonts it measures exist only while a
 * QGuiApplication does. The font table expects particular font families to be installed.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>

#include "core/models/TextLayout.h"

using namespace tremvalo;

// Fonts need a GUI application.
int main(int argc, char** argv) {
  // Must come before the application object, which picks its platform plugin when it is
  // constructed. The offscreen plugin lets the tests run on a machine without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

namespace {

// Wide enough that no line wraps, so the box reflects the text alone.
constexpr double kWide = 1e6;

// A style has its shadow on by default, and a shadow widens the box. Switching it off leaves the
// bare text to compare against.
TextStyle plain() {
  TextStyle s;
  s.shadow.enabled = false;
  return s;
}

// Defaults to a canvas height of 1080, the height at which the default style comes out as a
// 96-pixel font.
QSizeF measure(std::string_view text, const TextStyle& s, double canvasHeight = 1080,
               double maxWidth = kWide) {
  return TextLayout::naturalSize(text, s, maxWidth, canvasHeight);
}

}  // namespace

TEST(TextAttributes, ColoursOnlyWhenAskedFor) {
  TextStyle s;
  s.color = {1, 0.5, 0, 0.75};
  s.border = {true, {0, 0, 1, 1}};
  const TextAttributes measured = attributes(s, 96, false);
  EXPECT_FALSE(measured.foregroundColor);
  EXPECT_FALSE(measured.strokeColor);
  // A negative stroke width is a percentage of the font size: -4 at 96 pixels is an outline of 96
  // x 0.04 = 3.84. The width is present even without colours.
  EXPECT_EQ(measured.strokeWidth, -4);
  EXPECT_FALSE(measured.charFormat().hasProperty(QTextFormat::ForegroundBrush));
  EXPECT_FALSE(measured.charFormat().hasProperty(QTextFormat::TextOutline));

  // Same style and size with colours requested. The assertion below guards the dereferences that
  // follow it.
  const TextAttributes drawn = attributes(s, 96, true);
  ASSERT_TRUE(drawn.foregroundColor && drawn.strokeColor);
  // QColor stores components as 16-bit integers, so fractions such as 0.5 come back slightly off
  // and need a tolerance.
  EXPECT_NEAR(drawn.foregroundColor->greenF(), 0.5, 1e-4);
  EXPECT_NEAR(drawn.foregroundColor->alphaF(), 0.75, 1e-4);
  EXPECT_EQ(*drawn.strokeColor, QColor(0, 0, 255));
  EXPECT_DOUBLE_EQ(drawn.charFormat().textOutline().widthF(), 96 * 0.04);

  // Without a border even a drawing request has neither stroke width nor stroke colour.
  s.border.enabled = false;
  EXPECT_FALSE(attributes(s, 96, true).strokeWidth);
  EXPECT_FALSE(attributes(s, 96, true).strokeColor);
}

TEST(TextAttributes, PickedColours) {
  // An invalid colour becomes opaque black. The next case is pure red given as HSV, which shows
  // that the components are converted to RGB and not copied from the colour's own model.
  EXPECT_EQ(rgbaFromColor(QColor()), (TextStyle::RGBA{0, 0, 0, 1}));
  const auto c = rgbaFromColor(QColor::fromHsvF(0, 1, 1, 0.5));
  EXPECT_NEAR(c.r, 1, 1e-4);
  EXPECT_NEAR(c.g, 0, 1e-4);
  EXPECT_NEAR(c.a, 0.5, 1e-4);
}

TEST(TextAttributes, ParagraphAlignsAndWrapsByWords) {
  struct Row {
    TextStyle::Alignment a;
    Qt::Alignment qt;
  };
  const Row rows[] = {{TextStyle::Alignment::left, Qt::AlignLeft},
                      {TextStyle::Alignment::center, Qt::AlignHCenter},
                      {TextStyle::Alignment::right, Qt::AlignRight}};
  for (const auto& r : rows) {
    TextStyle s;
    s.alignment = r.a;
    const QTextOption p = attributes(s, 40, false).paragraph;
    EXPECT_EQ(p.alignment(), r.qt);
    EXPECT_EQ(p.wrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
  }
}

TEST(TextAttributes, FontFaceFollowsNameAndTraits) {
  struct Row {
    const char* name;
    bool bold, italic;
    const char* family;
    const char* style;
  };
  // The bold and italic flags decide the face, not the suffix in the font name: Helvetica-Bold
  // with bold off gives Regular. An unknown name falls back to Nimbus Sans and still honours the
  // flags. Where a family lacks the wanted face, the regular one is used.
  const Row rows[] = {
      {"Helvetica-Bold", true, false, "Nimbus Sans", "Bold"},
      {"Helvetica-Bold", false, false, "Nimbus Sans", "Regular"},
      {"Helvetica-Bold", true, true, "Nimbus Sans", "Bold Italic"},
      {"Times-Roman", false, true, "Nimbus Roman", "Italic"},
      {"NotoSansMono-Regular", false, true, "Noto Sans Mono", "Regular"},  // no italic face
      {"No-Such-Font", false, false, "Nimbus Sans", "Regular"},
      {"No-Such-Font", true, false, "Nimbus Sans", "Bold"},
  };
  for (const auto& r : rows) {
    TextStyle s;
    s.fontName = r.name;
    s.isBold = r.bold;
    s.isItalic = r.italic;
    // QFontInfo describes the font Qt actually matched, whereas QFont would only repeat what was
    // requested.
    const QFontInfo info(attributes(s, 50, false).font);
    // Qt may add the foundry: "Nimbus Sans [urw]".
    EXPECT_TRUE(info.family().startsWith(QString(r.family))) << r.name << " " << info.family().toStdString();
    EXPECT_EQ(info.styleName().toStdString(), r.style) << r.name;
  }
}

TEST(TextAttributes, SizeIsInCanvasPixels) {
  const TextStyle s;
  // Comparing two sizes of the same text tests the scaling without knowing any glyph width: 150 /
  // 50 must give 3.
  const QFontMetricsF at50(attributes(s, 50, false).font);
  const QFontMetricsF at150(attributes(s, 150, false).font);
  // Nimbus Sans: ascender + descender span 1.15 em... give or take the rounding
  // of the font's own metrics; the em itself is the size.
  EXPECT_NEAR(at150.horizontalAdvance("MMMM") / at50.horizontalAdvance("MMMM"), 3, 0.01);
  EXPECT_NEAR(QFontInfo(attributes(s, 50, false).font).pixelSize(), 50, 1);
}

TEST(TextLayout, AllowancesAndRounding) {
  const TextStyle base = plain();
  const QSizeF bare = measure("Hello", base);
  // Both dimensions come out as whole pixels.
  EXPECT_EQ(bare.width(), std::floor(bare.width()));
  EXPECT_EQ(bare.height(), std::floor(bare.height()));
  EXPECT_GT(bare.width(), 4 + 96);  // five glyphs of a 96-pixel font

  TextStyle shadowed = base;
  shadowed.shadow.enabled = true;
  // The shadow adds 24 to the width and nothing to the height.
  EXPECT_EQ(measure("Hello", shadowed), bare + QSizeF(24, 0));

  TextStyle bordered = base;
  bordered.border.enabled = true;
  // The border allowance is rounded up per side and then doubled, and it applies to both
  // dimensions. On a canvas of 1920 the font is 96 x 1920 / 1080 = 170.67 pixels, 4 percent of
  // that is 6.83, and rounding up and doubling gives 14.
  EXPECT_EQ(measure("Hello", bordered), bare + QSizeF(8, 8));  // ceil(3.84) x 2
  // 1920 lines: point size 170.67, ceil(6.83) x 2.
  EXPECT_EQ(measure("Hello", bordered, 1920), measure("Hello", base, 1920) + QSizeF(14, 14));

  TextStyle both = bordered;
  both.shadow.enabled = true;
  // The allowances simply add up: 24 + 8 in width, 8 in height.
  EXPECT_EQ(measure("Hello", both), bare + QSizeF(32, 8));
}

TEST(TextLayout, LinesAndScale) {
  const TextStyle s = plain();
  // Empty text still gets the height of one line, so an empty box does not collapse.
  EXPECT_EQ(measure("", s), measure(" ", s));
  const QSizeF one = measure("Hello world", s);
  // Every box includes a constant 4 pixels that does not scale. It has to come off before heights
  // can be compared as multiples of a line.
  const double lineHeight = one.height() - 4;

  // Too narrow for both words: two lines, each no wider than the first line.
  const QSizeF wrapped = measure("Hello world", s, 1080, one.width() * 0.7);
  EXPECT_NEAR(wrapped.height() - 4, 2 * lineHeight, 1);
  EXPECT_LT(wrapped.width(), one.width());
  EXPECT_NEAR(measure("Hello\nworld", s).height() - 4, 2 * lineHeight, 1);

  // The box scales with the canvas and with fontScale alike.
  const QSizeF twice = measure("Hello world", s, 2160);
  EXPECT_NEAR(twice.width() - 4, 2 * (one.width() - 4), 2);
  EXPECT_NEAR(twice.height() - 4, 2 * lineHeight, 2);
  TextStyle scaled = s;
  scaled.fontScale = 2;
  EXPECT_EQ(measure("Hello world", scaled), twice);

  // Alignment moves lines, not the box.
  TextStyle right = s;
  right.alignment = TextStyle::Alignment::right;
  EXPECT_EQ(measure("Hello world", right), one);
}

TEST(TextLayout, DegenerateSizesStayFinite) {
  const TextStyle s = plain();
  // A canvas height that gives no usable font size, infinity included, leaves just the constant 4
  // x 4 pixels and no NaN that would spread into later geometry.
  for (double h : {0.0, -1080.0, std::nan(""), HUGE_VAL}) {
    const QSizeF size = measure("Hello", s, h);
    EXPECT_EQ(size, QSizeF(4, 4)) << h;
  }
  // Any width works, unlimited ones included.
  for (double w : {0.0, -5.0, std::nan(""), HUGE_VAL}) {
    // Zero, negative, NaN and infinite widths must all still give a finite box of at least one
    // pixel each way.
    const QSizeF size = measure("Hello", s, 1080, w);
    EXPECT_TRUE(std::isfinite(size.width()) && size.width() >= 1) << w;
    EXPECT_TRUE(std::isfinite(size.height()) && size.height() >= 1) << w;
  }
}
