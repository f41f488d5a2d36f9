#pragma once
// The output-loudness arithmetic the preview and export share: the flat
// gain for a measured raw mix, the gain a master is written with, and the
// key that ties a preview master to the mix state and target it was made
// for. Pure; any thread.
#include <optional>
#include <string>

#include "audio/LoudnessNormalizer.h"

namespace tremvalo::OutputLoudness {

// Mastered files stay at or below this sample peak.
inline constexpr double kCeilingDBFS = -1.5;

// 1.0 while normalisation is off or nothing is measured; else
// 10^(g/20) with g = min(target − lufs, −1.5 − peak) kept within ±24 dB.
float outputGainLinear(bool normalizationEnabled, double targetLUFS,
                       const std::optional<LoudnessNormalizer::LoudnessMeasurement>& measurement);
// target − lufs, kept within ±24 dB: the gain writeGainedLimited applies
// before its limiter.
double masterGainDB(double targetLUFS, double measuredLUFS);
// The audio-state key, "|t" and the target as its shortest decimal text
// ("-14.0", "-16.5").
std::string masterKey(const std::string& audioStateKey, double targetLUFS);

}  // namespace tremvalo::OutputLoudness
