#pragma once
// A 10 ms RMS envelope of a file's first audio track, read mono at 16 kHz
// through AudioTrackReader (160 samples a hop; a last partial hop of m
// samples counts over m). Clip sync correlates two of these. Blocks: call
// it from a worker.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/audio/AudioTrackReader.h"

namespace tremvalo {

struct AudioEnvelope {
  std::vector<float> values;
  double hopSeconds = 0.01;
};

struct AudioEnvelopeError {
  enum class Code { noAudioTrack, readFailed };
  Code code = Code::readFailed;
  std::string text;
  // "No audio track in x.wav." / "Could not read audio: why."
  std::string description() const;
};

namespace AudioEnvelopeExtractor {
Expected<AudioEnvelope, AudioEnvelopeError> extract(
    std::string_view path, const std::optional<AudioTrackReader::SecondsRange>& range = std::nullopt);
}  // namespace AudioEnvelopeExtractor

}  // namespace tremvalo
