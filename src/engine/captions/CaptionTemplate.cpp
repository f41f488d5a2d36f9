/*
 * Expands a compact table of looks into the CaptionTemplate list callers choose from, and converts
 * a letter case to and from its stored name and applies it to text. Each table row holds only what
 * differs between looks; make() adds the settings they share. The list is built once, and every
 * call of all() returns a reference to that same vector.
 */
#include "engine/captions/CaptionTemplate.h"

#include <QString>

namespace tremvalo {

std::string_view toString(CaptionCase c) {
  switch (c) {
    case CaptionCase::upper: return "upper";
    case CaptionCase::lower: return "lower";
    case CaptionCase::automatic: break;
  }
  // Also reached by a value outside the enum, so the name is never empty.
  return "auto";
}

// Compares against toString(), so both directions share one set of names. The match is exact:
// "Upper" gives nullopt.
std::optional<CaptionCase> captionCaseFromString(std::string_view s) {
  for (auto c : kAllCaptionCases)
    if (toString(c) == s) return c;
  return std::nullopt;
}

std::string applyCaptionCase(CaptionCase c, std::string_view text) {
  if (c == CaptionCase::automatic) return std::string(text);
  // The size is passed because a string_view need not end in a null byte. The result can differ in
  // length: "ß" becomes "SS".
  const QString s = QString::fromUtf8(text.data(), qsizetype(text.size()));
  return (c == CaptionCase::upper ? s.toUpper() : s.toLower()).toStdString();
}

namespace {

// Rows are filled by position, so a field added or moved here must be matched in every row of the
// table.
struct Row {
  const char* id;
  const char* name;
  const char* fontName;
  double fontSize;
  TextStyle::RGBA color;
  bool shadow;
  bool background;
  bool border;
  TextAnimation::Preset preset;
  std::optional<TextStyle::RGBA> highlight;
  CaptionCase textCase;
};

CaptionTemplate make(const Row& r) {
  TextStyle s;
  s.fontName = r.fontName;
  s.fontSize = r.fontSize;
  s.fontScale = 1;
  s.isBold = true;
  s.isItalic = false;
  s.color = r.color;
  s.alignment = TextStyle::Alignment::center;
  s.shadow = {r.shadow, {0, 0, 0, 0.6}, 0, -2, 6};
  s.background = {r.background, {0, 0, 0, 0.6}};
  s.border = {r.border, {0, 0, 0, 1}};
  return {r.id, r.name, s, r.preset, r.highlight, r.textCase};
}

}  // namespace

const std::vector<CaptionTemplate>& CaptionTemplate::all() {
  using P = TextAnimation::Preset;
  using C = CaptionCase;
  // C++ runs this initialiser once and makes concurrent first callers wait for it, so no thread
  // sees a half-built table.
  static const std::vector<CaptionTemplate> table = [] {
    const Row rows[] = {
        {"brevank", "Бреванк", "AvenirNext-Heavy", 52, {1, 1, 1, 1}, false, false, true,
         P::highlightPop, TextStyle::RGBA{1, 0.85, 0, 1}, C::upper},
        {"karaoke", "Караоке", "Helvetica-Bold", 48, {1, 1, 1, 1}, true, false, false,
         P::highlightBlock, TextStyle::RGBA{0.55, 0.35, 0.95, 1}, C::automatic},
        {"one-word", "По слову", "Arial-Black", 72, {1, 1, 1, 1}, false, false, true, P::wordCycle,
         TextStyle::RGBA{1, 0.85, 0, 1}, C::upper},
        {"punch", "Панч", "Arial-Black", 56, {1, 0.83, 0, 1}, false, false, true, P::wordPop,
         TextStyle::RGBA{1, 0.25, 0.2, 1}, C::upper},
        {"neon", "Неон", "HelveticaNeue-CondensedBlack", 54, {1, 1, 1, 1}, true, false, false,
         P::highlightPop, TextStyle::RGBA{0.22, 1, 0.3, 1}, C::automatic},
        {"pill", "Підкладка", "Helvetica-Bold", 44, {1, 1, 1, 1}, false, true, false, P::fadeIn,
         std::nullopt, C::automatic},
        {"classic", "Класика", "Helvetica-Bold", 44, {1, 1, 1, 1}, true, false, false, P::none,
         std::nullopt, C::automatic},
    };
    std::vector<CaptionTemplate> out;
    for (const auto& r : rows) out.push_back(make(r));
    return out;
  }();
  return table;
}

}  // namespace tremvalo
