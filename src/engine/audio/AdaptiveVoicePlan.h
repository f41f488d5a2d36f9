#pragma once
// A voice chain planned from a source measurement (noise floor →
// denoise, sibilance → de-esser, loudness range → compressor, always the
// radio equaliser), with one Ukrainian line per decision, and one
// strengthening step after a first bake. Pure values.
#include <optional>
#include <string>
#include <vector>

#include "core/models/VoiceChain.h"
#include "engine/audio/AudioSourceProbe.h"

namespace tremvalo {

struct AdaptiveVoicePlan {
  double denoiseMix = 0;
  double deesser = 0;
  double compressor = 0;
  bool radio = false;
  std::vector<std::string> rationale;
  bool operator==(const AdaptiveVoicePlan&) const = default;

  static AdaptiveVoicePlan plan(const AudioSourceProbe::Measurement& m);
  static std::optional<AdaptiveVoicePlan> corrected(const AdaptiveVoicePlan& plan, std::optional<double> bakedFloorDB,
                                                    std::optional<double> bakedSibilanceDB);
  // "denoise 65% → deesser 30% → compressor 50% → radio EQ → loudnorm -14 LUFS"
  std::string chainSummary() const;
  VoiceChain voiceChain() const { return {denoiseMix, deesser, compressor, radio}; }
};

}  // namespace tremvalo
