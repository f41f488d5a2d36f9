#pragma once
// The look of a text or caption clip. Sizes are points at a canvas height of
// 1080 pixels; whoever draws or measures scales them by canvasHeight / 1080.
// The style holds no font object: fonts are resolved from fontName each time.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/json/Json.h"
#include "core/platform/json/JsonReader.h"

namespace tremvalo {

struct TextStyle {
  // The system's stored colour: sRGB components 0...1, straight alpha, not
  // clamped.
  struct RGBA {
    double r = 0;
    double g = 0;
    double b = 0;
    double a = 1;
    bool operator==(const RGBA&) const = default;

    // "#RRGGBB", "RRGGBBAA" or "RGB" (each digit doubled), surrounding white
    // space ignored and one leading "#" allowed; none for anything else.
    static std::optional<RGBA> fromHex(std::string_view text);
  };

  enum class Alignment { left, center, right };

  struct Shadow {
    bool enabled = true;
    RGBA color{0, 0, 0, 0.6};
    double offsetX = 0;
    double offsetY = -2;
    double blur = 6;
    bool operator==(const Shadow&) const = default;
  };

  // The background box and the outline.
  struct Fill {
    bool enabled = false;
    RGBA color{0, 0, 0, 0.6};
    bool operator==(const Fill&) const = default;
  };

  std::string fontName = "Helvetica-Bold";  // PostScript name
  double fontSize = 96;
  double fontScale = 1;
  bool isBold = true;
  bool isItalic = false;
  RGBA color{1, 1, 1, 1};
  Alignment alignment = Alignment::center;
  Shadow shadow;
  Fill background;
  Fill border{false, {0, 0, 0, 1}};

  bool operator==(const TextStyle&) const = default;
};

inline constexpr std::array<TextStyle::Alignment, 3> kAllTextAlignments = {
    TextStyle::Alignment::left, TextStyle::Alignment::center, TextStyle::Alignment::right};

std::string_view toString(TextStyle::Alignment a);
std::optional<TextStyle::Alignment> textAlignmentFromString(std::string_view s);

// Covers every field in declaration order; equal styles hash alike (a
// negative zero hashes as zero). The text image cache keys on it.
size_t hashValue(const TextStyle& s);

// All ten keys, nested records as objects.
Json toJson(const TextStyle::RGBA& c);
Json toJson(const TextStyle::Shadow& s);
Json toJson(const TextStyle::Fill& f);
Json toJson(const TextStyle& s);

// Nested records decode strictly: every key required.
json::Decoded<TextStyle::RGBA> decodeRGBA(const Json& j);
json::Decoded<TextStyle::Shadow> decodeTextShadow(const Json& j);
json::Decoded<TextStyle::Fill> decodeTextFill(const Json& j);
// Lenient key by key: a missing, null or unreadable key takes its default
// (isBold / isItalic: the traits of the named font). Fails only for a value
// that is not an object.
json::Decoded<TextStyle> decodeTextStyle(const Json& j);

// --- Fonts ------------------------------------------------------------------
//
// Stored PostScript names come from another platform; installed faces are
// found through fontconfig, and the names that platform ships but Linux does
// not ("Helvetica-Bold") go through one table of stand-in faces.

struct FontFace {
  std::string postScriptName;  // of the installed face
  std::string family;          // fontconfig family, e.g. "Nimbus Sans"
  std::string style;           // fontconfig style, e.g. "Bold Italic"
  bool bold = false;
  bool italic = false;
  bool operator==(const FontFace&) const = default;
};

namespace fonts {
// Drops the remembered font lookups (after fonts are registered).
void forgetInstalledFaces();

// The installed face a stored name stands for: a stand-in from the table, or
// an installed face of exactly that PostScript name; none when neither.
std::optional<FontFace> resolve(std::string_view postScriptName);

// The face used when a name resolves to nothing.
FontFace systemFont();

// The face of `face`'s family with the given traits (a same-width face
// preferred), or `face` unchanged when the family has none.
FontFace withTraits(const FontFace& face, bool bold, bool italic);

}  // namespace fonts

}  // namespace tremvalo
