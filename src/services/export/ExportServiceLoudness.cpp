// The loudness of the file the user gets: the master corrected for what
// the encoder does to it, and the text for a target the file misses.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/audio/OutputLoudness.h"
#include "services/export/ExportService.h"
#include "services/export/ExportServiceSupport.h"

namespace tremvalo {
namespace {

// "−17,8": one decimal, a decimal comma and a real minus sign.
std::string uaDecimal(double value, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, std::abs(value));
  std::string text = buf;
  if (const auto dot = text.find('.'); dot != std::string::npos) text[dot] = ',';
  if (value < 0 && text.find_first_not_of("0,") != std::string::npos) text = "\u2212" + text;
  return text;
}

std::string uaTarget(double target) {
  return uaDecimal(target, std::abs(target - std::round(target)) < 0.05 ? 0 : 1);
}

}  // namespace

std::optional<std::string> ExportService::loudnessShortfall(double target, double reachedLUFS,
                                                            double masterPeakDBFS) {
  if (!std::isfinite(reachedLUFS) || std::abs(reachedLUFS - target) <= kLoudnessToleranceLU) return std::nullopt;
  std::string text = "Гучність " + uaDecimal(reachedLUFS, 1) + " LUFS замість " + uaTarget(target) + ": ";
  const int range = int(LoudnessNormalizer::kMaxMasterGainDB);
  if (reachedLUFS > target)
    text += "мікс загучний, ослаблення не більше \u2212" + std::to_string(range) + " дБ";
  else if (masterPeakDBFS < OutputLoudness::kCeilingDBFS - 1)
    // The limiter never bit: the gain ran out first.
    text += "мікс затихий, підсилення не більше +" + std::to_string(range) + " дБ";
  else
    text += "бракує запасу до обмежувача";
  return text;
}

namespace export_support {

Expected<SettledLoudness, ErrorInfo> settleEncodedLoudness(
    const std::string& master, std::optional<LoudnessNormalizer::LoudnessMeasurement> masterMeasured,
    std::optional<double> masterGainDB, const std::string& corrected, double target, const EncodeMaster& encode,
    const std::string& encoded) {
  SettledLoudness settled{master, masterMeasured, std::nullopt};
  const auto measure = [&](const std::string& file) -> Expected<void, ErrorInfo> {
    auto m = LoudnessNormalizer::measureFile(file);
    if (!m) return unexpected(errorInfo(m.error()));
    settled.encoded = *m;
    return Ok{};
  };
  if (!settled.masterMeasured) {
    auto own = LoudnessNormalizer::measureFile(master);
    if (!own) return unexpected(errorInfo(own.error()));
    settled.masterMeasured = *own;
  }
  if (auto e = encode(master); !e) return unexpected(e.error());
  if (auto m = measure(encoded); !m) return unexpected(m.error());
  if (!settled.encoded || !settled.masterMeasured) return settled;
  const double miss = target - settled.encoded->lufs;
  if (std::abs(miss) <= kEncodeSettleLU) return settled;
  // A master that itself missed met the limiter or the gain range: the
  // encoder's share would only push into the same wall.
  const double masterLUFS = settled.masterMeasured->lufs;
  if (std::abs(target - masterLUFS) > 2 * LoudnessNormalizer::kMasterSettleLU) return settled;
  // Aim the master off by what the encoder moved it, and encode again.
  double room = kEncodeCorrectionDB;
  if (masterGainDB) room = std::min(room, LoudnessNormalizer::kMaxMasterGainDB - std::abs(*masterGainDB));
  if (room < 0.05) return settled;
  auto again = LoudnessNormalizer::writeMastered(master, corrected, masterLUFS, masterLUFS + miss,
                                                 OutputLoudness::kCeilingDBFS, room);
  if (!again) return unexpected(errorInfo(again.error()));
  if (!again->measured) return settled;
  if (auto e = encode(corrected); !e) return unexpected(e.error());
  settled.master = corrected;
  settled.masterMeasured = again->measured;
  if (auto m = measure(encoded); !m) return unexpected(m.error());
  return settled;
}

}  // namespace export_support
}  // namespace tremvalo
