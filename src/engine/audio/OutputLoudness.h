#pragma once
// The output-loudness arithmetic the preview and export share: the flat
// gain for a measured raw mix and the key that ties a preview master to
// the mix state and target it was made for. Pure; any thread.
#include <optional>
#include <string>

#include "engine/audio/LoudnessNormalizer.h"
#include "engine/audio/VoiceChainWalker.h"

namespace tremvalo::OutputLoudness {

// The ceiling the agent's tool text names: mastered files, encoded ones
// included, stay at or below this true peak as a BS.1770-4 meter reads it.
inline constexpr double kCeilingDBTP = -1.5;
// Meters' interpolators differ: libebur128's reads some tones near 16 kHz
// up to 0.11 dB over the waveform. The limiter, and the check of an
// encoded file, hold this much under the ceiling so that every meter
// still reads it.
inline constexpr double kMeterMarginDB = 0.15;
inline constexpr double kHeldCeilingDBTP = kCeilingDBTP - kMeterMarginDB;
// A lossy coder rebuilds the waveform with overshoots of its own: a
// master bound for AAC, MP3 or Vorbis is limited this much lower from the
// start, and lower again by what its encoded file still overshoots.
inline constexpr double kLossyHeadroomDB = 0.5;

// 1.0 while normalisation is off or nothing is measured; else
// 10^(g/20) with g = min(target − lufs, −1.5 − peak) kept within ±24 dB.
float outputGainLinear(bool normalizationEnabled, double targetLUFS,
                       const std::optional<LoudnessNormalizer::LoudnessMeasurement>& measurement);
// The audio-state key, "|t" and the target as its shortest decimal text
// ("-14.0", "-16.5").
std::string masterKey(const std::string& audioStateKey, double targetLUFS);

// Whether the baked file of an active chain exists (the preview plays it
// in place of the dry voice).
using BakedChainExists = std::function<bool(const VoiceChainWalker::ActiveChain& chain)>;

// A key over everything that shapes the timeline's mix: per timeline (and
// each nested timeline reached, once, down to depth 8) its id and fps, per
// track its mute, per video or audio clip its media, position, trims,
// volume, voice chain, denoise amount, fades, speed and volume keyframes;
// then every active chain with its suffix and whether its bake exists.
// Equal inputs give equal keys within one run (signed decimal text).
std::string audioStateKey(const Timeline& timeline, const VoiceChainWalker::TimelineResolver& resolveTimeline,
                          const BakedChainExists& baked);

}  // namespace tremvalo::OutputLoudness
