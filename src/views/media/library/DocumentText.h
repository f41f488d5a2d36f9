#pragma once
// The line notation of project documents: "# " title, "## " heading,
// "• " bullet, a one- or two-character number and ". " for a numbered
// item, "---" a separator; every other line is body text shown as typed.
// Lines end at line feeds only; white space is Zs plus tab; prefixes and
// lengths count user-perceived characters. Pure functions.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QString>

namespace tremvalo {

struct DocBlock {
  enum class Kind { title, heading, bullet, numbered, body };
  Kind kind = Kind::body;
  int64_t number = 0;  // numbered only
  QString text;

  bool operator==(const DocBlock&) const = default;
};

namespace DocumentText {

struct Numbered {
  int64_t number = 0;
  QString text;
  bool operator==(const Numbered&) const = default;
};

// The display blocks, in line order; blank and "---" lines give none.
std::vector<DocBlock> parse(const QString& text);
// A trimmed line as a numbered item, or none.
std::optional<Numbered> numbered(const QString& line);
// What copying puts on the clipboard: markers at the very start of a line
// removed, separator lines dropped, everything else as written.
QString plain(const QString& text);

}  // namespace DocumentText

}  // namespace tremvalo
