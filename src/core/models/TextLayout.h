#pragma once
// Styled text on the Qt side: the attributes every part of the system draws
// and measures text with, and the box a text needs on the canvas.
//
// Fonts carry their size in canvas pixels: a style's "points" are pixels of
// the canvas, so a font built here at size s covers s pixels on a device of
// the default resolution (QImage canvases, the offscreen platform).
// Needs a QGuiApplication.
#include <cstdint>
#include <optional>
#include <string_view>

#include <QColor>
#include <QFont>
#include <QSizeF>
#include <QTextCharFormat>
#include <QTextOption>

#include "core/models/TextStyle.h"

namespace tremvalo {

// The text attributes of a style at one size. Colours are present only when
// asked for; the stroke width is there whenever the border is on.
struct TextAttributes {
  double size = 0;  // canvas pixels
  QFont font;
  QTextOption paragraph;  // alignment, wrapping by words
  std::optional<QColor> foregroundColor;
  // Percent of the size; negative: the glyphs are filled and outlined.
  std::optional<double> strokeWidth;
  std::optional<QColor> strokeColor;

  // The font, fill and outline as one character format.
  QTextCharFormat charFormat() const;
};

// The font of `fontName` (or the system font) at `size`, with the style's
// bold and italic faces where its family has them.
TextAttributes attributes(const TextStyle& style, double size, bool includeColor);

// A face as a Qt font covering `size` canvas pixels.
QFont qtFont(const FontFace& face, double size);

// An sRGB colour, components as stored.
QColor qtColor(const TextStyle::RGBA& c);
// A picked colour as stored: its sRGB components, opaque black for an
// invalid colour.
TextStyle::RGBA rgbaFromColor(const QColor& c);

namespace TextLayout {

// The most characters (Unicode code points) a text clip holds. A title or
// a caption is a few hundred at most; laying out this many without one
// space takes the interface thread under 10 ms, where a million took
// nearly a minute. Texts past it are refused where they are set; one that
// arrives longer anyway (an older or foreign package) is laid out and
// drawn up to it.
inline constexpr size_t kMaxCharacters = 5000;

// The characters of UTF-8 text (bytes that begin a character).
size_t characterCount(std::string_view utf8);
// The text up to kMaxCharacters characters, cut between characters.
std::string_view shownPart(std::string_view utf8);

// The canvas-pixel box a text needs at `maxWidth`, with room for the outline
// and the shadow; never smaller than 1 x 1. An empty text measures as " ".
QSizeF naturalSize(std::string_view content, const TextStyle& style, double maxWidth,
                   double canvasHeight);

// The characters naturalSize has laid out in this process, on any thread:
// what a step cost in measuring, read before and after it.
uint64_t charactersLaidOut();

}  // namespace TextLayout

}  // namespace tremvalo
