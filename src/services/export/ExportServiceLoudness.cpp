// The loudness of the file the user gets: the master corrected for what
// the encoder does to it, and the text for a target the file misses.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "core/platform/base/CNumbers.h"
#include "engine/audio/OutputLoudness.h"
#include "services/export/ExportService.h"
#include "services/export/ExportServiceSupport.h"

namespace tremvalo {
namespace {

// "−17,8": one decimal, a decimal comma and a real minus sign.
std::string uaDecimal(double value, int decimals) {
  char buf[64];
  cSnprintf(buf, sizeof buf, "%.*f", decimals, std::abs(value));
  std::string text = buf;
  if (const auto dot = text.find('.'); dot != std::string::npos) text[dot] = ',';
  if (value < 0 && text.find_first_not_of("0,") != std::string::npos) text = "\u2212" + text;
  return text;
}

std::string uaTarget(double target) {
  return uaDecimal(target, std::abs(target - std::round(target)) < 0.05 ? 0 : 1);
}

}  // namespace

std::optional<std::string> ExportService::loudnessShortfall(double target, double reachedLUFS, double masterPeakDB,
                                                            double ceilingDB, double quieterForCoderDB) {
  if (!std::isfinite(reachedLUFS) || std::abs(reachedLUFS - target) <= kLoudnessToleranceLU) return std::nullopt;
  std::string text = "Гучність " + uaDecimal(reachedLUFS, 1) + " LUFS замість " + uaTarget(target) + ": ";
  const int range = int(LoudnessNormalizer::kMaxMasterGainDB);
  if (reachedLUFS > target)
    text += "мікс загучний, ослаблення не більше \u2212" + std::to_string(range) + " дБ";
  else if (quieterForCoderDB > 0)
    // The coder rebuilt the waveform with peaks over the ceiling however
    // hard the master was limited; the master was made quieter for it.
    text += "після стиснення піки перевищували " + uaDecimal(OutputLoudness::kCeilingDBTP, 1) +
            " dBTP, тож звук стишено на " + uaDecimal(quieterForCoderDB, 1) + " дБ";
  else if (masterPeakDB < ceilingDB - 1)
    // The limiter never bit: the gain ran out first.
    text += "мікс затихий, підсилення не більше +" + std::to_string(range) + " дБ";
  else
    text += "бракує запасу до обмежувача";
  return text;
}

namespace export_support {

double masterCeilingDB(bool lossy) {
  return OutputLoudness::kHeldCeilingDBTP - (lossy ? OutputLoudness::kLossyHeadroomDB : 0.0);
}

std::optional<std::string> shortfallOf(double target, const SettledLoudness& settled) {
  if (!settled.encoded || !settled.masterMeasured) return std::nullopt;
  return ExportService::loudnessShortfall(target, settled.encoded->lufs, settled.masterMeasured->ceilingPeakDB(),
                                          settled.ceilingDB, settled.quieterForCoderDB);
}

Expected<SettledLoudness, ErrorInfo> settleEncodedLoudness(
    const std::optional<MasterSource>& given, const std::string& master,
    std::optional<LoudnessNormalizer::LoudnessMeasurement> masterMeasured, double masterCeilingDB,
    const std::string& corrected, double target, const EncodeMaster& encode, const std::string& encoded) {
  SettledLoudness settled{master, masterMeasured, std::nullopt, masterCeilingDB};
  const auto measure = [&]() -> Expected<void, ErrorInfo> {
    auto m = LoudnessNormalizer::measureFile(encoded);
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
  if (auto m = measure(); !m) return unexpected(m.error());
  if (!settled.masterMeasured) return settled;
  const MasterSource source = given.value_or(MasterSource{master, settled.masterMeasured->lufs});
  double aim = target;
  LoudnessNormalizer::LocalGains dips;
  for (int pass = 1;; ++pass) {
    if (!settled.encoded || !settled.masterMeasured) return settled;
    const double over = settled.encoded->ceilingPeakDB() - OutputLoudness::kHeldCeilingDBTP;
    const double miss = target - settled.encoded->lufs;
    // A master that missed its own aim met the limiter or the gain range:
    // the encoder's share would only push into the same wall.
    const bool masterMet = std::abs(aim - settled.masterMeasured->lufs) <= 2 * LoudnessNormalizer::kMasterSettleLU;
    const bool reaim = std::abs(miss) > kEncodeSettleLU && masterMet;
    const bool overshot = over > kPeakToleranceDB;
    Log::exportLog().notice("loudness encode " + std::to_string(pass) + " master=" +
                            oneDecimal(settled.masterMeasured->lufs) + " aim=" + oneDecimal(aim) + " encoded=" +
                            oneDecimal(settled.encoded->lufs) + " LUFS peak=" +
                            oneDecimal(settled.encoded->ceilingPeakDB()) + " ceiling=" + oneDecimal(settled.ceilingDB));
    if ((!overshot && !reaim) || pass == kMaxEncodePasses) {
      if (overshot)
        Log::exportLog().warning("encoded true peak " + oneDecimal(settled.encoded->ceilingPeakDB()) +
                                 " dBTP stays over the ceiling after " + std::to_string(pass) + " encodes");
      return settled;
    }
    if (overshot && pass == kMaxEncodePasses - 1) {
      // The limiter harder still may only feed the coder more to
      // overshoot: the master is made quieter instead, which scales what
      // the coder makes of it, and the shortfall says what that cost.
      const std::string quieter = corrected + ".quieter";
      const double down = over + kOvershootStepDB;
      auto written = LoudnessNormalizer::writeGainedLimited(settled.master, quieter, -down, settled.ceilingDB);
      std::error_code ec;
      if (written) std::filesystem::rename(quieter, corrected, ec);
      if (!written || ec) {
        removeQuietly(quieter);
        return written ? unexpected(message("tremvalo.ExportService", 0, "Cannot replace " + corrected))
                       : unexpected(errorInfo(written.error()));
      }
      auto own = LoudnessNormalizer::measureFile(corrected);
      if (!own) return unexpected(errorInfo(own.error()));
      settled.masterMeasured = *own;
      settled.ceilingDB -= down;
      settled.quieterForCoderDB += down;
    } else {
      if (overshot) {
        // Down only where the coder crested, the limiter's ceiling kept
        // everywhere else; aimed off by what the coder moved the loudness.
        const int rate = LoudnessNormalizer::sampleRateOf(source.path);
        const double held = OutputLoudness::kHeldCeilingDBTP, guard = held - kCrestGuardDB;
        auto crests = LoudnessNormalizer::crestsOfFile(encoded, rate, guard);
        if (!crests) return unexpected(errorInfo(crests.error()));
        // A sustained crest is no transient the coder rebuilds differently
        // at every encode: it goes down to the ceiling only.
        std::vector<LoudnessNormalizer::Crest> brief, sustained;
        for (const LoudnessNormalizer::Crest& c : *crests)
          (double(c.last - c.first) > kSustainedCrestSeconds * rate ? sustained : brief).push_back(c);
        LoudnessNormalizer::dipUnder(dips, brief, guard, kOvershootStepDB, rate);
        LoudnessNormalizer::dipUnder(dips, sustained, held, kOvershootStepDB, rate);
        // Dips that meet multiply: the deepest is read where their holds overlap.
        float deepest = 1;
        for (const LoudnessNormalizer::Dip& d : dips) {
          float there = 1;
          for (const LoudnessNormalizer::Dip& e : dips)
            if (e.first <= d.last && d.first <= e.last) there *= e.gain;
          deepest = std::min(deepest, there);
        }
        settled.quieterForCoderDB = std::max(settled.quieterForCoderDB, -TruePeak::decibels(deepest));
        Log::exportLog().notice("loudness encode " + std::to_string(pass) + " crested in " +
                                std::to_string(crests->size()) + " places; " + std::to_string(dips.size()) +
                                " dips");
      }
      if (reaim) aim += miss;
      auto again = LoudnessNormalizer::writeMastered(source.path, corrected, source.lufs, aim, settled.ceilingDB,
                                                     source.maxGainDB, &dips);
      if (!again) return unexpected(errorInfo(again.error()));
      if (!again->measured) return settled;
      settled.masterMeasured = again->measured;
    }
    settled.master = corrected;
    if (auto e = encode(corrected); !e) return unexpected(e.error());
    if (auto m = measure(); !m) return unexpected(m.error());
  }
}

}  // namespace export_support
}  // namespace tremvalo
