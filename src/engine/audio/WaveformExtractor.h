#pragma once
// The peak series the timeline draws: per bucket, the bucket's peak as a
// depth below full scale on a 50 dB scale (0 at or above 0 dBFS, 1 at
// −50 dBFS or quieter and for silence). A whole file gets at most 240,000
// buckets and never more than 200 per second. Read mono at the track's own
// rate through AudioTrackReader, so damaged stretches are silence and the
// series stays aligned. Blocks: call it from a worker.
#include <optional>
#include <string_view>
#include <vector>

#include "engine/audio/AudioTrackReader.h"

namespace tremvalo::WaveformExtractor {

Expected<std::vector<float>, AudioTrackReader::ReadError> peakEnvelope(
    std::string_view path, const std::optional<AudioTrackReader::SecondsRange>& range = std::nullopt);

// A bucket peak's depth value.
float depthOf(float peak);
// Buckets per second for a span of seconds.
double bucketsPerSecond(double span);

}  // namespace tremvalo::WaveformExtractor
