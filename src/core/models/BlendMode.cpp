/*
 * Keeps the stored string, filter name and menu label of each blend mode together in one switch,
 * from which the three name lookups take their part. Reading a stored string runs the same switch
 * the other way: the modes in kAllBlendModes are tried in turn until one has that string. A new
 * mode therefore needs both a case here and an entry in that array, or it could be written but not
 * read back.
 */
#include "core/models/BlendMode.h"

namespace tremvalo {
namespace {

struct ModeInfo {
  std::string_view stored;
  std::string_view filter;  // empty for normal
  std::string_view shown;
};

ModeInfo info(BlendMode m) {
  using M = BlendMode;
  // There is no default label, so a compiler that warns about unhandled enumerators can point out
  // a mode added without a case.
  switch (m) {
    case M::normal: return {"normal", "", "Normal"};
    case M::darken: return {"darken", "CIDarkenBlendMode", "Darken"};
    case M::multiply: return {"multiply", "CIMultiplyBlendMode", "Multiply"};
    case M::colorBurn: return {"colorBurn", "CIColorBurnBlendMode", "Color Burn"};
    case M::lighten: return {"lighten", "CILightenBlendMode", "Lighten"};
    case M::screen: return {"screen", "CIScreenBlendMode", "Screen"};
    case M::colorDodge: return {"colorDodge", "CIColorDodgeBlendMode", "Color Dodge"};
    case M::overlay: return {"overlay", "CIOverlayBlendMode", "Overlay"};
    case M::softLight: return {"softLight", "CISoftLightBlendMode", "Soft Light"};
    case M::hardLight: return {"hardLight", "CIHardLightBlendMode", "Hard Light"};
    case M::difference: return {"difference", "CIDifferenceBlendMode", "Difference"};
    case M::exclusion: return {"exclusion", "CIExclusionBlendMode", "Exclusion"};
    case M::hue: return {"hue", "CIHueBlendMode", "Hue"};
    case M::saturation: return {"saturation", "CISaturationBlendMode", "Saturation"};
    case M::color: return {"color", "CIColorBlendMode", "Color"};
    case M::luminosity: return {"luminosity", "CILuminosityBlendMode", "Luminosity"};
  }
  // Reached only by a value that matches no enumerator, such as one cast from an integer.
  return {"normal", "", "Normal"};
}

}  // namespace

std::string_view toString(BlendMode m) { return info(m).stored; }

std::optional<BlendMode> blendModeFromString(std::string_view s) {
  // "colorBurn" is found on the fourth try; "ColorBurn" differs in case, so it passes all sixteen
  // and gives none.
  for (auto m : kAllBlendModes)
    if (toString(m) == s) return m;
  return std::nullopt;
}

std::optional<std::string_view> ciFilterName(BlendMode m) {
  const auto f = info(m).filter;
  if (f.empty()) return std::nullopt;
  // The view refers to a string literal, so it stays valid after the local row is gone.
  return f;
}

std::string_view displayName(BlendMode m) { return info(m).shown; }

}  // namespace tremvalo
