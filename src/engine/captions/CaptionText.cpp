/*
 * Classifies, trims, splits and counts caption text held as UTF-16. Trimming and word counting
 * test single units, while characters(), characterCount() and alphanumericCount() share one walk
 * over grapheme clusters and so agree on where a character ends.
 */
#include "engine/captions/CaptionText.h"

#include <QTextBoundaryFinder>

namespace tremvalo::captiontext {

// Every character of both classes lies in the Basic Multilingual Plane, so
// testing UTF-16 units is exact: a surrogate is never one of them.
bool isSpaceOrTab(char16_t c) {
  // Tab needs its own test: Unicode classes it as a control character, not a space separator.
  return c == u'\t' || QChar::category(char32_t(c)) == QChar::Separator_Space;
}

bool isWhitespaceOrNewline(char16_t c) {
  switch (c) {
    case u'\n': case u'\v': case u'\f': case u'\r': case u'\u0085': case u'\u2028': case u'\u2029':
      return true;
    default:
      return isSpaceOrTab(c);
  }
}

namespace {
template <class Pred>
QString trimmed(const QString& s, Pred pred) {
  // The kept part is the half-open range [b, e). Text made only of trimmed characters ends with b
  // == e and gives an empty string.
  qsizetype b = 0, e = s.size();
  while (b < e && pred(s[b].unicode())) ++b;
  while (e > b && pred(s[e - 1].unicode())) --e;
  return (b == 0 && e == s.size()) ? s : s.mid(b, e - b);
}

template <class F>
void forEachCharacter(const QString& s, F f) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
  qsizetype from = 0;
  while (from < s.size()) {
    qsizetype to = finder.toNextBoundary();
    // Taking the rest as one last cluster makes each step move forward, so the loop ends.
    if (to <= from) to = s.size();  // no further boundary reported
    f(from, to);
    from = to;
  }
}
}  // namespace

QString trimSpacesAndTabs(const QString& s) { return trimmed(s, isSpaceOrTab); }
QString trimWhitespaceAndNewlines(const QString& s) { return trimmed(s, isWhitespaceOrNewline); }

QStringList characters(const QString& s) {
  QStringList out;
  forEachCharacter(s, [&](qsizetype from, qsizetype to) { out.append(s.mid(from, to - from)); });
  return out;
}

qsizetype characterCount(const QString& s) {
  qsizetype n = 0;
  forEachCharacter(s, [&](qsizetype, qsizetype) { ++n; });
  return n;
}

qsizetype alphanumericCount(const QString& s) {
  qsizetype n = 0;
  forEachCharacter(s, [&](qsizetype from, qsizetype to) {
    char32_t first = s[from].unicode();
    // A letter beyond the Basic Multilingual Plane is a surrogate pair, and half a pair is no
    // letter, so the pair is joined before the test.
    if (QChar::isHighSurrogate(first) && from + 1 < to && s[from + 1].isLowSurrogate())
      first = QChar::surrogateToUcs4(s[from], s[from + 1]);
    if (QChar::isLetterOrNumber(first)) ++n;
  });
  return n;
}

qsizetype wordCount(const QString& s) {
  qsizetype n = 0;
  bool inWord = false;
  for (QChar c : s) {
    const bool ws = isWhitespaceOrNewline(c.unicode());
    // Counts only the step from whitespace into a word, so " a  b" gives 2.
    if (!ws && !inWord) ++n;
    inWord = !ws;
  }
  return n;
}

}  // namespace tremvalo::captiontext
