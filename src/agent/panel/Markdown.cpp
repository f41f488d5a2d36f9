/*
 * Turns Markdown text into blocks of prose, code and tables for the panel. parse() goes line by
 * line: a fence or table closes the prose gathered so far and becomes its own block, while
 * headings and ordinary lines join the running prose. Inline marks go through parseInline(), which
 * yields plain text plus format ranges. cachedParse() keeps recent results by their source text.
 * The cache and the parse counter are unlocked statics, so calls belong on one thread.
 */
#include "agent/panel/Markdown.h"

#include <QCache>
#include <QFont>
#include <QRegularExpression>
#include <QUrl>

#include "agent/panel/PanelRules.h"

namespace tremvalo::agent::markdown {

namespace {

// Space separators and the tab; line feeds and carriage returns stay.
bool isSpace(QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; }

QString trimmed(const QString& s) {
  qsizetype from = 0, to = s.size();
  while (from < to && isSpace(s[from])) ++from;
  while (to > from && isSpace(s[to - 1])) --to;
  return s.mid(from, to - from);
}

bool isBlank(const QString& s) { return trimmed(s).isEmpty(); }

bool isAsciiPunct(QChar c) {
  const ushort u = c.unicode();
  // The range test comes first because ispunct is defined only for unsigned char values and EOF.
  return u < 128 && std::ispunct(int(u));
}

// Whitespace in the inline sense: spaces and line breaks.
bool isInlineSpace(QChar c) { return c.isSpace(); }

// Recursive parser over half-open index ranges of one string. It keeps a reference to that string,
// which must outlive it, and run() moves the result out, so an instance serves once.
class InlineParser {
 public:
  explicit InlineParser(const QString& s) : s_(s) {}

  StyledText run() {
    parse(0, s_.size(), QTextCharFormat());
    return std::move(out_);
  }

 private:
  void append(const QString& text, const QTextCharFormat& fmt) {
    if (text.isEmpty()) return;
    // The range starts at the current end of the output, so pieces must be appended in reading
    // order.
    const int start = int(out_.text.size());
    out_.text += text;
    // Unstyled text gets no range.
    if (!fmt.properties().isEmpty()) {
      QTextLayout::FormatRange r;
      r.start = start;
      r.length = int(text.size());
      r.format = fmt;
      out_.formats.push_back(r);
    }
  }

  int runLength(int i, int to, QChar c) const {
    int n = 0;
    while (i + n < to && s_[i + n] == c) ++n;
    return n;
  }

  // The end of a code span opened by `n` backticks at i, or -1.
  int codeSpanClose(int i, int n, int to) const {
    int k = i + n;
    while (k < to) {
      if (s_[k] == QLatin1Char('`')) {
        const int m = runLength(k, to, QLatin1Char('`'));
        // Only a run of the same length closes the span. In ``a`b`` the single backtick at index 3
        // is skipped as content and the result is 5.
        if (m == n) return k;
        k += m;
      } else {
        ++k;
      }
    }
    return -1;
  }

  // Skips an escape or a whole code span at k; the next index to look at.
  int skipOpaque(int k, int to) const {
    // An unchanged k tells the callers that the character is ordinary. Without this step, a
    // delimiter or bracket inside code or after a backslash would count as real.
    if (s_[k] == QLatin1Char('\\') && k + 1 < to && isAsciiPunct(s_[k + 1])) return k + 2;
    if (s_[k] == QLatin1Char('`')) {
      const int n = runLength(k, to, QLatin1Char('`'));
      const int close = codeSpanClose(k, n, to);
      return close < 0 ? k + n : close + n;
    }
    return k;
  }

  // The start of the closing delimiter of length `len` for an opener
  // ending at `from`, or -1.
  int closingDelimiter(QChar c, int len, int from, int to) const {
    int k = from;
    while (k < to) {
      const int skipped = skipOpaque(k, to);
      if (skipped != k) {
        k = skipped;
        continue;
      }
      if (s_[k] == c) {
        const int n = runLength(k, to, c);
        // A run of two cannot close a single delimiter, since it belongs to a nested bold. In *a
        // **b*** the pair at 3 is passed over and the run of three at 6 fits.
        const bool fits = len == 1 ? (n == 1 || n >= 3) : n >= 2;
        const bool afterText = k > from && !isInlineSpace(s_[k - 1]);
        // An underscore followed by a letter or digit does not close, which keeps names like
        // snake_case whole.
        const bool wordEnd = c != QLatin1Char('_') || k + n >= to || !s_[k + n].isLetterOrNumber();
        // The closer is taken from the end of the run, leaving the rest to the inner text. For
        // ***x*** the bold closes at 5, so the inner range is *x*, which becomes italic.
        if (fits && afterText && wordEnd) return k + n - len;
        k += n;
        continue;
      }
      ++k;
    }
    return -1;
  }

  // The index of the "]" closing a "[" at i, or -1.
  int bracketClose(int i, int to) const {
    int depth = 0;
    for (int k = i; k < to;) {
      const int skipped = skipOpaque(k, to);
      if (skipped != k) {
        k = skipped;
        continue;
      }
      if (s_[k] == QLatin1Char('[')) ++depth;
      // Nested brackets are counted, so [a [b] c] closes at its last bracket.
      if (s_[k] == QLatin1Char(']') && --depth == 0) return k;
      ++k;
    }
    return -1;
  }

  // An address that isOpenableLink() refuses keeps its label as ordinary text. A label given as a
  // range is parsed for nested styles; with labelFrom at -1 the label is appended literally.
  void link(const QString& label, const QString& address, int labelFrom, int labelTo, QTextCharFormat fmt) {
    const QUrl url(address, QUrl::StrictMode);
    if (panel::isOpenableLink(url)) {
      fmt.setAnchor(true);
      fmt.setAnchorHref(url.toString());
      fmt.setFontUnderline(true);
    }
    if (labelFrom >= 0)
      parse(labelFrom, labelTo, fmt);
    else
      append(label, fmt);
  }

  // Nested calls receive the outer format and add to it, so bold inside a link keeps the anchor.
  // Plain characters collect in a buffer that must be flushed before styled text is appended, or
  // the two would change places.
  void parse(int from, int to, const QTextCharFormat& fmt) {
    QString plain;
    auto flush = [&] {
      append(plain, fmt);
      plain.clear();
    };
    int i = from;
    while (i < to) {
      const QChar c = s_[i];
      if (c == QLatin1Char('\\') && i + 1 < to && isAsciiPunct(s_[i + 1])) {
        plain += s_[i + 1];
        i += 2;
        continue;
      }
      if (c == QLatin1Char('`')) {
        const int n = runLength(i, to, c);
        const int close = codeSpanClose(i, n, to);
        // A run without a partner is literal and is consumed whole, so its tail is not tried as a
        // shorter opener.
        if (close < 0) {
          plain += s_.mid(i, n);
          i += n;
          continue;
        }
        QString code = s_.mid(i + n, close - i - n);
        // One space is taken off both ends so that a span can hold a backtick at its edge: "`` `
        // ``" gives "`". A span of nothing but spaces is kept.
        if (code.size() >= 2 && code.front() == QLatin1Char(' ') && code.back() == QLatin1Char(' ') &&
            !code.trimmed().isEmpty())
          code = code.mid(1, code.size() - 2);
        flush();
        QTextCharFormat f = fmt;
        f.setFontFixedPitch(true);
        f.setFontFamilies({QStringLiteral("monospace")});
        append(code, f);
        i = close + n;
        continue;
      }
      if (c == QLatin1Char('*') || c == QLatin1Char('_') || c == QLatin1Char('~')) {
        const int n = runLength(i, to, c);
        // Strikethrough needs two tildes; a run of two or more stars or underscores opens bold
        // first.
        const int len = c == QLatin1Char('~') ? 2 : (n >= 2 ? 2 : 1);
        // An opener must touch the text after it, so "2 * 3" stays literal. An underscore also
        // must not follow a letter or digit, except at the start of the range.
        const bool opens = n >= len && i + n < to && !isInlineSpace(s_[i + n]) &&
                           (c != QLatin1Char('_') || i == from || !s_[i - 1].isLetterOrNumber());
        const int close = opens ? closingDelimiter(c, len, i + len, to) : -1;
        if (close < 0) {
          plain += s_.mid(i, n);
          i += n;
          continue;
        }
        flush();
        QTextCharFormat f = fmt;
        if (c == QLatin1Char('~'))
          f.setFontStrikeOut(true);
        else if (len == 2)
          f.setFontWeight(QFont::Bold);
        else
          f.setFontItalic(true);
        parse(i + len, close, f);
        i = close + len;
        continue;
      }
      if (c == QLatin1Char('[')) {
        const int close = bracketClose(i, to);
        if (close >= 0 && close + 1 < to && s_[close + 1] == QLatin1Char('(')) {
          const int end = int(s_.indexOf(QLatin1Char(')'), close + 2));
          if (end >= 0 && end < to) {
            QString target = s_.mid(close + 2, end - close - 2).trimmed();
            // Text after the first space is a title and is dropped: /a "t" becomes /a. This comes
            // before the angle brackets are removed, because the title follows them.
            if (const qsizetype space = target.indexOf(QLatin1Char(' ')); space >= 0) target = target.left(space);
            if (target.startsWith(QLatin1Char('<')) && target.endsWith(QLatin1Char('>')))
              target = target.mid(1, target.size() - 2);
            flush();
            link({}, target, i + 1, close, fmt);
            i = end + 1;
            continue;
          }
        }
        // Not a link: only the bracket is literal, and scanning goes on inside it, so styles there
        // still apply.
        plain += c;
        ++i;
        continue;
      }
      if (c == QLatin1Char('<')) {
        // The scheme must be 2 to 32 characters long, one letter plus 1 to 31 more. Other uses of
        // "<" fall through as text.
        static const QRegularExpression autolink(QStringLiteral("^<([A-Za-z][A-Za-z0-9+.\\-]{1,31}:[^\\s<>]*)>"));
        const auto m = autolink.match(QStringView(s_).mid(i, to - i));
        if (m.hasMatch()) {
          flush();
          link(m.captured(1), m.captured(1), -1, -1, fmt);
          i += int(m.capturedLength(0));
          continue;
        }
      }
      plain += c;
      ++i;
    }
    flush();
  }

  const QString& s_;
  StyledText out_;
};

// Text moves in one direction: raw lines wait in pending, flushPending() parses them into prose,
// and emitProse() turns prose into a block. Skipping a stage would put text out of order.
struct ParseState {
  Blocks result;
  QStringList pending;
  StyledText prose;

  void appendInline(const QString& text, std::optional<int> headingLevel) {
    if (!prose.text.isEmpty()) prose.text += QStringLiteral("\n\n");
    StyledText piece = parseInline(text);
    // Ranges from parseInline() count from the piece's own start and are shifted here. After prose
    // "Hi" and the two line feeds, a piece begins at 4.
    const int offset = int(prose.text.size());
    if (headingLevel && !piece.text.isEmpty()) {
      QTextLayout::FormatRange r;
      r.start = offset;
      r.length = int(piece.text.size());
      const auto [size, weight] = headingFont(*headingLevel);
      r.format.setFontPointSize(size);
      r.format.setFontWeight(weight);
      // The heading's range goes in before the inline ranges that lie within it.
      prose.formats.push_back(r);
    }
    prose.text += piece.text;
    for (QTextLayout::FormatRange r : piece.formats) {
      r.start += offset;
      prose.formats.push_back(r);
    }
  }

  void flushPending() {
    if (pending.isEmpty()) return;
    appendInline(pending.join(QLatin1Char('\n')), std::nullopt);
    pending.clear();
  }

  void emitProse() {
    flushPending();
    // Blank lines alone produce no block.
    if (prose.text.isEmpty()) return;
    Block b;
    b.kind = Block::Kind::prose;
    b.prose = std::move(prose);
    result.push_back(std::move(b));
    prose = {};
  }
};

int parses = 0;

}  // namespace

// Ranges are compared in order, so the same ranges listed differently are unequal.
bool StyledText::operator==(const StyledText& o) const {
  if (text != o.text || formats.size() != o.formats.size()) return false;
  for (qsizetype i = 0; i < formats.size(); ++i)
    if (formats[i].start != o.formats[i].start || formats[i].length != o.formats[i].length ||
        formats[i].format != o.formats[i].format)
      return false;
  return true;
}

StyledText parseInline(const QString& text) { return InlineParser(text).run(); }

std::pair<double, int> headingFont(int level) {
  switch (level) {
    case 1: return {19, QFont::Bold};
    case 2: return {16, QFont::DemiBold};
    case 3: return {14, QFont::DemiBold};
    // Levels 4 to 6 share one size.
    default: return {13, QFont::DemiBold};
  }
}

std::optional<std::pair<int, QString>> parseHeading(const QString& line) {
  int n = 0;
  while (n < line.size() && line[n] == QLatin1Char('#')) ++n;
  if (n == 0 || n >= 7) return std::nullopt;
  // The space is required, so "#tag" remains prose.
  if (n >= line.size() || line[n] != QLatin1Char(' ')) return std::nullopt;
  return std::make_pair(n, trimmed(line.mid(n + 1)));
}

// Accepts a row such as "| :--- | ---: | :-: |", giving left, right and center. One cell that is
// not dashes with optional colons rejects the line, which is how parse() tells a table from prose
// containing pipes.
std::optional<std::vector<TableAlignment>> parseTableSeparator(const QString& raw) {
  const QString line = trimmed(raw);
  if (!line.contains(QLatin1Char('|'))) return std::nullopt;
  QStringList pieces = line.split(QLatin1Char('|'));
  if (!pieces.isEmpty() && isBlank(pieces.front())) pieces.removeFirst();
  if (!pieces.isEmpty() && isBlank(pieces.back())) pieces.removeLast();
  if (pieces.isEmpty()) return std::nullopt;
  std::vector<TableAlignment> out;
  for (const QString& p : pieces) {
    QString piece = trimmed(p);
    if (piece.isEmpty()) return std::nullopt;
    const bool leading = piece.startsWith(QLatin1Char(':'));
    const bool trailing = piece.endsWith(QLatin1Char(':'));
    if (leading) piece.remove(0, 1);
    if (trailing && !piece.isEmpty()) piece.chop(1);
    // A lone ":" counts as both leading and trailing and leaves no dashes.
    if (piece.isEmpty()) return std::nullopt;
    for (QChar c : piece)
      if (c != QLatin1Char('-')) return std::nullopt;
    out.push_back(leading && trailing ? TableAlignment::center
                  : trailing          ? TableAlignment::right
                                      : TableAlignment::left);
  }
  return out;
}

std::vector<QString> splitTableRow(const QString& raw) {
  const QString line = trimmed(raw);
  std::vector<QString> cells;
  QString cell;
  for (qsizetype i = 0; i < line.size(); ++i) {
    const QChar c = line[i];
    // An escaped pipe is cell text and loses its backslash here, before the cell reaches
    // parseInline().
    if (c == QLatin1Char('\\') && i + 1 < line.size() && line[i + 1] == QLatin1Char('|')) {
      cell += QLatin1Char('|');
      ++i;
    } else if (c == QLatin1Char('|')) {
      cells.push_back(trimmed(cell));
      cell.clear();
    } else {
      cell += c;
    }
  }
  cells.push_back(trimmed(cell));
  // Outer pipes leave an empty cell at either end: "| a | b |" splits into four and ends as two. A
  // line of one "|" ends with no cells.
  if (!cells.empty() && cells.front().isEmpty()) cells.erase(cells.begin());
  if (!cells.empty() && cells.back().isEmpty()) cells.pop_back();
  return cells;
}

Blocks parse(const QString& text) {
  ++parses;
  const QStringList lines = text.split(QLatin1Char('\n'));
  ParseState st;
  const qsizetype count = lines.size();
  for (qsizetype i = 0; i < count;) {
    const QString& raw = lines[i];
    const QString line = trimmed(raw);
    if (line.startsWith(QStringLiteral("```"))) {
      st.emitProse();
      Block b;
      b.kind = Block::Kind::code;
      const QString rest = line.mid(3);
      if (!rest.isEmpty()) b.language = rest;
      QStringList code;
      qsizetype k = i + 1;
      while (k < count && !trimmed(lines[k]).startsWith(QStringLiteral("```"))) code << lines[k++];
      b.code = code.join(QLatin1Char('\n'));
      st.result.push_back(std::move(b));
      i = k + 1;
      continue;
    }
    if (const auto heading = parseHeading(line)) {
      st.flushPending();
      st.appendInline(heading->second, heading->first);
      ++i;
      continue;
    }
    if (raw.contains(QLatin1Char('|')) && i + 1 < count) {
      const auto alignments = parseTableSeparator(lines[i + 1]);
      // A header is recognised only through the separator beneath it. If either part fails, the
      // line falls through to prose.
      const std::vector<QString> headerCells = alignments ? splitTableRow(raw) : std::vector<QString>{};
      if (alignments && !headerCells.empty()) {
        st.emitProse();
        Block b;
        b.kind = Block::Kind::table;
        const size_t n = headerCells.size();
        for (const QString& h : headerCells) b.header.push_back(parseInline(h));
        qsizetype k = i + 2;
        while (k < count && lines[k].contains(QLatin1Char('|')) && !isBlank(lines[k])) {
          std::vector<QString> cells = splitTableRow(lines[k]);
          // The header sets the width: short rows gain empty cells and long ones are cut.
          cells.resize(n);
          std::vector<StyledText> row;
          for (const QString& c : cells) row.push_back(parseInline(c));
          b.rows.push_back(std::move(row));
          ++k;
        }
        b.alignments = *alignments;
        // Columns the separator does not cover are aligned left.
        b.alignments.resize(n, TableAlignment::left);
        st.result.push_back(std::move(b));
        i = k;
        continue;
      }
    }
    st.pending << raw;
    ++i;
  }
  st.emitProse();
  return std::move(st.result);
}

std::shared_ptr<const Blocks> cachedParse(const QString& text) {
  static QCache<QString, std::shared_ptr<const Blocks>> cache(kCacheEntries);
  if (auto* hit = cache.object(text)) return *hit;
  auto blocks = std::make_shared<const Blocks>(parse(text));
  // The cost of 1 makes the cache limit a number of entries. The cache owns the outer pointer,
  // while the shared_ptr inside keeps blocks alive for callers after eviction.
  cache.insert(text, new std::shared_ptr<const Blocks>(blocks), 1);
  return blocks;
}

// Counts runs of parse(), so a cache hit leaves it unchanged.
int parseCount() { return parses; }

}  // namespace tremvalo::agent::markdown
