#include "engine/audio/AudioEnvelope.h"

#include <cmath>

namespace tremvalo {

std::string AudioEnvelopeError::description() const {
  return code == Code::noAudioTrack ? "No audio track in " + text + "." : "Could not read audio: " + text + ".";
}

namespace AudioEnvelopeExtractor {

Expected<AudioEnvelope, AudioEnvelopeError> extract(std::string_view path,
                                                    const std::optional<AudioTrackReader::SecondsRange>& range) {
  constexpr int kHop = 160;
  AudioEnvelope env;
  double sum = 0;
  int filled = 0;
  auto r = AudioTrackReader::read(path, AudioFormat{16000, 1, SampleLayout::interleaved}, range,
                                  [&](AudioBuffer&& b) -> Expected<void, std::string> {
                                    const float* s = b.samples.data();
                                    for (int64_t i = 0; i < b.frameCount; ++i) {
                                      sum += static_cast<double>(s[i]) * s[i];
                                      if (++filled == kHop) {
                                        env.values.push_back(static_cast<float>(std::sqrt(sum / kHop)));
                                        sum = 0;
                                        filled = 0;
                                      }
                                    }
                                    return Ok{};
                                  });
  if (!r) {
    using C = AudioTrackReader::ReadError::Code;
    if (r.error().code == C::noAudioTrack) return unexpected(AudioEnvelopeError{AudioEnvelopeError::Code::noAudioTrack, r.error().text});
    return unexpected(AudioEnvelopeError{AudioEnvelopeError::Code::readFailed, r.error().text});
  }
  if (filled > 0) env.values.push_back(static_cast<float>(std::sqrt(sum / filled)));
  return env;
}

}  // namespace AudioEnvelopeExtractor
}  // namespace tremvalo
