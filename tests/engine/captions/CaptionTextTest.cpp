#include <gtest/gtest.h>

#include "engine/captions/CaptionText.h"

using namespace tremvalo;
namespace ct = captiontext;

namespace {

TEST(CaptionText, CountsUserPerceivedCharactersByTheirFirstCodePoint) {
  struct Case {
    const char16_t* text;
    qsizetype characters;
    qsizetype alphanumerics;
    qsizetype words;
  } cases[] = {
      {u"👍🏽 ok", 4, 2, 2},
      {u"cafe\u0301", 4, 4, 1},      // decomposed é is one letter
      {u"١٢٣", 3, 3, 1},             // Arabic-Indic digits
      {u"— , ...", 7, 0, 3},
      {u"a\u2028b\u0085c\vd", 7, 4, 4},  // line breaks separate words too
      {u"a\u00A0b", 3, 2, 2},         // a no-break space is still a space
      {u"", 0, 0, 0},
  };
  for (const auto& c : cases) {
    const QString s = QString::fromUtf16(c.text);
    EXPECT_EQ(ct::characterCount(s), c.characters) << s.toStdString();
    EXPECT_EQ(ct::alphanumericCount(s), c.alphanumerics) << s.toStdString();
    EXPECT_EQ(ct::characters(s).size(), c.characters) << s.toStdString();
    EXPECT_EQ(ct::wordCount(s), c.words) << s.toStdString();
  }
}

TEST(CaptionText, TrimmingSpacesAndTabsKeepsLineBreaks) {
  struct Case {
    const char16_t* text;
    const char16_t* spacesAndTabs;
    const char16_t* withNewlines;
  } cases[] = {
      {u"\u3000\t a \n", u"a \n", u"a"},
      {u"\u00A0\u2009word\u202F", u"word", u"word"},
      {u"\u2029 a\u000B", u"\u2029 a\u000B", u"a"},
      {u"\r\n", u"\r\n", u""},
      {u" \t ", u"", u""},
  };
  for (const auto& c : cases) {
    const QString s = QString::fromUtf16(c.text);
    EXPECT_EQ(ct::trimSpacesAndTabs(s), QString::fromUtf16(c.spacesAndTabs));
    EXPECT_EQ(ct::trimWhitespaceAndNewlines(s), QString::fromUtf16(c.withNewlines));
  }
}

}  // namespace
