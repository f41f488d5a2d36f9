/*
 * Turns loudness measurements into clamped gains and builds master keys, keeping no state.
 */
#include "audio/OutputLoudness.h"

#include <algorithm>
#include <cmath>

#include "platform/base/DoubleText.h"

namespace tremvalo::OutputLoudness {

float outputGainLinear(bool enabled, double target,
                       const std::optional<LoudnessNormalizer::LoudnessMeasurement>& m) {
  if (!enabled || !m) return 1.0f;
  // The smaller gain wins, so peaks stay under the ceiling: target -14, loudness -20 and peak -3
  // give min(6, 1.5) = 1.5 dB, about 1.19 linear.
  const double g = std::clamp(std::min(target - m->lufs, kCeilingDBFS - m->peakDBFS), -24.0, 24.0);
  return static_cast<float>(std::pow(10.0, g / 20.0));
}

double masterGainDB(double target, double measured) { return std::clamp(target - measured, -24.0, 24.0); }

std::string masterKey(const std::string& audioStateKey, double target) {
  return audioStateKey + "|t" + describeDouble(target);
}

}  // namespace tremvalo::OutputLoudness
