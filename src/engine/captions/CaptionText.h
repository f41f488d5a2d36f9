#pragma once
// The character classes and counts that caption cutting uses.
//   spaces and tabs          Unicode space separators (Zs) and U+0009
//   whitespace and newlines  the above plus LF, VT, FF, CR, NEL, U+2028, U+2029
//   the space                U+0020 only
// Characters are user-perceived characters (grapheme clusters); one is a
// letter or number when its first code point is.
#include <QString>
#include <QStringList>

namespace tremvalo::captiontext {

bool isSpaceOrTab(char16_t c);
bool isWhitespaceOrNewline(char16_t c);

QString trimSpacesAndTabs(const QString& s);
QString trimWhitespaceAndNewlines(const QString& s);

// The grapheme clusters of the text, in order.
QStringList characters(const QString& s);
qsizetype characterCount(const QString& s);
qsizetype alphanumericCount(const QString& s);
// Maximal runs of characters that are not whitespace or newlines.
qsizetype wordCount(const QString& s);

}  // namespace tremvalo::captiontext
