#pragma once
// How a visual clip's picture combines with the layers beneath it. Each mode
// is the W3C compositing blend mode of the same name.
#include <array>
#include <optional>
#include <string_view>

namespace tremvalo {

enum class BlendMode {
  normal,
  darken,
  multiply,
  colorBurn,
  lighten,
  screen,
  colorDodge,
  overlay,
  softLight,
  hardLight,
  difference,
  exclusion,
  hue,
  saturation,
  color,
  luminosity,
};

// Menu and tool order.
inline constexpr std::array<BlendMode, 16> kAllBlendModes = {
    BlendMode::normal,     BlendMode::darken,    BlendMode::multiply,  BlendMode::colorBurn,
    BlendMode::lighten,    BlendMode::screen,    BlendMode::colorDodge, BlendMode::overlay,
    BlendMode::softLight,  BlendMode::hardLight, BlendMode::difference, BlendMode::exclusion,
    BlendMode::hue,        BlendMode::saturation, BlendMode::color,    BlendMode::luminosity};

// The stored string ("colorBurn").
std::string_view toString(BlendMode m);
// Exact, case-sensitive stored strings only.
std::optional<BlendMode> blendModeFromString(std::string_view s);
// The name of the blend filter ("CIColorBurnBlendMode"); none for normal,
// which composites the ordinary way.
std::optional<std::string_view> ciFilterName(BlendMode m);
// The English menu name ("Color Burn").
std::string_view displayName(BlendMode m);

}  // namespace tremvalo
