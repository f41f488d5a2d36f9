#pragma once
// A voice's statistics as a vector for telling speakers apart without an
// embedding model, from the voiced frames of 16 kHz mono speech: the mean
// and the spread of the mel cepstrum (MFCC 1–12), which follow the vocal
// tract's shape and how it moves, and the median and spread of the pitch
// (F0, in octaves). Each is standardised by its spread across voices, so
// two voices are compared by a standardised distance, not by a cosine
// that the largest coefficients decide.
// Pure, synchronous.
#include <cstddef>
#include <vector>

namespace tremvalo::VoiceStatistics {

inline constexpr int kSampleRate = 16000;
// The shape of this kind of statistics (an earlier kind had 12).
inline constexpr size_t kDimensions = 26;

// Empty when fewer than ten frames are voiced.
std::vector<float> embed(const std::vector<float>& samples);

// How alike two statistics are, from 1 (the same) towards 0: exp(−d²/2)
// of their root-mean-square standardised difference d; 0 when the shapes
// differ.
double similarity(const std::vector<float>& a, const std::vector<float>& b);
// One voice at or above. Over twelve espeak-ng voices, eight sentences
// each, the equal error rate (8 %) falls at 0.17, where one voice in ten
// would split into two speakers; at 0.10 about 1 % of one voice's pairs
// fall below and 13 % of two voices' pairs reach it, and the closer calls
// are reported as too close.
inline constexpr double kSameVoice = 0.10;
// Between these, pairs of one voice and pairs of two both occur (below,
// no pair of one voice fell; above, 5 % of two voices' pairs): too close
// to tell apart for sure.
inline constexpr double kTooCloseFrom = 0.06, kTooCloseTo = 0.25;

}  // namespace tremvalo::VoiceStatistics
