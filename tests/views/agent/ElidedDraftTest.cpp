#include "views/agent/ElidedDraft.h"

#include <gtest/gtest.h>

namespace tremvalo::agent::panel {
namespace {

constexpr int kEnd = ElidedDraft::kShownEnd;
const QChar kMarker(ElidedDraft::kMarker);

// A line of `n` characters, each telling where it is, so that a misplaced
// stretch shows.
QString line(int n, char16_t base = u'a') {
  QString out;
  out.reserve(n);
  for (int i = 0; i < n; ++i) out += QChar(char16_t(base + i % 26));
  return out;
}

TEST(ElidedDraftTest, ShowsTheEndsOfLinesTooLongAndKeepsTheWholeText) {
  const QString longLine = line(1'000'000);
  const QString whole = QStringLiteral("Перший рядок\n") + longLine + QStringLiteral("\nостанній");
  ElidedDraft draft;
  draft.set(whole);
  EXPECT_TRUE(draft.elides());
  EXPECT_EQ(draft.shown(), QStringLiteral("Перший рядок\n") + longLine.left(kEnd) + kMarker + longLine.right(kEnd) +
                               QStringLiteral("\nостанній"));
  EXPECT_EQ(draft.whole(), whole);
  // Every position maps back where it came from; those within the hidden
  // part come out just after the marker.
  const int marker = 13 + kEnd;
  for (int shown : {0, 13, marker, marker + 1, int(draft.shown().size())})
    EXPECT_EQ(draft.shownIndex(draft.wholeIndex(shown)), shown) << shown;
  EXPECT_EQ(draft.wholeIndex(marker + 1), 13 + 1'000'000 - kEnd);
  EXPECT_EQ(draft.shownIndex(13 + 500'000), marker + 1);


  // A line at the limit is shown whole.
  draft.set(line(ElidedDraft::kLongestShownLine));
  EXPECT_FALSE(draft.elides());
  EXPECT_EQ(draft.shown(), line(ElidedDraft::kLongestShownLine));
}

// Edits in the text area, as the shown text before and after: the whole
// text follows them.
TEST(ElidedDraftTest, EditsOfTheShownTextReachTheWholeText) {
  const QString longLine = line(50'000);
  const QString whole = QStringLiteral("ask: ") + longLine;
  const int marker = kEnd;  // the line's first kEnd characters come first
  struct Case {
    const char* name;
    std::function<QString(QString)> edit;  // of the shown text
    QString expected;                      // the whole text after it
  };
  const std::vector<Case> cases = {
      {"typed at the end", [](QString s) { return s + QStringLiteral(" ?"); }, whole + QStringLiteral(" ?")},
      {"typed at the start", [](QString s) { return QStringLiteral("Please ") + s; }, QStringLiteral("Please ") + whole},
      {"deleted before the marker", [&](QString s) { return s.remove(marker - 1, 1); },
       QString(whole).remove(marker - 1, 1)},
      {"typed just after the marker", [&](QString s) { return s.insert(marker + 1, u'!'); },
       QString(whole).insert(whole.size() - kEnd, u'!')},
      {"the marker deleted", [&](QString s) { return s.remove(marker, 1); },
       whole.left(kEnd) + whole.right(kEnd)},
      {"a selection across the marker replaced", [&](QString s) { return s.replace(marker - 3, 7, QStringLiteral("XY")); },
       whole.left(kEnd - 3) + QStringLiteral("XY") + whole.right(kEnd - 3)},
      {"a new line typed before it", [](QString s) { return s.insert(0, QStringLiteral("first\n")); },
       QStringLiteral("first\n") + whole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ElidedDraft draft;
    draft.set(whole);
    EXPECT_TRUE(draft.edited(c.edit(draft.shown())));
    EXPECT_EQ(draft.whole().size(), c.expected.size());
    EXPECT_TRUE(draft.whole() == c.expected);
  }
  // An edit that makes a shown line too long asks to be shown again.
  ElidedDraft draft;
  draft.set(whole);
  EXPECT_FALSE(draft.edited(draft.shown() + line(ElidedDraft::kLongestShownLine)));
  EXPECT_EQ(draft.whole(), whole + line(ElidedDraft::kLongestShownLine));
  draft.set(draft.whole());
  EXPECT_EQ(draft.whole(), whole + line(ElidedDraft::kLongestShownLine));
}

}  // namespace
}  // namespace tremvalo::agent::panel
