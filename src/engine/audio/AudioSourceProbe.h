#pragma once
// AudioSourceProbe: one pass over at most the first 20 minutes of a voice
// recording (mixed to 48 kHz stereo) gives integrated loudness, sample
// peak, noise floor and loudness range from the loudness meter, and a
// sibilance figure: the 5.5–9 kHz band's energy against the 300–3,000 Hz
// band's in the louder half of the 400 ms blocks. Results are cached as
// <ref>_<size>_<mtime>_probeB.json in the "AudioProbe" cache.
//
// Blocks while it reads: call it from a worker. Calls share nothing but
// the cache folder (the later atomic write wins).
#include <optional>
#include <string>

#include "core/platform/base/Expected.h"
#include "core/platform/json/Json.h"

namespace tremvalo::AudioSourceProbe {

struct Measurement {
  std::optional<double> lufs;
  std::optional<double> peakDBFS;
  std::optional<double> noiseFloorDB;
  std::optional<double> loudnessRangeLU;
  std::optional<double> sibilanceDB;
  double analyzedSeconds = 0;
  bool operator==(const Measurement&) const = default;
};

Json toJson(const Measurement& m);
// Requires "analyzedSeconds"; the other keys may be missing.
std::optional<Measurement> measurementFromJson(const Json& j);

struct ProbeError {
  enum class Code {
    noAudioTrack,  // "Файл не містить аудіодоріжки"
    platform,      // opening or reading failed; `message` says why
  };
  Code code = Code::noAudioTrack;
  std::string message;
  std::string description() const;
};

Expected<Measurement, ProbeError> cachedMeasurement(const std::string& path, const std::string& mediaRef);
Expected<Measurement, ProbeError> measure(const std::string& path);
std::optional<std::string> cacheURL(const std::string& path, const std::string& mediaRef);

}  // namespace tremvalo::AudioSourceProbe
