#include "engine/voice/VoiceStatistics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <optional>

#include "engine/audio/Fft.h"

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
constexpr size_t kPitchFrame = 640;      // 40 ms: more than two periods of the lowest pitch, 60 Hz
constexpr size_t kPitchFft = 2048;       // no wrap-around below the longest lag
constexpr double kMinPeriodicity = 0.5;  // a pitched frame repeats at its period by half its energy
constexpr int kLpcOrder = 16;            // two poles a kilohertz up to 8 kHz
constexpr double kMinFormantHz = 200;    // below: the glottal pulse, not the tract
constexpr double kMaxBandwidthHz = 400;  // wider poles shape the slope, not a formant
// Log F3 and F4 as stored: about an adult's, so the stored values stay small.
constexpr double kFormantCentre[2] = {7.90, 8.16};  // ln 2700 Hz, ln 3500 Hz
// Without formants (a whisper, too little speech) the medians sit at the
// centre with this standard error, which takes them out of the comparison.
constexpr double kNoFormantError = 1.0;

// The standardisation, one per dimension: where the statistics of speech
// sit, and how far they spread between sentences of one voice (over the
// twelve espeak-ng voices the threshold was chosen on), so that a unit is
// as much as one voice varies. The pitch's spreads are floored: a
// synthetic voice holds its pitch far steadier than a person.
constexpr double kCentre[kStatistics] = {
    -2.721, -0.9858, 3.304, -2.542, -1.067, -0.4751, -2.425, 0.01286, -0.6245, 0.2183, -0.4494, -0.1066,  // means
    7.866, 4.08, 5.256, 3.556, 3.368, 3.307, 2.706, 2.335, 1.959, 1.666, 1.669, 1.433,  // spreads
    0.4663, 0.235};  // pitch: median, interquartile range
constexpr double kScale[kStatistics] = {
    1.882, 0.6418, 1.107, 0.6038, 0.6279, 0.6129, 0.5117, 0.407, 0.4273, 0.3318, 0.2719, 0.2372,
    1.067, 0.2661, 0.8446, 0.3883, 0.3391, 0.3475, 0.2709, 0.2438, 0.244, 0.2017, 0.2231, 0.1587,
    0.15, 0.1137};

double mel(double hz) { return 2595 * std::log10(1 + hz / 700); }
double hz(double m) { return 700 * (std::pow(10, m / 2595) - 1); }

// Triangular mel filters over the FFT bins.
const std::vector<std::vector<float>>& filters() {
  static const auto* bank = new std::vector<std::vector<float>>([] {
    std::vector<double> edges(kBands + 2);
    for (int i = 0; i < kBands + 2; ++i) edges[i] = hz(mel(kLowHz) + (mel(kHighHz) - mel(kLowHz)) * i / (kBands + 1));
    std::vector<std::vector<float>> out(kBands, std::vector<float>(kFft / 2 + 1, 0.0f));
    for (int b = 0; b < kBands; ++b)
      for (int k = 0; k <= kFft / 2; ++k) {
        const double f = static_cast<double>(k) * kSampleRate / kFft;
        const double up = (f - edges[b]) / (edges[b + 1] - edges[b]), down = (edges[b + 2] - f) / (edges[b + 2] - edges[b + 1]);
        out[b][k] = static_cast<float>(std::max(0.0, std::min(up, down)));
      }
    return out;
  }());  // never torn down: an identification may run while the process exits
  return *bank;
}

// The pitch of the 40 ms from `at`, as octaves above 100 Hz, from the
// normalised autocorrelation's peak between 60 and 400 Hz; none when no
// lag repeats the frame clearly (breath, a fricative).
std::optional<double> pitchOctaves(const std::vector<float>& x, size_t at) {
  if (at + kPitchFrame > x.size()) return std::nullopt;
  std::vector<std::complex<float>> buffer(kPitchFft, 0.0f);
  for (size_t i = 0; i < kPitchFrame; ++i) buffer[i] = x[at + i];
  fft(buffer);
  for (auto& v : buffer) v = std::norm(v);
  fft(buffer);  // the power spectrum is real and even: its transform is the autocorrelation
  const double zero = buffer[0].real();
  if (!(zero > 0)) return std::nullopt;
  int best = 0;
  double bestValue = 0;
  for (int lag = kSampleRate / 400; lag <= kSampleRate / 60; ++lag) {
    // Against the overlap's shrinking length, so longer lags are not favoured less.
    const double r = buffer[static_cast<size_t>(lag)].real() / zero * kPitchFrame / static_cast<double>(kPitchFrame - lag);
    if (r > bestValue) {
      bestValue = r;
      best = lag;
    }
  }
  if (best == 0 || bestValue < kMinPeriodicity) return std::nullopt;
  return std::log2(static_cast<double>(kSampleRate) / best / 100.0);
}

// The linear prediction of a windowed frame (Levinson–Durbin on its
// autocorrelation): a[0] = 1, a[1..order]; none for a silent frame.
std::optional<std::vector<double>> linearPrediction(const std::vector<double>& frame) {
  std::vector<double> r(kLpcOrder + 1, 0.0);
  for (int lag = 0; lag <= kLpcOrder; ++lag)
    for (size_t i = static_cast<size_t>(lag); i < frame.size(); ++i) r[static_cast<size_t>(lag)] += frame[i] * frame[i - static_cast<size_t>(lag)];
  if (!(r[0] > 0)) return std::nullopt;
  r[0] *= 1.0001;  // a little white noise keeps the recursion stable
  std::vector<double> a(kLpcOrder + 1, 0.0), previous;
  a[0] = 1;
  double error = r[0];
  for (int i = 1; i <= kLpcOrder; ++i) {
    double acc = r[static_cast<size_t>(i)];
    for (int j = 1; j < i; ++j) acc += a[static_cast<size_t>(j)] * r[static_cast<size_t>(i - j)];
    const double k = -acc / error;
    previous = a;
    for (int j = 1; j < i; ++j) a[static_cast<size_t>(j)] = previous[static_cast<size_t>(j)] + k * previous[static_cast<size_t>(i - j)];
    a[static_cast<size_t>(i)] = k;
    error *= 1 - k * k;
    if (!(error > 0)) return std::nullopt;
  }
  return a;
}

// The roots of z^n + a[1] z^(n−1) + … + a[n] (Durand–Kerner). A stable
// predictor's roots lie inside the unit circle, where the start points sit.
std::vector<std::complex<double>> roots(const std::vector<double>& a) {
  const size_t n = a.size() - 1;
  std::vector<std::complex<double>> z(n);
  const std::complex<double> seed(0.4, 0.9);
  z[0] = 1;
  for (size_t i = 0; i < n; ++i) z[i] = i ? z[i - 1] * seed : seed;
  const auto value = [&](std::complex<double> x) {
    std::complex<double> v = 1;
    for (size_t i = 1; i <= n; ++i) v = v * x + a[i];
    return v;
  };
  for (int iteration = 0; iteration < 200; ++iteration) {
    double moved = 0;
    for (size_t i = 0; i < n; ++i) {
      std::complex<double> denominator = 1;
      for (size_t j = 0; j < n; ++j)
        if (j != i) denominator *= z[i] - z[j];
      if (std::abs(denominator) == 0) denominator = 1e-12;
      const std::complex<double> step = value(z[i]) / denominator;
      z[i] -= step;
      moved = std::max(moved, std::abs(step));
    }
    if (moved < 1e-9) break;
  }
  return z;
}

// The third and fourth formant of a windowed voiced frame, as natural logs
// of hertz: the sharp resonances of its linear prediction above 200 Hz.
std::optional<std::array<double, 2>> upperFormants(const std::vector<double>& frame) {
  const auto a = linearPrediction(frame);
  if (!a) return std::nullopt;
  std::vector<double> found;
  for (const std::complex<double>& z : roots(*a)) {
    if (!(z.imag() > 0)) continue;
    const double frequency = std::arg(z) * kSampleRate / (2 * M_PI);
    const double bandwidth = -std::log(std::abs(z)) * kSampleRate / M_PI;
    if (frequency > kMinFormantHz && bandwidth < kMaxBandwidthHz) found.push_back(frequency);
  }
  if (found.size() < 4) return std::nullopt;
  std::sort(found.begin(), found.end());
  return std::array<double, 2>{std::log(found[2]), std::log(found[3])};
}

}  // namespace

std::vector<float> embed(const std::vector<float>& x) {
  if (x.size() < static_cast<size_t>(kFrame)) return {};
  std::vector<float> window(kFrame);
  for (int i = 0; i < kFrame; ++i) window[i] = static_cast<float>(0.54 - 0.46 * std::cos(2 * M_PI * i / (kFrame - 1)));
  std::vector<std::complex<float>> buffer(kFft);
  std::vector<std::vector<double>> cepstra;
  std::vector<double> energies;
  for (size_t s = 0; s + kFrame <= x.size(); s += kHop) {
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
      logBands[b] = std::log(e + 1e-10);
    }
    std::vector<double> c(kCoefficients);
    for (int n = 1; n <= kCoefficients; ++n) {
      double sum = 0;
      for (int b = 0; b < kBands; ++b) sum += logBands[b] * std::cos(M_PI * n * (b + 0.5) / kBands);
      c[n - 1] = sum * std::sqrt(2.0 / kBands);
    }
    cepstra.push_back(std::move(c));
    energies.push_back(10 * std::log10(energy + 1e-10));
  }
  // Voiced: within 30 dB of the loud frames (the 95th percentile).
  std::vector<double> sorted = energies;
  std::sort(sorted.begin(), sorted.end());
  const double loud = sorted[static_cast<size_t>(0.95 * static_cast<double>(sorted.size() - 1))];
  std::vector<double> mean(kCoefficients, 0.0), square(kCoefficients, 0.0);
  std::vector<double> pitches;
  std::array<std::vector<double>, 2> formants;
  std::vector<double> frame(kFrame);
  bool pitched = false;
  std::optional<size_t> pitchedFrame;
  size_t voiced = 0;
  for (size_t f = 0; f < cepstra.size(); ++f) {
    if (energies[f] < loud - kVoicedRangeDB || energies[f] < kMinFrameDB) continue;
    ++voiced;
    for (int n = 0; n < kCoefficients; ++n) {
      mean[n] += cepstra[f][n];
      square[n] += cepstra[f][n] * cepstra[f][n];
    }
    // Pitch every other frame (its 40 ms span two hops); formants on every
    // voiced frame whose pitch frame, this one or the one before, is pitched.
    const size_t at = f * kHop;
    if (f % 2 == 0) {
      const auto p = pitchOctaves(x, at);
      pitched = p.has_value();
      if (p) pitches.push_back(*p);
    } else if (!pitchedFrame || *pitchedFrame != f - 1) {
      pitched = false;
    }
    if (f % 2 == 0) pitchedFrame = f;
    if (!pitched) continue;
    for (int i = 0; i < kFrame; ++i) {
      const float previous = at + i > 0 ? x[at + i - 1] : 0.0f;
      frame[static_cast<size_t>(i)] = (x[at + i] - 0.97 * previous) * window[static_cast<size_t>(i)];
    }
    if (const auto upper = upperFormants(frame))
      for (size_t k = 0; k < 2; ++k) formants[k].push_back((*upper)[k]);
  }
  if (voiced < kMinFrames) return {};
  std::vector<double> raw;
  for (int n = 0; n < kCoefficients; ++n) raw.push_back(mean[n] / static_cast<double>(voiced));
  for (int n = 0; n < kCoefficients; ++n)
    raw.push_back(std::sqrt(std::max(0.0, square[n] / static_cast<double>(voiced) - raw[n] * raw[n])));
  // Unpitched speech (a whisper) sits at the voices' mean pitch.
  std::sort(pitches.begin(), pitches.end());
  const auto quantile = [&](double q) { return pitches[static_cast<size_t>(q * static_cast<double>(pitches.size() - 1))]; };
  raw.push_back(pitches.size() >= kMinFrames ? quantile(0.5) : kCentre[24]);
  raw.push_back(pitches.size() >= kMinFrames ? quantile(0.75) - quantile(0.25) : kCentre[25]);
  std::vector<float> out(kDimensions);
  for (size_t d = 0; d < kStatistics; ++d) out[d] = static_cast<float>((raw[d] - kCentre[d]) / kScale[d]);
  // The formants' medians and their standard errors, from the quartiles
  // (1.2533 σ/√n, σ = IQR/1.349): a short or unsteady track weighs less.
  for (size_t k = 0; k < 2; ++k) {
    std::vector<double>& track = formants[k];
    double median = kFormantCentre[k], error = kNoFormantError;
    if (track.size() >= kMinFrames) {
      std::sort(track.begin(), track.end());
      const auto q = [&](double p) { return track[static_cast<size_t>(p * static_cast<double>(track.size() - 1))]; };
      median = q(0.5);
      error = 1.2533 * (q(0.75) - q(0.25)) / 1.349 / std::sqrt(static_cast<double>(track.size()));
    }
    out[kStatistics + k] = static_cast<float>(median - kFormantCentre[k]);
    out[kStatistics + 2 + k] = static_cast<float>(error);
  }
  return out;
}

std::vector<float> mean(const std::vector<std::vector<float>>& pieces) {
  if (pieces.empty()) return {};
  std::vector<double> sum(kDimensions, 0.0);
  for (const auto& p : pieces) {
    if (p.size() != kDimensions) return {};
    for (size_t d = 0; d < kDimensions; ++d)
      sum[d] += d < kStatistics + 2 ? static_cast<double>(p[d]) : static_cast<double>(p[d]) * p[d];
  }
  const double n = static_cast<double>(pieces.size());
  std::vector<float> out(kDimensions);
  for (size_t d = 0; d < kDimensions; ++d)
    out[d] = static_cast<float>(d < kStatistics + 2 ? sum[d] / n : std::sqrt(sum[d]) / n);
  return out;
}

double similarity(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != kDimensions || b.size() != kDimensions) return 0;
  double statistics = 0;
  for (size_t d = 0; d < kStatistics; ++d)
    statistics += (static_cast<double>(a[d]) - b[d]) * (static_cast<double>(a[d]) - b[d]);
  double formants = 0;
  for (size_t k = 0; k < 2; ++k) {
    const double ea = a[kStatistics + 2 + k], eb = b[kStatistics + 2 + k];
    const double spread = kFormantDrift * kFormantDrift + kFormantErrors * kFormantErrors * (ea * ea + eb * eb);
    const double d = static_cast<double>(a[kStatistics + k]) - b[kStatistics + k];
    formants += d * d / spread;
  }
  return std::exp(-0.5 * (statistics / static_cast<double>(kStatistics) + formants / 2));
}

}  // namespace tremvalo::VoiceStatistics
