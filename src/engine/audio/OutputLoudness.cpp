#include "engine/audio/OutputLoudness.h"

#include <algorithm>
#include <cmath>

#include <cstring>
#include <set>

#include "core/platform/base/DoubleText.h"

namespace tremvalo::OutputLoudness {

float outputGainLinear(bool enabled, double target,
                       const std::optional<LoudnessNormalizer::LoudnessMeasurement>& m) {
  if (!enabled || !m) return 1.0f;
  const double g = std::clamp(std::min(target - m->lufs, kCeilingDBTP - m->peakDBFS), -24.0, 24.0);
  return static_cast<float>(std::pow(10.0, g / 20.0));
}

std::string masterKey(const std::string& audioStateKey, double target) {
  return audioStateKey + "|t" + describeDouble(target);
}

namespace {

struct Hasher {
  uint64_t h = 1469598103934665603ULL;  // FNV-1a
  void bytes(const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) {
      h ^= b[i];
      h *= 1099511628211ULL;
    }
  }
  void text(const std::string& s) {
    const uint64_t n = s.size();
    bytes(&n, sizeof n);
    bytes(s.data(), s.size());
  }
  void number(double v) {
    v += 0.0;  // −0 and 0 alike
    bytes(&v, sizeof v);
  }
  void integer(int64_t v) { bytes(&v, sizeof v); }
  void flag(bool v) { integer(v ? 1 : 0); }
};

void fold(Hasher& h, const Timeline& t, int depth, std::set<std::string>& visited,
          const VoiceChainWalker::TimelineResolver& resolve) {
  if (depth > 8 || !visited.insert(t.id).second) return;
  h.text(t.id);
  h.integer(t.fps);
  for (const Track& track : t.tracks) {
    h.flag(track.muted);
    for (const Clip& clip : track.clips) {
      if (clip.mediaType != ClipType::video && clip.mediaType != ClipType::audio) continue;
      h.text(clip.mediaRef);
      h.integer(clip.startFrame);
      h.integer(clip.durationFrames);
      h.integer(clip.trimStartFrame);
      h.number(clip.volume);
      const VoiceChain chain = clip.voiceChain();
      h.number(chain.denoiseMix);
      h.number(chain.deess);
      h.number(chain.comp);
      h.flag(chain.radio);
      h.number(clip.denoiseAmount());
      h.integer(clip.fadeInFrames);
      h.integer(clip.fadeOutFrames);
      h.number(clip.speed);
      if (clip.volumeTrack)
        for (const auto& k : clip.volumeTrack->keyframes) {
          h.integer(k.frame);
          h.number(k.value);
        }
      if (clip.sourceClipType == ClipType::sequence && resolve)
        if (std::optional<Timeline> nested = resolve(clip.mediaRef)) fold(h, *nested, depth + 1, visited, resolve);
    }
  }
}

}  // namespace

std::string audioStateKey(const Timeline& timeline, const VoiceChainWalker::TimelineResolver& resolveTimeline,
                          const BakedChainExists& baked) {
  Hasher h;
  std::set<std::string> visited;
  fold(h, timeline, 0, visited, resolveTimeline);
  for (const VoiceChainWalker::ActiveChain& a : VoiceChainWalker::activeChains(timeline, resolveTimeline)) {
    h.text(a.mediaRef);
    h.text(a.chain.cacheSuffix());
    h.flag(baked && baked(a));
  }
  return std::to_string(static_cast<int64_t>(h.h));
}

}  // namespace tremvalo::OutputLoudness
