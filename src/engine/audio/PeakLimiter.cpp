#include "engine/audio/PeakLimiter.h"

#include <algorithm>
#include <cmath>

namespace tremvalo {

namespace {
// Frames the streaming form takes in one step.
constexpr int64_t kStep = 1024;
}  // namespace

PeakLimiter::GainStage::GainStage(float ceiling, int64_t look, float release)
    : ceiling_(ceiling),
      lookahead_(std::max<int64_t>(look, 1)),
      hold_(std::min<int64_t>(TruePeak::kHalf, lookahead_ / 2)),
      smoothing_(lookahead_ / 2 + 1),
      release_(release),
      gained_(-(smoothing_ - 1)),
      recent_(static_cast<size_t>(smoothing_), 1.0f),
      recentSum_(static_cast<double>(smoothing_)),
      inverseSmoothing_(1.0 / static_cast<double>(smoothing_)) {}

int64_t PeakLimiter::GainStage::advance() {
  const int64_t i = gained_++;
  while (head_ < deque_.size() && deque_[head_].k < i - hold_) ++head_;
  const float w = head_ < deque_.size() ? deque_[head_].p : 0.0f;
  const float target = w > ceiling_ ? ceiling_ / w : 1.0f;
  gain_ = target < gain_ ? target : target + release_ * (gain_ - target);
  recentSum_ += static_cast<double>(gain_) - static_cast<double>(recent_[recentSlot_]);
  recent_[recentSlot_] = gain_;
  if (++recentSlot_ == recent_.size()) recentSlot_ = 0;
  return i;
}

bool PeakLimiter::GainStage::push(float p, float& g) {
  while (deque_.size() > head_ && p >= deque_.back().p) deque_.pop_back();
  deque_.push_back({known_++, p});
  if (head_ > 1024) {
    deque_.erase(deque_.begin(), deque_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
  // g[i] is due once P[i + L] is known; frames before 0 only prime the mean.
  if (gained_ + lookahead_ >= known_ || advance() < 0) return false;
  g = static_cast<float>(recentSum_ * inverseSmoothing_);
  return true;
}

bool PeakLimiter::GainStage::drain(float& g) {
  while (gained_ < known_)
    if (advance() >= 0) {
      g = static_cast<float>(recentSum_ * inverseSmoothing_);
      return true;
    }
  return false;
}

PeakLimiter::PeakLimiter(int channelCount, float ceiling, int64_t look, float release)
    : channels_(std::max(channelCount, 1)),
      stage_(ceiling, look, release),
      detector_(channels_),
      // Held frames (L + the detector's delay, or its first kTaps) and one step.
      ring_(std::max<int64_t>(stage_.lookahead() + TruePeak::kDelay, TruePeak::kTaps) + kStep),
      delay_(static_cast<size_t>(channels_ * ring_), 0.0f) {}

void PeakLimiter::emitFrame(float g, float* out) {
  const float* frame = delay_.data() + readSlot_ * channels_;
  for (int c = 0; c < channels_; ++c) out[c] = g * frame[c];
  if (++readSlot_ == ring_) readSlot_ = 0;
  ++emitted_;
}

void PeakLimiter::take(const std::vector<float>& peaks, float* out, int64_t& written) {
  float g;
  for (float p : peaks)
    if (stage_.push(p, g)) emitFrame(g, out + channels_ * written++);
}

int64_t PeakLimiter::process(const float* in, int64_t frames, float* out) {
  int64_t written = 0;
  for (int64_t at = 0; at < frames;) {
    const int64_t n = std::min(kStep, frames - at);
    for (int64_t i = 0; i < n; ++i) {
      std::copy_n(in + (at + i) * channels_, channels_, delay_.data() + writeSlot_ * channels_);
      if (++writeSlot_ == ring_) writeSlot_ = 0;
    }
    peaks_.clear();
    detector_.feed(in + at * channels_, n, peaks_);
    fed_ += n;
    at += n;
    take(peaks_, out, written);
  }
  return written;
}

int64_t PeakLimiter::flush(float* out) {
  int64_t written = 0;
  peaks_.clear();
  detector_.finish(peaks_);
  take(peaks_, out, written);
  float g;
  while (stage_.drain(g)) emitFrame(g, out + channels_ * written++);
  return written;
}

std::vector<float> PeakLimiter::gainEnvelope(const std::vector<float>& peaks, float ceiling, int64_t look,
                                             float release) {
  GainStage stage(ceiling, look, release);
  std::vector<float> gains;
  gains.reserve(peaks.size());
  float g;
  for (float p : peaks)
    if (stage.push(p, g)) gains.push_back(g);
  while (stage.drain(g)) gains.push_back(g);
  return gains;
}

void PeakLimiter::limit(std::vector<std::vector<float>>& chans, double ceilingDB, double sampleRate,
                        double lookaheadSeconds, double releaseSeconds) {
  if (chans.empty() || chans[0].empty()) return;
  const size_t n = chans[0].size();
  for (const auto& c : chans)
    if (c.size() != n) return;
  const float ceiling = static_cast<float>(std::pow(10.0, ceilingDB / 20.0));
  const std::vector<float> peaks = TruePeak::framePeaks(chans);
  if (*std::max_element(peaks.begin(), peaks.end()) <= ceiling) return;
  const int64_t L = std::max<int64_t>(static_cast<int64_t>(sampleRate * lookaheadSeconds), 1);
  const float release = static_cast<float>(std::exp(-1.0 / (sampleRate * releaseSeconds)));
  const std::vector<float> g = gainEnvelope(peaks, ceiling, L, release);
  for (auto& c : chans)
    for (size_t i = 0; i < n; ++i) c[i] *= g[i];
}

}  // namespace tremvalo
