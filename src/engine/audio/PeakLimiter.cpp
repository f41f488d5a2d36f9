#include "engine/audio/PeakLimiter.h"

#include <algorithm>
#include <cmath>

namespace tremvalo {

PeakLimiter::PeakLimiter(int channelCount, float ceiling, int64_t look, float release)
    : channels(std::max(channelCount, 1)),
      ceilingLinear(ceiling),
      lookahead(std::max<int64_t>(look, 1)),
      releaseCoef(release),
      delay(static_cast<size_t>(channels * (lookahead + 1)), 0.0f) {}

void PeakLimiter::pushPeak(int64_t k, float p) {
  while (deque.size() > dequeHead && p >= deque.back().p) deque.pop_back();
  deque.push_back({k, p});
  if (dequeHead > 1024) {
    deque.erase(deque.begin(), deque.begin() + static_cast<std::ptrdiff_t>(dequeHead));
    dequeHead = 0;
  }
}

float PeakLimiter::windowPeak(int64_t from) {
  while (dequeHead < deque.size() && deque[dequeHead].k < from) ++dequeHead;
  return dequeHead < deque.size() ? deque[dequeHead].p : 0.0f;
}

float PeakLimiter::nextGain(float w) {
  const float target = w > ceilingLinear ? ceilingLinear / w : 1.0f;
  gain = target < gain ? target : target + releaseCoef * (gain - target);
  return gain;
}

void PeakLimiter::emitFrame(float* out) {
  const int64_t j = emitted;
  const float g = nextGain(windowPeak(j));
  const float* frame = delay.data() + (j % (lookahead + 1)) * channels;
  for (int c = 0; c < channels; ++c) out[c] = g * frame[c];
  ++emitted;
}

bool PeakLimiter::push(const float* frame, float* out) {
  float p = 0;
  for (int c = 0; c < channels; ++c) p = std::max(p, std::fabs(frame[c]));
  const int64_t i = fed;
  pushPeak(i, p);
  std::copy_n(frame, channels, delay.data() + (i % (lookahead + 1)) * channels);
  fed = i + 1;
  if (fed <= lookahead) return false;
  emitFrame(out);
  return true;
}

bool PeakLimiter::flushOne(float* out) {
  if (emitted >= fed) return false;
  emitFrame(out);
  return true;
}

std::vector<float> PeakLimiter::gainEnvelope(const std::vector<float>& peaks, float ceiling,
                                             int64_t look, float release) {
  const int64_t n = static_cast<int64_t>(peaks.size());
  std::vector<float> gains(peaks.size(), 1.0f);
  PeakLimiter state(1, ceiling, look, release);
  const int64_t L = state.lookahead;
  for (int64_t i = 0; i < n + L; ++i) {
    if (i < n) state.pushPeak(i, peaks[static_cast<size_t>(i)]);
    if (i >= L) {
      const int64_t j = i - L;
      gains[static_cast<size_t>(j)] = state.nextGain(state.windowPeak(j));
    }
  }
  return gains;
}

void PeakLimiter::limit(std::vector<std::vector<float>>& chans, double ceilingDB, double sampleRate,
                        double lookaheadSeconds, double releaseSeconds) {
  if (chans.empty() || chans[0].empty()) return;
  const size_t n = chans[0].size();
  for (const auto& c : chans)
    if (c.size() != n) return;
  const float ceiling = static_cast<float>(std::pow(10.0, ceilingDB / 20.0));
  bool over = false;
  for (const auto& c : chans) {
    float m = 0;
    for (float v : c) m = std::max(m, std::fabs(v));
    over = over || m > ceiling;
  }
  if (!over) return;
  std::vector<float> peaks(n, 0.0f);
  for (const auto& c : chans)
    for (size_t i = 0; i < n; ++i) peaks[i] = std::max(peaks[i], std::fabs(c[i]));
  const int64_t L = std::max<int64_t>(static_cast<int64_t>(sampleRate * lookaheadSeconds), 1);
  const float release = static_cast<float>(std::exp(-1.0 / (sampleRate * releaseSeconds)));
  const std::vector<float> g = gainEnvelope(peaks, ceiling, L, release);
  for (auto& c : chans)
    for (size_t i = 0; i < n; ++i) c[i] *= g[i];
}

}  // namespace tremvalo
