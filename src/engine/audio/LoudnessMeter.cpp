// The streaming loudness meter and its readings.
#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/audio/LoudnessNormalizer.h"

namespace tremvalo::LoudnessNormalizer {
namespace {

double blockLoudness(double z) {
  return z > 0 ? 10.0 * std::log10(z) - 0.691 : -std::numeric_limits<double>::infinity();
}

// The two K-weighting stages in transposed direct form II, with the
// BS.1770 coefficients for 48 kHz.
inline double kWeight(ChannelKState& s, double x) {
  const double y = 1.53512485958697 * x + s.p1;
  s.p1 = s.p2 + (-2.69169618940638 * x + 1.69065929318241 * y);
  s.p2 = 1.19839281085285 * x - 0.73248077421585 * y;
  const double z = y + s.r1;
  s.r1 = s.r2 + (1.99004745483398 * z - 2.0 * y);
  s.r2 = y - 0.99007225036621 * z;
  return z;
}

}  // namespace

StreamingMeter::StreamingMeter(double sampleRate, bool readsTruePeak)
    : subSamples(std::max<int64_t>(1, static_cast<int64_t>(sampleRate * 0.1))) {
  ring.reserve(5);
  if (readsTruePeak) truePeakDetector.emplace(2);
}

void StreamingMeter::feed(const float* x, int64_t frames) {
  // Locals keep the filter state in registers across the loop.
  ChannelKState L = l, R = r;
  double sl = sumL, sr = sumR;
  int64_t f = filled;
  float pk = peak;
  for (int64_t i = 0; i < frames; ++i) {
    const float a = x[2 * i], b = x[2 * i + 1];
    pk = std::max(pk, std::max(std::fabs(a), std::fabs(b)));
    const double wl = kWeight(L, a);
    const double wr = kWeight(R, b);
    sl += wl * wl;
    sr += wr * wr;
    if (++f == subSamples) {
      ring.emplace_back(sl, sr);
      if (ring.size() == 5) ring.erase(ring.begin());
      if (ring.size() == 4) {
        double tl = 0, tr = 0;
        for (const auto& [ls, rs] : ring) {
          tl += ls;
          tr += rs;
        }
        const double n = 4.0 * static_cast<double>(subSamples);
        blockZ.push_back(tl / n + tr / n);
      }
      sl = sr = 0;
      f = 0;
    }
  }
  l = L;
  r = R;
  sumL = sl;
  sumR = sr;
  filled = f;
  peak = pk;
  if (truePeakDetector) {
    truePeaks.clear();
    truePeakDetector->feed(x, frames, truePeaks);
    for (float p : truePeaks) truePeak = std::max(truePeak, p);
  }
}

double integratedFromBlockZ(const std::vector<double>& blockZ) {
  double sum = 0;
  int64_t count = 0;
  for (double z : blockZ)
    if (z > 0 && blockLoudness(z) > -70) {
      sum += z;
      ++count;
    }
  if (count == 0) return -std::numeric_limits<double>::infinity();
  const double relative = blockLoudness(sum / static_cast<double>(count)) - 10;
  double gated = 0;
  int64_t kept = 0;
  for (double z : blockZ) {
    if (!(z > 0)) continue;
    const double lk = blockLoudness(z);
    if (lk > -70 && lk > relative) {
      gated += z;
      ++kept;
    }
  }
  if (kept == 0) return -std::numeric_limits<double>::infinity();
  return 10.0 * std::log10(gated / static_cast<double>(kept)) - 0.691;
}

std::optional<double> StreamingMeter::loudnessRangeLU() const {
  if (blockZ.size() < 8) return std::nullopt;
  const double integrated = integratedFromBlockZ(blockZ);
  if (!std::isfinite(integrated)) return std::nullopt;
  std::vector<double> kept;
  for (double z : blockZ) {
    const double lk = blockLoudness(z);
    if (lk > -70 && lk > integrated - 20) kept.push_back(lk);
  }
  if (kept.size() < 8) return std::nullopt;
  std::sort(kept.begin(), kept.end());
  const size_t n = kept.size();
  const auto low = kept[static_cast<size_t>(static_cast<double>(n - 1) * 0.1)];
  const auto high = kept[static_cast<size_t>(static_cast<double>(n - 1) * 0.95)];
  return high - low;
}

std::optional<double> StreamingMeter::noiseFloorDB() const {
  if (blockZ.size() < 8) return std::nullopt;
  std::vector<double> values;
  values.reserve(blockZ.size());
  for (double z : blockZ) values.push_back(std::max(blockLoudness(z), -90.0));
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(static_cast<double>(values.size() - 1) * 0.1)];
}

std::optional<LoudnessMeasurement> measurementOf(const StreamingMeter& meter) {
  const double lufs = integratedFromBlockZ(meter.blockZ);
  if (!std::isfinite(lufs) || !(lufs > -70)) return std::nullopt;
  LoudnessMeasurement m{lufs, TruePeak::decibels(meter.peak), std::nullopt};
  if (meter.truePeakDetector) {
    // The frames the detector still holds, read on a copy.
    TruePeak::Detector tail = *meter.truePeakDetector;
    std::vector<float> last;
    tail.finish(last);
    float p = meter.truePeak;
    for (float v : last) p = std::max(p, v);
    m.truePeakDBTP = TruePeak::decibels(p);
  }
  return m;
}

}  // namespace tremvalo::LoudnessNormalizer
