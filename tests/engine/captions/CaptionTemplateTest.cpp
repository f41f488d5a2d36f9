#include <gtest/gtest.h>

#include "engine/captions/CaptionTemplate.h"

using namespace tremvalo;

namespace {

TEST(CaptionTemplate, TheSevenLooksInGalleryOrder) {
  using P = TextAnimation::Preset;
  using C = CaptionCase;
  struct Row {
    const char* id;
    const char* font;
    double size;
    bool shadow, background, border;
    P preset;
    bool highlighted;
    C textCase;
  } rows[] = {
      {"brevank", "AvenirNext-Heavy", 52, false, false, true, P::highlightPop, true, C::upper},
      {"karaoke", "Helvetica-Bold", 48, true, false, false, P::highlightBlock, true, C::automatic},
      {"one-word", "Arial-Black", 72, false, false, true, P::wordCycle, true, C::upper},
      {"punch", "Arial-Black", 56, false, false, true, P::wordPop, true, C::upper},
      {"neon", "HelveticaNeue-CondensedBlack", 54, true, false, false, P::highlightPop, true,
       C::automatic},
      {"pill", "Helvetica-Bold", 44, false, true, false, P::fadeIn, false, C::automatic},
      {"classic", "Helvetica-Bold", 44, true, false, false, P::none, false, C::automatic},
  };
  const auto& all = CaptionTemplate::all();
  ASSERT_EQ(all.size(), std::size(rows));
  EXPECT_EQ(&all, &CaptionTemplate::all());
  for (size_t i = 0; i < all.size(); ++i) {
    const auto& t = all[i];
    const auto& r = rows[i];
    EXPECT_EQ(t.id, r.id);
    EXPECT_EQ(t.style.fontName, r.font) << r.id;
    EXPECT_EQ(t.style.fontSize, r.size) << r.id;
    EXPECT_EQ(t.style.shadow.enabled, r.shadow) << r.id;
    EXPECT_EQ(t.style.background.enabled, r.background) << r.id;
    EXPECT_EQ(t.style.border.enabled, r.border) << r.id;
    EXPECT_EQ(t.preset, r.preset) << r.id;
    EXPECT_EQ(t.highlight.has_value(), r.highlighted) << r.id;
    EXPECT_EQ(t.textCase, r.textCase) << r.id;
    // Shared by all seven.
    EXPECT_TRUE(t.style.isBold);
    EXPECT_FALSE(t.style.isItalic);
    EXPECT_EQ(t.style.fontScale, 1);
    EXPECT_EQ(t.style.alignment, TextStyle::Alignment::center);
    EXPECT_EQ(t.style.shadow.color, (TextStyle::RGBA{0, 0, 0, 0.6}));
    EXPECT_EQ(t.style.shadow.offsetY, -2);
    EXPECT_EQ(t.style.shadow.blur, 6);
    EXPECT_EQ(t.style.background.color, (TextStyle::RGBA{0, 0, 0, 0.6}));
    EXPECT_EQ(t.style.border.color, (TextStyle::RGBA{0, 0, 0, 1}));
  }
  EXPECT_EQ(all[0].name, "Бреванк");
  EXPECT_EQ(all[3].style.color, (TextStyle::RGBA{1, 0.83, 0, 1}));
  EXPECT_EQ(all[3].highlight, (TextStyle::RGBA{1, 0.25, 0.2, 1}));
}

TEST(CaptionCase, MapsCaseOverTheWholeOfUnicode) {
  struct Case {
    CaptionCase c;
    const char* in;
    const char* out;
  } cases[] = {
      {CaptionCase::upper, "Ось так виглядає", "ОСЬ ТАК ВИГЛЯДАЄ"},
      {CaptionCase::lower, "Ось ТАК, Straße", "ось так, straße"},
      {CaptionCase::upper, "straße", "STRASSE"},
      {CaptionCase::automatic, "Як Є", "Як Є"},
  };
  for (const auto& c : cases) EXPECT_EQ(applyCaptionCase(c.c, c.in), c.out) << c.in;
  for (auto c : kAllCaptionCases) EXPECT_EQ(captionCaseFromString(toString(c)), c);
  EXPECT_EQ(toString(CaptionCase::automatic), "auto");
  EXPECT_FALSE(captionCaseFromString("Upper"));
}

}  // namespace
