/*
 * Turns the canvas presets into labels and pixel sizes, and formats durations, aspect ratios and
 * file sizes as text. The functions keep no state and can be called in any order; resolution()
 * builds on shortSide(), and formatAspectRatio() on gcd(). Input that cannot be used gets a
 * fallback value or an empty optional.
 */
#include "engine/project/ProjectSettingsPresets.h"

#include <QFileInfo>
#include <QLocale>
#include <cmath>
#include <limits>

#include "core/utilities/Timecode.h"
#include "engine/project/ProjectStorage.h"

namespace tremvalo {

QString label(AspectPreset preset) {
  switch (preset) {
    case AspectPreset::sixteenNine: return QStringLiteral("16:9");
    case AspectPreset::nineByFourteen: return QStringLiteral("9:14");
    case AspectPreset::nineSixteen: return QStringLiteral("9:16");
    case AspectPreset::oneOne: return QStringLiteral("1:1");
    case AspectPreset::fourThree: return QStringLiteral("4:3");
    case AspectPreset::twoPointFourOne: return QStringLiteral("2.4:1");
  }
  return {};
}

std::pair<int64_t, int64_t> canvasSize(AspectPreset preset) {
  switch (preset) {
    case AspectPreset::sixteenNine: return {1920, 1080};
    case AspectPreset::nineByFourteen: return {1080, 1680};
    case AspectPreset::nineSixteen: return {1080, 1920};
    case AspectPreset::oneOne: return {1080, 1080};
    case AspectPreset::fourThree: return {1440, 1080};
    case AspectPreset::twoPointFourOne: return {2560, 1080};
  }
  return {1920, 1080};
}

QString label(QualityPreset preset) {
  switch (preset) {
    case QualityPreset::hd720: return QStringLiteral("720p");
    case QualityPreset::fullHD: return QStringLiteral("1080p");
    case QualityPreset::twoK: return QStringLiteral("2K");
    case QualityPreset::fourK: return QStringLiteral("4K");
  }
  return {};
}

int64_t shortSide(QualityPreset preset) {
  switch (preset) {
    case QualityPreset::hd720: return 720;
    case QualityPreset::fullHD: return 1080;
    case QualityPreset::twoK: return 1440;
    case QualityPreset::fourK: return 2160;
  }
  return 1080;
}

std::pair<int64_t, int64_t> resolution(QualityPreset preset, int64_t currentWidth, int64_t currentHeight) {
  const int64_t s = shortSide(preset);
  // Without two positive sides there is no aspect to keep, so the result is a square (2160 × 2160
  // for fourK), and no zero reaches the divisions below.
  if (currentWidth <= 0 || currentHeight <= 0) return {s, s};
  // The shorter side becomes s and the other is scaled: 1920 × 1080 at hd720 gives 1920 * 720 /
  // 1080 = 1280 wide. Multiplying first matters, since a rounded 720 / 1080 could fall just short
  // and truncate a pixel away.
  if (currentHeight < currentWidth)
    return {int64_t(std::trunc(double(currentWidth) * double(s) / double(currentHeight))), s};
  return {s, int64_t(std::trunc(double(currentHeight) * double(s) / double(currentWidth)))};
}

QString formatDuration(double seconds) {
  // Finite values beyond the 32-bit range get the dash as well, which keeps the cast to long below
  // in range.
  if (!std::isfinite(seconds) || std::abs(seconds) > double(std::numeric_limits<int32_t>::max()))
    return QStringLiteral("\u2014");
  const long total = static_cast<long>(wholeSeconds(seconds).value_or(0));
  if (total < 3600) return QString::asprintf("%ld:%02ld", total / 60, total % 60);
  return QString::asprintf("%ld:%02ld:%02ld", total / 3600, (total / 60) % 60, total % 60);
}

QString formatAspectRatio(int64_t width, int64_t height) {
  const int64_t d = gcd(width, height);
  // Only 0 × 0 has the divisor 0, so this guards the divisions; 1920 × 0 has the divisor 1920 and
  // prints "1:0".
  if (d == 0) return QStringLiteral("0:0");
  return QString::number(width / d) + QLatin1Char(':') + QString::number(height / d);
}

std::optional<QString> fileSize(const QUrl& url) {
  if (!url.isLocalFile()) return std::nullopt;
  const QFileInfo info(url.toLocalFile());
  if (!info.exists() || !info.isFile()) return std::nullopt;
  return QLocale().formattedDataSize(info.size(), 2, QLocale::DataSizeSIFormat);
}

}  // namespace tremvalo
