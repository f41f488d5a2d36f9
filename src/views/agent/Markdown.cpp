/*
 * Turns Markdown text into a list of prose, code and table blocks, also while the text is still
 * growing. parseFrom() walks the lines and gathers prose in a ParseState until a fence or a table
 * ends it; headings are styled pieces within the prose, not blocks. InlineParser turns prose,
 * headings and table cells into plain text with format ranges. parseAppended() keeps the early
 * blocks of a previous parse and goes on from a later line, and cachedParse() chooses between a
 * stored result, that and a full parse. The parse counter and the cache are shared without a lock,
 * so calls belong on one thread.
 */
#include "views/agent/Markdown.h"

#include <QCache>
#include <QFont>
#include <QRegularExpression>
#include <QUrl>

#include "views/agent/PanelRules.h"

namespace tremvalo::agent::markdown {

namespace {

// Space separators and the tab; line feeds and carriage returns stay.
bool isSpace(QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; }

// Returns a view into the same characters, not a copy. Line breaks are not trimmed, unlike with
// QStringView::trimmed().
QStringView trimmedView(QStringView s) {
  qsizetype from = 0, to = s.size();
  while (from < to && isSpace(s[from])) ++from;
  while (to > from && isSpace(s[to - 1])) --to;
  return s.sliced(from, to - from);
}

bool isBlank(QStringView s) { return trimmedView(s).isEmpty(); }

bool isAsciiPunct(QChar c) {
  const ushort u = c.unicode();
  // The bound is tested first because std::ispunct is defined just for unsigned char values and
  // EOF, and a QChar can lie far beyond them.
  return u < 128 && std::ispunct(int(u));
}

// Whitespace in the inline sense: spaces and line breaks.
bool isInlineSpace(QChar c) { return c.isSpace(); }

// Characters that may start inline syntax; all others are plain text.
bool mayOpen(QChar c) {
  // parse() steps over characters not listed here before it tries its branches, so new inline
  // syntax needs its opening character added.
  switch (c.unicode()) {
    case '\\': case '`': case '*': case '_': case '~': case '[': case '<': return true;
    default: return false;
  }
}

// Appends the inline runs of a text to a styled text.
class InlineParser {
 public:
  // Keeps a view of the text and a reference to the output, so both must outlive the parser.
  InlineParser(QStringView s, StyledText& out) : s_(s), out_(out) {}

  void run() { parse(0, int(s_.size()), QTextCharFormat()); }

 private:
  void append(QStringView text, const QTextCharFormat& fmt) {
    if (text.isEmpty()) return;
    const int start = int(out_.text.size());
    out_.text += text;
    // Unstyled text gets no range; formats covers just the styled stretches.
    if (fmt.propertyCount() == 0) return;
    // A run split by an escape stays one run.
    if (!out_.formats.isEmpty()) {
      QTextLayout::FormatRange& last = out_.formats.back();
      if (last.start + last.length == start && last.format == fmt) {
        last.length += int(text.size());
        return;
      }
    }
    QTextLayout::FormatRange r;
    r.start = start;
    r.length = int(text.size());
    r.format = fmt;
    out_.formats.push_back(r);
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
        // The closing run must have the opening length, so a span opened by two backticks can hold
        // a single one.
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
    // Returning k unchanged means there is nothing to skip, which is what the callers test for.
    // Delimiters and brackets inside an escape or a code span are thus not taken for closing ones.
    // A backtick run that closes nowhere is passed over as text.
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
        // A run of exactly two does not close a single delimiter, as it belongs to a nested double
        // one. A run of three or more can close either.
        const bool fits = len == 1 ? (n == 1 || n >= 3) : n >= 2;
        // There must be text before the closer and no space next to it, so "*a *" does not close.
        const bool afterText = k > from && !isInlineSpace(s_[k - 1]);
        // An underscore followed by a letter or digit is part of a word.
        const bool wordEnd = c != QLatin1Char('_') || k + n >= to || !s_[k + n].isLetterOrNumber();
        // Takes the last len characters of the run and leaves the rest to the inner text. In
        // "***a***" the double opener at 0 closes at 5, so "*a*" remains inside and is parsed as
        // italic.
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
    // Counts nested pairs: in "[a [b] c]" the first "]" brings the depth from 2 to 1, and the
    // second one closes.
    int depth = 0;
    for (int k = i; k < to;) {
      const int skipped = skipOpaque(k, to);
      if (skipped != k) {
        k = skipped;
        continue;
      }
      if (s_[k] == QLatin1Char('[')) ++depth;
      if (s_[k] == QLatin1Char(']') && --depth == 0) return k;
      ++k;
    }
    return -1;
  }

  // A labelFrom of 0 or more gives the label as a range of the source, parsed for nested styles;
  // -1 means that label is used as it stands. An address that isOpenableLink() turns down still
  // shows its label, but without an anchor.
  void link(QStringView label, const QString& address, int labelFrom, int labelTo, QTextCharFormat fmt) {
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

  void parse(int from, int to, const QTextCharFormat& fmt) {
    // Plain text runs from `plain` to the next piece of syntax.
    int plain = from;
    // Writes the text not yet taken, in the surrounding style. A branch that recognises syntax
    // flushes up to i and then moves plain past what it consumed. A branch that does not recognise
    // it moves only i, so its characters stay in the plain run.
    auto flush = [&](int upTo) { append(s_.sliced(plain, upTo - plain), fmt); };
    int i = from;
    while (i < to) {
      const QChar c = s_[i];
      if (!mayOpen(c)) {
        ++i;
        continue;
      }
      if (c == QLatin1Char('\\') && i + 1 < to && isAsciiPunct(s_[i + 1])) {
        // The escaped character starts the next plain run.
        flush(i);
        plain = i + 1;
        i += 2;
        continue;
      }
      if (c == QLatin1Char('`')) {
        const int n = runLength(i, to, c);
        const int close = codeSpanClose(i, n, to);
        if (close < 0) {
          i += n;
          continue;
        }
        QStringView code = s_.sliced(i + n, close - i - n);
        // One space is dropped at both ends, which lets a span begin or end with a backtick. A
        // span of nothing but spaces is kept whole.
        if (code.size() >= 2 && code.front() == QLatin1Char(' ') && code.back() == QLatin1Char(' ') &&
            !code.trimmed().isEmpty())
          code = code.sliced(1, code.size() - 2);
        flush(i);
        // Starts from the surrounding format, so code inside bold text stays bold.
        QTextCharFormat f = fmt;
        f.setFontFixedPitch(true);
        f.setFontFamilies({QStringLiteral("monospace")});
        append(code, f);
        i = plain = close + n;
        continue;
      }
      if (c == QLatin1Char('*') || c == QLatin1Char('_') || c == QLatin1Char('~')) {
        const int n = runLength(i, to, c);
        // A tilde needs a pair, so a single one stays text. Stars and underscores use two when the
        // run has them, otherwise one.
        const int len = c == QLatin1Char('~') ? 2 : (n >= 2 ? 2 : 1);
        // An opener must be followed directly by text, and an underscore must not follow a letter
        // or digit: the one in "snake_case" stays as it is.
        const bool opens = n >= len && i + n < to && !isInlineSpace(s_[i + n]) &&
                           (c != QLatin1Char('_') || i == from || !s_[i - 1].isLetterOrNumber());
        const int close = opens ? closingDelimiter(c, len, i + len, to) : -1;
        if (close < 0) {
          i += n;
          continue;
        }
        flush(i);
        QTextCharFormat f = fmt;
        if (c == QLatin1Char('~'))
          f.setFontStrikeOut(true);
        else if (len == 2)
          f.setFontWeight(QFont::Bold);
        else
          f.setFontItalic(true);
        // Recursion covers only the text between the delimiters, so inner styles add to f and
        // cannot run past the closer.
        parse(i + len, close, f);
        i = plain = close + len;
        continue;
      }
      if (c == QLatin1Char('[')) {
        const int close = bracketClose(i, to);
        if (close >= 0 && close + 1 < to && s_[close + 1] == QLatin1Char('(')) {
          const int end = int(s_.indexOf(QLatin1Char(')'), close + 2));
          if (end >= 0 && end < to) {
            QStringView target = s_.sliced(close + 2, end - close - 2).trimmed();
            // Whatever follows the first space, such as a quoted title, is not part of the
            // address.
            if (const qsizetype space = target.indexOf(QLatin1Char(' ')); space >= 0) target = target.first(space);
            if (target.startsWith(QLatin1Char('<')) && target.endsWith(QLatin1Char('>')))
              target = target.sliced(1, target.size() - 2);
            flush(i);
            link({}, target.toString(), i + 1, close, fmt);
            i = plain = end + 1;
            continue;
          }
        }
        ++i;
        continue;
      }
      if (c == QLatin1Char('<')) {
        // Built once and reused. The scheme must have 2 to 32 characters before the colon, and the
        // address can hold no whitespace or angle brackets; other text after "<" stays plain.
        static const QRegularExpression autolink(QStringLiteral("^<([A-Za-z][A-Za-z0-9+.\\-]{1,31}:[^\\s<>]*)>"));
        const auto m = autolink.match(s_.sliced(i, to - i));
        if (m.hasMatch()) {
          flush(i);
          const QString address = m.captured(1);
          link(address, address, -1, -1, fmt);
          i = plain = i + int(m.capturedLength(0));
          continue;
        }
      }
      ++i;
    }
    flush(to);
  }

  QStringView s_;
  StyledText& out_;
};

// Takes one to six "#" followed by a space, so "#tag" and a run of seven are prose. The title is a
// view into line and lives no longer than its characters do.
std::optional<std::pair<int, QStringView>> headingOf(QStringView line) {
  int n = 0;
  while (n < line.size() && line[n] == QLatin1Char('#')) ++n;
  if (n == 0 || n >= 7) return std::nullopt;
  if (n >= line.size() || line[n] != QLatin1Char(' ')) return std::nullopt;
  return std::make_pair(n, trimmedView(line.sliced(n + 1)));
}

std::optional<std::vector<TableAlignment>> separatorOf(QStringView raw) {
  const QStringView line = trimmedView(raw);
  // Without a bar it is no separator, so "---" below a line of text does not make a table.
  if (!line.contains(QLatin1Char('|'))) return std::nullopt;
  QList<QStringView> pieces = line.split(QLatin1Char('|'));
  // A bar at either edge leaves a blank piece there, which is not a column. A blank piece further
  // in rejects the line.
  if (!pieces.isEmpty() && isBlank(pieces.front())) pieces.removeFirst();
  if (!pieces.isEmpty() && isBlank(pieces.back())) pieces.removeLast();
  if (pieces.isEmpty()) return std::nullopt;
  std::vector<TableAlignment> out;
  for (QStringView p : pieces) {
    QStringView piece = trimmedView(p);
    if (piece.isEmpty()) return std::nullopt;
    const bool leading = piece.startsWith(QLatin1Char(':'));
    const bool trailing = piece.endsWith(QLatin1Char(':'));
    if (leading) piece = piece.sliced(1);
    // A lone ":" counts as both leading and trailing and is already empty here; it is rejected
    // just below.
    if (trailing && !piece.isEmpty()) piece.chop(1);
    if (piece.isEmpty()) return std::nullopt;
    for (QChar c : piece)
      if (c != QLatin1Char('-')) return std::nullopt;
    // "|:-:|--:|---|" gives center, right and left; a colon at the front alone also means left.
    out.push_back(leading && trailing ? TableAlignment::center
                  : trailing          ? TableAlignment::right
                                      : TableAlignment::left);
  }
  return out;
}

// Splits at bars that are not escaped: "a \| b | c" gives "a | b" and "c". The edge cells are
// removed if empty, so "|a|b|" and "a|b" both give two cells.
std::vector<QString> cellsOf(QStringView raw) {
  const QStringView line = trimmedView(raw);
  std::vector<QString> cells;
  QString cell;
  qsizetype from = 0;  // where the cell's text not yet taken starts
  auto endCell = [&](qsizetype at) {
    cell += line.sliced(from, at - from);
    cells.push_back(trimmedView(cell).toString());
    cell.clear();
    from = at + 1;
  };
  for (qsizetype i = 0; i < line.size(); ++i) {
    const QChar c = line[i];
    if (c == QLatin1Char('\\') && i + 1 < line.size() && line[i + 1] == QLatin1Char('|')) {
      // An escaped bar is the cell's text.
      cell += line.sliced(from, i - from);
      // Now from and i are both at the bar. The loop steps over it without ending the cell, and
      // the next slice includes it.
      from = ++i;
    } else if (c == QLatin1Char('|')) {
      endCell(i);
    }
  }
  endCell(line.size());
  if (!cells.empty() && cells.front().isEmpty()) cells.erase(cells.begin());
  if (!cells.empty() && cells.back().isEmpty()) cells.pop_back();
  return cells;
}

// The parse as it walks the lines: the blocks so far, the prose block
// being gathered and the prose lines not yet added to it.
struct ParseState {
  // Holds the text by reference; it must outlive the state, as the pending offsets count into it.
  explicit ParseState(const QString& t) : text(t) {}
  const QString& text;
  Blocks result;
  StyledText prose;
  // The line the state was last empty at: where the next block starts.
  int blockStart = 0;
  // The pending prose lines as a stretch of the text (they join by "\n").
  qsizetype pendingFrom = -1, pendingTo = -1;

  // Adds one piece to the prose block, set apart from the piece before by an empty line. After
  // "abc" the next piece starts at offset 5, and its heading format covers the text from there to
  // the end.
  void appendInline(QStringView piece, std::optional<int> headingLevel) {
    if (!prose.text.isEmpty()) prose.text += QStringLiteral("\n\n");
    const int offset = int(prose.text.size());
    const qsizetype firstFormat = prose.formats.size();
    InlineParser(piece, prose).run();
    if (headingLevel && prose.text.size() > offset) {
      // Before the piece's own runs, which are merged over it.
      QTextLayout::FormatRange r;
      r.start = offset;
      r.length = int(prose.text.size()) - offset;
      const auto [size, weight] = headingFont(*headingLevel);
      r.format.setFontPointSize(size);
      r.format.setFontWeight(weight);
      prose.formats.insert(firstFormat, r);
    }
  }

  void addPending(QStringView line) {
    // The offset comes from the difference of two pointers, so line must be a view into text
    // itself and not into a copy.
    const qsizetype at = line.data() - text.constData();
    if (pendingFrom < 0) pendingFrom = at;
    pendingTo = at + line.size();
  }

  void flushPending() {
    if (pendingFrom < 0) return;
    appendInline(QStringView(text).sliced(pendingFrom, pendingTo - pendingFrom), std::nullopt);
    pendingFrom = pendingTo = -1;
  }

  // Prose that turns out empty makes no block and leaves blockStart where it was.
  void emitProse() {
    flushPending();
    if (prose.text.isEmpty()) return;
    Block b;
    b.kind = Block::Kind::prose;
    b.prose = std::move(prose);
    b.firstLine = blockStart;
    result.push_back(std::move(b));
    prose = {};
  }

  // Here next is the line after the block, where prose that follows it will be counted from.
  void emitBlock(Block b, int line, int next) {
    b.firstLine = line;
    result.push_back(std::move(b));
    blockStart = next;
  }
};

// Parses the lines of `text` from line `from` on, after the blocks `head`
// that the lines before it made.
Blocks parseFrom(const QString& text, Blocks head, int from) {
  // The whole text is split even when parsing starts further down, so i and firstLine are line
  // numbers counted from the top.
  const QList<QStringView> lines = QStringView(text).split(QLatin1Char('\n'));
  ParseState st(text);
  st.result = std::move(head);
  st.blockStart = from;
  const int count = int(lines.size());
  for (int i = from; i < count;) {
    const QStringView raw = lines[i];
    const QStringView line = trimmedView(raw);
    // Fences are tested before headings and tables, and the lines inside are skipped in one go, so
    // "#" and bars in code are left alone.
    if (line.startsWith(QStringLiteral("```"))) {
      st.emitProse();
      Block b;
      b.kind = Block::Kind::code;
      const QStringView rest = line.sliced(3);
      if (!rest.isEmpty()) b.language = rest.toString();
      int k = i + 1;
      while (k < count && !trimmedView(lines[k]).startsWith(QStringLiteral("```"))) ++k;
      // The code is cut from the text in one stretch, which keeps its indentation and leaves out
      // the last line break. A fence that is not closed takes the rest of the text; k + 1 then
      // lies past count and ends the loop.
      if (k > i + 1) {
        const qsizetype at = lines[i + 1].data() - text.constData();
        b.code = text.mid(at, lines[k - 1].data() + lines[k - 1].size() - text.constData() - at);
      } else {
        b.code = QLatin1String("");
      }
      st.emitBlock(std::move(b), i, k + 1);
      i = k + 1;
      continue;
    }
    if (const auto heading = headingOf(line)) {
      // Prose lines still pending go in first to keep the order of the text.
      st.flushPending();
      st.appendInline(heading->second, heading->first);
      ++i;
      continue;
    }
    // A table needs a bar in this line and a separator below it; otherwise the line falls through
    // to prose.
    if (raw.contains(QLatin1Char('|')) && i + 1 < count) {
      const auto alignments = separatorOf(lines[i + 1]);
      const std::vector<QString> headerCells = alignments ? cellsOf(raw) : std::vector<QString>{};
      if (alignments && !headerCells.empty()) {
        st.emitProse();
        Block b;
        b.kind = Block::Kind::table;
        const size_t n = headerCells.size();
        for (const QString& h : headerCells) b.header.push_back(parseInline(h));
        int k = i + 2;
        while (k < count && lines[k].contains(QLatin1Char('|')) && !isBlank(lines[k])) {
          std::vector<QString> cells = cellsOf(lines[k]);
          // The header sets the number of columns: with two, a row of three cells loses its third
          // and a row of one gains an empty cell. The alignments are fitted the same way below.
          cells.resize(n);
          std::vector<StyledText> row;
          row.reserve(n);
          for (const QString& c : cells) row.push_back(parseInline(c));
          b.rows.push_back(std::move(row));
          ++k;
        }
        b.alignments = *alignments;
        b.alignments.resize(n, TableAlignment::left);
        st.emitBlock(std::move(b), i, k);
        i = k;
        continue;
      }
    }
    st.addPending(raw);
    ++i;
  }
  st.emitProse();
  return std::move(st.result);
}

// Counts full and continued parses; a result taken from the cache does not raise it.
int parses = 0;

}  // namespace

bool StyledText::operator==(const StyledText& o) const {
  if (text != o.text || formats.size() != o.formats.size()) return false;
  for (qsizetype i = 0; i < formats.size(); ++i)
    if (formats[i].start != o.formats[i].start || formats[i].length != o.formats[i].length ||
        formats[i].format != o.formats[i].format)
      return false;
  return true;
}

// The first line takes part, so equal content further down the text is a different block.
bool Block::operator==(const Block& o) const {
  return kind == o.kind && firstLine == o.firstLine && prose == o.prose && language == o.language &&
         code == o.code && header == o.header && rows == o.rows && alignments == o.alignments;
}

// Reads inline syntax only: a leading "#" or a bar stays as text.
StyledText parseInline(const QString& text) {
  StyledText out;
  InlineParser(text, out).run();
  return out;
}

std::pair<double, int> headingFont(int level) {
  switch (level) {
    case 1: return {19, QFont::Bold};
    case 2: return {16, QFont::DemiBold};
    case 3: return {14, QFont::DemiBold};
    default: return {13, QFont::DemiBold};
  }
}

// The line is not trimmed first as in parseFrom(), so a space before the "#" means no heading.
std::optional<std::pair<int, QString>> parseHeading(const QString& line) {
  const auto heading = headingOf(line);
  if (!heading) return std::nullopt;
  return std::make_pair(heading->first, heading->second.toString());
}

std::optional<std::vector<TableAlignment>> parseTableSeparator(const QString& raw) { return separatorOf(raw); }

std::vector<QString> splitTableRow(const QString& raw) { return cellsOf(raw); }

Blocks parse(const QString& text) {
  ++parses;
  return parseFrom(text, {}, 0);
}

// Expects previous to be the blocks parsed from previousText, because their firstLine values
// decide where to go on. Text that does not begin with previousText is parsed from the top.
Blocks parseAppended(const QString& text, const QString& previousText, const Blocks& previous) {
  if (!text.startsWith(previousText)) return parse(text);
  ++parses;
  // Lines before the earlier text's last one are whole and unchanged. A
  // block's start was decided by its first line and the one after it (a
  // table's separator); a block whose two first lines were both whole
  // stands, and so do all before it, so the parse carries on from the
  // last such block.
  const int lastLine = int(previousText.count(QLatin1Char('\n')));
  size_t from = previous.size();
  while (from > 0 && previous[from - 1].firstLine + 2 > lastLine) --from;
  if (from == 0) return parseFrom(text, {}, 0);
  --from;
  return parseFrom(text, Blocks(previous.begin(), previous.begin() + qsizetype(from)), previous[from].firstLine);
}

std::shared_ptr<const Blocks> cachedParse(const QString& text, const QString& previousText,
                                          const std::shared_ptr<const Blocks>& previous) {
  static QCache<QString, std::shared_ptr<const Blocks>> cache(kCacheEntries);
  if (auto* hit = cache.object(text)) return *hit;
  // A text that has grown is parsed onward and not stored, so the passing states of a growing text
  // do not push finished ones out of the cache.
  if (previous && text.size() > previousText.size() && text.startsWith(previousText))
    return std::make_shared<const Blocks>(parseAppended(text, previousText, *previous));
  auto blocks = std::make_shared<const Blocks>(parse(text));
  // The cache owns the allocated pointer, and a cost of 1 makes kCacheEntries a limit on the
  // number of texts. Blocks dropped from the cache live on while a caller still holds them.
  cache.insert(text, new std::shared_ptr<const Blocks>(blocks), 1);
  return blocks;
}

int parseCount() { return parses; }

}  // namespace tremvalo::agent::markdown
