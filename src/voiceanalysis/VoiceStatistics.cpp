/*
 * Reduces a recording to one short vector. Each overlapping frame is windowed, transformed,
 * gathered into mel bands and turned into cepstral coefficients; then the frames that are loud
 * enough are averaged. The choice of frames needs a second pass, because its threshold depends on
 * the loudness of the whole recording.
 */
#include "voiceanalysis/VoiceStatistics.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "audio/Fft.h"

namespace tremvalo::VoiceStatistics {
namespace {

constexpr int kFrame = 400;  // 25 ms
constexpr int kHop = 160;    // 10 ms
constexpr int kFft = 512;
constexpr int kBands = 26;
constexpr int kCoefficients = 12;  // c1…c12; c0 is loudness, not voice
constexpr double kLowHz = 60, kHighHz = 7600;
constexpr double kVoicedRangeDB = 30;  // frames this far below the loud ones are pauses or breath
constexpr double kMinFrameDB = -30;     // about a −70 dBFS voice: below it a frame is silence
constexpr size_t kMinFrames = 10;

double mel(double hz) { return 2595 * std::log10(1 + hz / 700); }
double hz(double m) { return 700 * (std::pow(10, m / 2595) - 1); }

// Triangular mel filters over the FFT bins.
const std::vector<std::vector<float>>& filters() {
  static const auto* bank = new std::vector<std::vector<float>>([] {
    std::vector<double> edges(kBands + 2);
    // The edges are evenly spaced in mel. Filter b rises from edge b to b + 1 and falls to b + 2,
    // so neighbours overlap.
    for (int i = 0; i < kBands + 2; ++i) edges[i] = hz(mel(kLowHz) + (mel(kHighHz) - mel(kLowHz)) * i / (kBands + 1));
    std::vector<std::vector<float>> out(kBands, std::vector<float>(kFft / 2 + 1, 0.0f));
    for (int b = 0; b < kBands; ++b)
      for (int k = 0; k <= kFft / 2; ++k) {
        const double f = static_cast<double>(k) * kSampleRate / kFft;
        const double up = (f - edges[b]) / (edges[b + 1] - edges[b]), down = (edges[b + 2] - f) / (edges[b + 2] - edges[b + 1]);
        // Outside the triangle one of the slopes is negative, which the clamp turns into zero.
        out[b][k] = static_cast<float>(std::max(0.0, std::min(up, down)));
      }
    return out;
  }());  // never torn down: an identification may run while the process exits
  return *bank;
}

}  // namespace

std::vector<float> embed(const std::vector<float>& x) {
  // Past this check there is at least one frame, so the percentile below never indexes an empty
  // list.
  if (x.size() < static_cast<size_t>(kFrame)) return {};
  std::vector<float> window(kFrame);
  for (int i = 0; i < kFrame; ++i) window[i] = static_cast<float>(0.54 - 0.46 * std::cos(2 * M_PI * i / (kFrame - 1)));
  std::vector<std::complex<float>> buffer(kFft);
  std::vector<std::vector<double>> cepstra;
  std::vector<double> energies;
  for (size_t s = 0; s + kFrame <= x.size(); s += kHop) {
    // Clears the previous frame's spectrum and leaves zeros in the places after the 400 samples.
    std::fill(buffer.begin(), buffer.end(), 0.0f);
    for (int i = 0; i < kFrame; ++i) {
      const float previous = s + i > 0 ? x[s + i - 1] : 0.0f;
      buffer[static_cast<size_t>(i)] = (x[s + i] - 0.97f * previous) * window[static_cast<size_t>(i)];
    }
    fft(buffer);
    std::vector<double> logBands(kBands);
    double energy = 0;
    for (int b = 0; b < kBands; ++b) {
      double e = 0;
      for (int k = 0; k <= kFft / 2; ++k) e += filters()[b][k] * std::norm(buffer[static_cast<size_t>(k)]);
      energy += e;
      // The small addend keeps the logarithm finite for a silent band.
      logBands[b] = std::log(e + 1e-10);
    }
    std::vector<double> c(kCoefficients);
    for (int n = 1; n <= kCoefficients; ++n) {
      double sum = 0;
      // A change of gain shifts all log bands equally, and these cosines sum to zero over the
      // bands, so loudness largely cancels out.
      for (int b = 0; b < kBands; ++b) sum += logBands[b] * std::cos(M_PI * n * (b + 0.5) / kBands);
      c[n - 1] = sum * std::sqrt(2.0 / kBands);
    }
    cepstra.push_back(std::move(c));
    energies.push_back(10 * std::log10(energy + 1e-10));
  }
  // Voiced: within 30 dB of the loud frames (the 95th percentile).
  std::vector<double> sorted = energies;
  std::sort(sorted.begin(), sorted.end());
  // With 200 frames the index is 0.95 * 199 = 189.05, cut to 189.
  const double loud = sorted[static_cast<size_t>(0.95 * static_cast<double>(sorted.size() - 1))];
  std::vector<double> mean(kCoefficients, 0.0);
  size_t voiced = 0;
  for (size_t f = 0; f < cepstra.size(); ++f) {
    // With loud at 10 dB the limit is -20; with loud at -10 it would be -40, so the fixed floor of
    // -30 decides.
    if (energies[f] < loud - kVoicedRangeDB || energies[f] < kMinFrameDB) continue;
    ++voiced;
    for (int n = 0; n < kCoefficients; ++n) mean[n] += cepstra[f][n];
  }
  // Also rules out a division by zero below.
  if (voiced < kMinFrames) return {};
  std::vector<float> out(kDimensions);
  for (int n = 0; n < kCoefficients; ++n) out[n] = static_cast<float>(mean[n] / static_cast<double>(voiced) * (n + 1));
  return out;
}

}  // namespace tremvalo::VoiceStatistics
