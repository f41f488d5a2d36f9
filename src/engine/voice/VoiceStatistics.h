#pragma once
// A voice's statistics as a vector for telling speakers apart without an
// embedding model, from the voiced frames of 16 kHz mono speech: the mean
// and the spread of the mel cepstrum (MFCC 1–12), which follow the vocal
// tract's shape and how it moves, and the median and spread of the pitch
// (F0, in octaves). Each is standardised by its spread across voices, so
// two voices are compared by a standardised distance, not by a cosine
// that the largest coefficients decide. Beside them, the medians of the
// third and fourth formant (from a linear prediction of the pitched
// frames) with their standard errors: they follow the length of the vocal
// tract more than what is said, and tell apart voices whose cepstra and
// pitch are alike (espeak-ng's male variants, a few per cent apart).
// Pure, synchronous.
#include <cstddef>
#include <vector>

namespace tremvalo::VoiceStatistics {

inline constexpr int kSampleRate = 16000;
// The shape of this kind of statistics (earlier kinds had 12 and 26):
// 26 standardised statistics, then ln F3 and ln F4 (less an adult's
// 2,700 and 3,500 Hz), then the standard errors of those two medians.
inline constexpr size_t kStatistics = 26;
inline constexpr size_t kDimensions = kStatistics + 4;
// How far one voice's formant medians drift between recordings beyond
// their measured error (0.5 %; a synthetic voice holds them to 0.65 %
// between texts), and how many standard errors a difference is read in
// (the errors count every 10 ms frame, whose 25 ms windows overlap, so
// they are read wide).
inline constexpr double kFormantDrift = 0.005;
inline constexpr double kFormantErrors = 3.0;

// Empty when fewer than ten frames are voiced.
std::vector<float> embed(const std::vector<float>& samples);

// The statistics of several pieces of one voice as one: their mean, with
// the formants' standard errors those of the mean. Empty when the shapes
// differ or there are none.
std::vector<float> mean(const std::vector<std::vector<float>>& pieces);

// How alike two statistics are, from 1 (the same) towards 0:
// exp(−(s² + f²)/2), s the root-mean-square standardised difference of the
// 26 statistics, f that of the two formants, each in its drift and the two
// medians' errors; 0 when the shapes differ.
double similarity(const std::vector<float>& a, const std::vector<float>& b);
// One voice at or above. Over twelve espeak-ng voices, eight sentences
// each, the equal error rate is 4.9 % (without the formants 8 %); at 0.08
// 3.9 % of one voice's pairs fall below and 5.7 % of two voices' pairs
// reach it (without: 1 % and 13 % at 0.10), and the closer calls are
// reported as too close. Of eight close voices, two files of 18 s each,
// two of the 28 pairs of voices are merged (without: 9 to 13).
inline constexpr double kSameVoice = 0.08;
// Between these, pairs of one voice and pairs of two both occur: too
// close to tell apart for sure.
inline constexpr double kTooCloseFrom = 0.05, kTooCloseTo = 0.25;

}  // namespace tremvalo::VoiceStatistics
