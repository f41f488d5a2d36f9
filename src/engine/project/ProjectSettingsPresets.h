#pragma once
// The canvas presets of the project settings pane and the inspector's
// formatting helpers. Plain values and functions.
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include <QString>
#include <QUrl>

namespace tremvalo {

// Fixed canvas sizes, all with a short side of 1080 ("2.4:1" is 64:27).
enum class AspectPreset { sixteenNine, nineByFourteen, nineSixteen, oneOne, fourThree, twoPointFourOne };
inline constexpr std::array<AspectPreset, 6> kAllAspectPresets = {
    AspectPreset::sixteenNine, AspectPreset::nineByFourteen, AspectPreset::nineSixteen,
    AspectPreset::oneOne,      AspectPreset::fourThree,      AspectPreset::twoPointFourOne};
QString label(AspectPreset preset);
std::pair<int64_t, int64_t> canvasSize(AspectPreset preset);

// A short side the canvas takes, keeping its aspect.
enum class QualityPreset { hd720, fullHD, twoK, fourK };
inline constexpr std::array<QualityPreset, 4> kAllQualityPresets = {QualityPreset::hd720, QualityPreset::fullHD,
                                                                    QualityPreset::twoK, QualityPreset::fourK};
QString label(QualityPreset preset);
int64_t shortSide(QualityPreset preset);
// The canvas at the preset's short side with the current aspect, each
// side truncated toward zero (1279 × 720 at 1080p gives 1918 × 1080); a
// square counts as portrait. Both current sides above 0.
std::pair<int64_t, int64_t> resolution(QualityPreset preset, int64_t currentWidth, int64_t currentHeight);

inline constexpr std::array<int64_t, 5> kFrameRates = {24, 25, 30, 50, 60};

// Seconds in whole ones (wholeSeconds, as every length shown so): "1:35" below an
// hour, "25:01:01" from an hour on; "—" for a value that is not finite.
QString formatDuration(double seconds);
// Both sides over their greatest common divisor: "16:9", "683:384";
// "0:0" for no size at all.
QString formatAspectRatio(int64_t width, int64_t height);
// The size of the file at the location in decimal units ("1.5 MB"), none
// when it cannot be read.
std::optional<QString> fileSize(const QUrl& url);

}  // namespace tremvalo
