#pragma once
// A voice's statistics as a vector for telling speakers apart without an
// embedding model: the mean mel cepstrum (MFCC 1–12) over the voiced
// frames of 16 kHz mono speech, each coefficient weighted by its index so
// that the vocal tract's shape, not the spectrum's overall tilt, decides
// the cosine between two voices. (Spreads were measured and left out: they
// differ more between two sentences of one voice than between voices.)
// Pure, synchronous.
#include <cstddef>
#include <vector>

namespace tremvalo::VoiceStatistics {

inline constexpr int kSampleRate = 16000;
inline constexpr size_t kDimensions = 12;

// Empty when fewer than ten frames are voiced.
std::vector<float> embed(const std::vector<float>& samples);

}  // namespace tremvalo::VoiceStatistics
