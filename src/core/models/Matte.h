#pragma once
// Solid mattes: one-colour still images added to the media library as
// backgrounds and colour cards. Their aspect presets, the pixel size each
// gives for a timeline, and the PNG rendering of the colour.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/models/TextStyle.h"
#include "core/platform/base/Expected.h"

namespace tremvalo {

enum class MatteAspect {
  project,  // the timeline's own size
  sixteenNine,
  nineSixteen,
  oneOne,
  fourThree,
  nineFourteen,
  twoPointFourOne,
};

inline constexpr std::array<MatteAspect, 7> kAllMatteAspects = {
    MatteAspect::project,  MatteAspect::sixteenNine,  MatteAspect::nineSixteen,
    MatteAspect::oneOne,   MatteAspect::fourThree,    MatteAspect::nineFourteen,
    MatteAspect::twoPointFourOne};

struct MattePixelSize {
  int64_t width = 0;
  int64_t height = 0;

  bool operator==(const MattePixelSize&) const = default;
};

// The aspect's text value, which is also its id: "Project", "16:9", "9:16",
// "1:1", "4:3", "9:14", "2.4:1".
std::string_view toString(MatteAspect a);
// Exactly one of the text values, else none.
std::optional<MatteAspect> matteAspectFromString(std::string_view s);
// Lenient reading of user and agent text: trimmed, "project" in any
// letter case, otherwise a text value exactly; none for anything else.
std::optional<MatteAspect> parseMatteAspect(std::optional<std::string_view> text);

// Pixel size of a matte for a timeline: the timeline's own (even) size for
// `project`, else the aspect fitted to the timeline's shorter side.
MattePixelSize pixelSize(MatteAspect a, int64_t timelineWidth, int64_t timelineHeight);

// A colour as hex text, the form png() takes: "#RRGGBB" from the sRGB
// components, each times 255 truncated (0.5 gives 7F); alpha is left out.
std::string matteHex(const TextStyle::RGBA& color);

struct Matte {
  Matte() = delete;

  enum class Error {
    renderFailed,
    noProject,  // raised by matte creation while the project has no location
  };
  // "Couldn't render matte image.", "Open a project before creating a matte."
  static std::string_view description(Error e);

  // The aspect aspectW : aspectH with its short side `shortSide` (2 when
  // below 3), both sides then rounded down to even numbers. The long side
  // comes from the short side before that rounding.
  static MattePixelSize fit(int64_t shortSide, int64_t aspectW, int64_t aspectH);

  // The bytes of an opaque RGBA PNG of the colour (its alpha ignored), both
  // sides rounded down to even numbers (at least 2). Fails on a text that
  // is not a colour and on a size no bitmap can have.
  static Expected<std::string, Error> png(std::string_view hex, int64_t width, int64_t height);
};

}  // namespace tremvalo
