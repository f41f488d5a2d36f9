#pragma once
// How a clip's voice is processed, derived from its audio effects. The
// audio chain bakes and caches processed audio per distinct chain; all
// zeros with radio off means the voice plays unprocessed.
//
// A numeric part counts only above 0.004. cacheSuffix() names baked files:
// "og" or "dn<percent>", then "d<percent>", "c<percent>" and "radio" for
// the parts present, joined by "_" ({1, 0.5, 0.3, radio} gives
// dn100_d50_c30_radio); percents round half away from zero.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <string>

#include "core/platform/base/Checked.h"

namespace tremvalo {

struct VoiceChain {
  static constexpr double kPresent = 0.004;

  double denoiseMix = 0;  // 0...1, share of the speech-enhanced signal
  double deess = 0;       // de-esser amount
  double comp = 0;        // compressor amount
  bool radio = false;     // radio-voice equaliser

  bool operator==(const VoiceChain&) const = default;

  // De-esser, compressor or equaliser: the radio-voice bake's work.
  bool needsVoiceProcessor() const { return radio || deess > kPresent || comp > kPresent; }
  bool isActive() const { return denoiseMix > kPresent || needsVoiceProcessor(); }

  std::string cacheSuffix() const {
    const auto part = [](const char* prefix, double v) {
      return prefix + std::to_string(checked::roundClamped<int64_t>(v * 100));
    };
    std::string s = denoiseMix > kPresent ? part("dn", denoiseMix) : "og";
    if (deess > kPresent) s += "_" + part("d", deess);
    if (comp > kPresent) s += "_" + part("c", comp);
    if (radio) s += "_radio";
    return s;
  }
};

// The comment of a denoise bake's file made by the spectral suppressor
// that runs without a speech model (the model's bakes say "denoise road:
// model"). The mix reads it from the file, so the law follows the sound.
inline constexpr const char* kSpectralDenoiseComment = "denoise road: spectral";

// The share of the denoised sound heard at a denoise amount (the original
// plays the rest). The model's sound blends in linearly: the amount is its
// share. The spectral suppressor's sound still holds a noise floor and is
// gated, and blending the original back in restores the noise linearly: at
// the default 0.6 the mix kept 40 % of the noise and cleaned 4.6 dB where
// the suppressor alone cleans 7. So its sound is heard whole from the
// default amount up and blends linearly below it (0.3 gives half).
inline constexpr double kFallbackWholeFrom = 0.6;
inline double denoiseWetShare(double amount, bool spectralWet) {
  if (!(amount > 0)) return 0;
  const double share = spectralWet ? amount / kFallbackWholeFrom : amount;
  return std::min(share, 1.0);
}

}  // namespace tremvalo

template <>
struct std::hash<tremvalo::VoiceChain> {
  size_t operator()(const tremvalo::VoiceChain& c) const noexcept {
    // + 0.0 folds −0 into 0, as equality does.
    const std::hash<double> h;
    size_t seed = h(c.denoiseMix + 0.0);
    for (double v : {c.deess + 0.0, c.comp + 0.0, c.radio ? 1.0 : 0.0})
      seed ^= h(v) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
  }
};
