#include "views/media/library/DocumentText.h"

#include <QStringList>
#include <QTextBoundaryFinder>

namespace tremvalo {

namespace {

// The text cut into user-perceived characters.
QStringList graphemes(const QString& text) {
  QStringList out;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype start = 0;
  while (finder.toNextBoundary() != -1) {
    const qsizetype end = finder.position();
    if (end > start) out.push_back(text.mid(start, end - start));
    start = end;
  }
  return out;
}

bool isWhite(const QString& g) {
  if (g.size() != 1) return false;
  const QChar c = g[0];
  return c == u'\t' || c.category() == QChar::Separator_Space;
}

QStringList trimmed(const QStringList& chars) {
  qsizetype start = 0;
  qsizetype end = chars.size();
  while (start < end && isWhite(chars[start])) ++start;
  while (end > start && isWhite(chars[end - 1])) --end;
  return chars.mid(start, end - start);
}

bool startsWith(const QStringList& chars, const QStringList& prefix) {
  if (chars.size() < prefix.size()) return false;
  for (qsizetype i = 0; i < prefix.size(); ++i)
    if (chars[i] != prefix[i]) return false;
  return true;
}

QString joined(const QStringList& chars, qsizetype from = 0) { return chars.mid(from).join(QString()); }

const QStringList kHeading{"#", "#", " "};
const QStringList kTitle{"#", " "};
const QStringList kBullet{QStringLiteral("\u2022"), " "};

}  // namespace

namespace DocumentText {

std::optional<Numbered> numbered(const QString& line) {
  const QStringList chars = graphemes(line);
  const qsizetype dot = chars.indexOf(QStringLiteral("."));
  if (dot < 1 || dot > 2) return std::nullopt;
  QString digits;
  bool negative = false;
  for (qsizetype i = 0; i < dot; ++i) {
    const QString& g = chars[i];
    if (i == 0 && (g == "+" || g == "-")) {
      negative = g == "-";
      continue;
    }
    if (g.size() != 1 || g[0] < u'0' || g[0] > u'9') return std::nullopt;
    digits += g;
  }
  if (digits.isEmpty()) return std::nullopt;
  if (dot + 1 >= chars.size() || chars[dot + 1] != " ") return std::nullopt;
  const int64_t value = digits.toLongLong();
  return Numbered{negative ? -value : value, joined(chars, dot + 2)};
}

std::vector<DocBlock> parse(const QString& text) {
  std::vector<DocBlock> blocks;
  for (const QString& raw : text.split(u'\n')) {
    const QStringList line = trimmed(graphemes(raw));
    if (line.isEmpty()) continue;
    if (startsWith(line, kHeading)) {
      blocks.push_back({DocBlock::Kind::heading, 0, joined(line, 3)});
    } else if (startsWith(line, kTitle)) {
      blocks.push_back({DocBlock::Kind::title, 0, joined(line, 2)});
    } else if (startsWith(line, kBullet)) {
      blocks.push_back({DocBlock::Kind::bullet, 0, joined(line, 2)});
    } else if (joined(line) == QStringLiteral("---")) {
      continue;
    } else if (auto n = numbered(joined(line))) {
      blocks.push_back({DocBlock::Kind::numbered, n->number, n->text});
    } else {
      blocks.push_back({DocBlock::Kind::body, 0, joined(line)});
    }
  }
  return blocks;
}

QString plain(const QString& text) {
  QStringList kept;
  for (const QString& raw : text.split(u'\n')) {
    QStringList line = graphemes(raw);
    if (startsWith(line, kHeading))
      line = line.mid(3);
    else if (startsWith(line, kTitle))
      line = line.mid(2);
    if (joined(trimmed(line)) == QStringLiteral("---")) continue;
    kept.push_back(joined(line));
  }
  return kept.join(u'\n');
}

}  // namespace DocumentText

}  // namespace tremvalo
