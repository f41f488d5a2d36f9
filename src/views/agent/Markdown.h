#pragma once
// The agent panel's Markdown: a reply becomes prose (inline-styled text
// that also carries the headings), fenced code and pipe tables.
//
// Block grammar, line by line on the text split at "\n" only:
//   - a trimmed line starting with ``` opens a fence; the rest of the line
//     is its language, untouched; the fence closes at the next trimmed
//     line starting with ``` (whatever follows on it is ignored) or at the
//     end of the text;
//   - "#" to "######", a space and a title make a heading inside the
//     prose block (19/16/14/13 pt);
//   - a line with "|" followed by a separator row (|---|:--:|--:|) starts
//     a table; rows run while lines contain "|" and are not blank; rows
//     are padded or cut to the header's cells;
//   - everything else is prose, raw, blank lines included; prose lines
//     join with "\n" and headings with "\n\n".
// Inline syntax (ours): code spans, strong (** __), emphasis (* _),
// strikethrough (~~), links [label](url) and <url>, backslash escapes.
// Block syntax inside prose (list marks, quotes, rules) stays literal, and
// every space and line break is kept. Only http, https and mailto links
// become links; any other link shows its label as text.
//
// Parses go into one cache of 512 entries keyed by the whole text. A text
// that grows at its end (a streamed reply) carries on from the parse of
// its earlier text: blocks that later lines cannot change are kept and the
// rest is parsed again.
// Main thread (the cache is not locked).
#include <memory>
#include <optional>
#include <vector>

#include <QList>
#include <QString>
#include <QTextCharFormat>
#include <QTextLayout>

namespace tremvalo::agent::markdown {

// A text and the formats of its runs (bold, italic, code, strike, link:
// anchor with its href, heading: font size and weight).
struct StyledText {
  QString text;
  QList<QTextLayout::FormatRange> formats;
  bool operator==(const StyledText& o) const;
};

enum class TableAlignment { left, center, right };

struct Block {
  enum class Kind { prose, code, table };
  Kind kind = Kind::prose;
  StyledText prose;
  std::optional<QString> language;
  QString code;
  std::vector<StyledText> header;
  std::vector<std::vector<StyledText>> rows;
  std::vector<TableAlignment> alignments;
  // The line of the text the block starts at.
  int firstLine = 0;
  bool operator==(const Block& o) const;
};

using Blocks = std::vector<Block>;

inline constexpr int kCacheEntries = 512;

Blocks parse(const QString& text);
// The blocks of `text`, which starts with `previousText` parsed as
// `previous`: the same as parse(text).
Blocks parseAppended(const QString& text, const QString& previousText, const Blocks& previous);
// Through the cache: the same list object while the text stays cached.
// With the shown text and its blocks, a text that only grew at its end is
// parsed from them (and not cached: the texts a stream passes through
// do not come back).
std::shared_ptr<const Blocks> cachedParse(const QString& text, const QString& previousText = {},
                                          const std::shared_ptr<const Blocks>& previous = {});
// How many parses the cache has done (a hit does none).
int parseCount();

StyledText parseInline(const QString& text);
std::optional<std::pair<int, QString>> parseHeading(const QString& trimmedLine);
std::optional<std::vector<TableAlignment>> parseTableSeparator(const QString& line);
std::vector<QString> splitTableRow(const QString& line);

// The heading font of a level (size in points, weight).
std::pair<double, int> headingFont(int level);

}  // namespace tremvalo::agent::markdown
