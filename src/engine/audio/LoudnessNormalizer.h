#pragma once
// Loudness after ITU-R BS.1770 with gating, and the mix operations that
// take a composition's sound from mixed to mastered.
//
// The meter (StreamingMeter) K-weights two interleaved float channels,
// sums 100 ms sub-blocks into 400 ms blocks with a 100 ms step and keeps
// each block's power z (mean square left + mean square right). A block's
// loudness is 10·log10(z) − 0.691 LUFS. Integrated loudness gates at −70
// LUFS and then 10 LU below the mean of what passed (both gates strict);
// the loudness range and the noise floor are read from the same 400 ms
// blocks. The K-weighting uses the 48 kHz coefficients at every rate. A
// meter made to read the true peak also runs TruePeak's detector (every
// mix operation's meter does). The way a signal is cut into feed() calls
// changes no result.
//
// The mix operations stream: one mixer render or one 65,536-frame read at
// a time. They block; run them off the main thread. Mix files are 32-bit
// float interleaved stereo CAF written through libsndfile. Nothing is
// shared between calls.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/platform/base/Expected.h"
#include "core/platform/media/AudioMix.h"
#include "core/platform/media/Composition.h"
#include "engine/audio/TruePeak.h"

namespace tremvalo::LoudnessNormalizer {

struct ChannelKState {
  double p1 = 0, p2 = 0;  // pre-filter
  double r1 = 0, r2 = 0;  // high-pass
};

struct StreamingMeter {
  ChannelKState l, r;
  int64_t subSamples = 4800;
  double sumL = 0, sumR = 0;
  int64_t filled = 0;
  std::vector<std::pair<double, double>> ring;  // oldest first, at most 4
  std::vector<double> blockZ;
  float peak = 0;
  // The true peak (TruePeak.h), when the meter was asked to read it.
  std::optional<TruePeak::Detector> truePeakDetector;
  float truePeak = 0;  // of the frames the detector has given so far
  std::vector<float> truePeaks;

  explicit StreamingMeter(double sampleRate, bool readsTruePeak = false);
  // The first `frames` frames of L, R, L, R … samples.
  void feed(const float* interleaved, int64_t frames);
  std::optional<double> noiseFloorDB() const;
  std::optional<double> loudnessRangeLU() const;
};

double integratedFromBlockZ(const std::vector<double>& blockZ);

// The measurement of a mix: integrated loudness, sample peak and, where
// it was read, the true peak.
struct LoudnessMeasurement {
  double lufs = 0;
  double peakDBFS = 0;
  std::optional<double> truePeakDBTP;
  // What a ceiling is held against: the true peak, else the sample peak.
  double ceilingPeakDB() const { return truePeakDBTP.value_or(peakDBFS); }
  bool operator==(const LoudnessMeasurement&) const = default;
};
// None when the integrated loudness is not finite or not above −70.
std::optional<LoudnessMeasurement> measurementOf(const StreamingMeter& meter);

struct NormalizeError {
  enum class Code {
    readFailed,  // no audio where audio was needed, a buffer that could not be made
    platform,    // reading, opening or writing failed; `message` says why
    sourceEndedEarly,  // a source's sound ends before its clip does
  };
  Code code = Code::readFailed;
  std::string message;
  // sourceEndedEarly: the source's file and the mix time it was wanted at.
  std::string sourcePath;
  double atSeconds = 0;
  NormalizeError() = default;
  NormalizeError(Code c, std::string m = {}, std::string source = {}, double at = 0)
      : code(c), message(std::move(m)), sourcePath(std::move(source)), atSeconds(at) {}
  bool operator==(const NormalizeError&) const = default;
};

using Progress = std::function<void(double fraction)>;

// Renders the composition's sound through its mix into a 48 kHz float
// stereo file while metering it. A composition without audio tracks
// writes nothing. A damaged stretch becomes silence up to 0.25 s after the
// failure (at most 64 times), so what follows stays at its true time; a
// source whose sound ends before its clip does fails the render
// (sourceEndedEarly), as the export's own mix would.
Expected<std::optional<LoudnessMeasurement>, NormalizeError> renderMix(
    std::shared_ptr<const Composition> composition, const AudioMix& audioMix, const std::string& output,
    const Progress& onProgress = {});
// The same measurement without a file and without recovery, with the
// true peak.
Expected<std::optional<LoudnessMeasurement>, NormalizeError> measureLoudness(
    std::shared_ptr<const Composition> composition, const AudioMix& audioMix);
// An audio file into the mix format at its own rate (mono doubled, channels
// past the second dropped), metered.
Expected<std::optional<LoudnessMeasurement>, NormalizeError> transcodeToMixCAF(const std::string& input,
                                                                              const std::string& output);
// The loudness and true peak of the first audio track of a file FFmpeg
// reads (an encoded export), decoded at 48 kHz stereo.
Expected<std::optional<LoudnessMeasurement>, NormalizeError> measureFile(const std::string& path);
// Where a file crests over `ceilingDB` dBTP: runs of frames (of its first
// audio track decoded as stereo at `rate`) whose true peaks pass it, runs
// closer than kDipHoldSeconds made one, each with its highest peak.
struct Crest {
  int64_t first = 0, last = 0;
  float peak = 0;
  bool operator==(const Crest&) const = default;
};
Expected<std::vector<Crest>, NormalizeError> crestsOfFile(const std::string& path, int rate, double ceilingDB);
// The sample rate of a mix file; 0 when it cannot be read.
int sampleRateOf(const std::string& mixFile);

// Stretches of a master turned down after its limiter. A lossy coder
// rebuilds some transients with crests over the ceiling however the
// master was limited, and where it does so changes from encode to encode;
// turning down only those stretches keeps the ceiling at a fraction of
// the loudness a lower ceiling everywhere costs. A dip holds `gain` over
// frames first … last and ramps back to 1 over `ramp` frames on either
// side; dips that meet multiply.
struct Dip {
  int64_t first = 0, last = 0, ramp = 0;
  float gain = 1;
};
using LocalGains = std::vector<Dip>;
// How far a dip holds on either side of a crest (an AAC frame, whose
// transform spreads a change that far) and how long it ramps back.
inline constexpr double kDipHoldSeconds = 1024.0 / 48000;
inline constexpr double kDipRampSeconds = 1024.0 / 48000;
// A dip for every crest of an encode of the master `gains` made (the
// crest's frames at the master's rate): the crest down to `ceilingDB`
// and `marginDB` more.
void dipUnder(LocalGains& gains, const std::vector<Crest>& crests, double ceilingDB, double marginDB, int rate);
// The product of the dips at each of `frames` frames from `first`.
void applyDips(const LocalGains& gains, int64_t first, int64_t frames, int channels, float* interleaved);

// A copy with `gainDB` applied and the true-peak limiter (2 ms
// look-ahead, 60 ms release) under `ceilingDB` dBTP, then `dips` where
// given; exactly as many frames as the input.
Expected<void, NormalizeError> writeGainedLimited(const std::string& input, const std::string& output,
                                                  double gainDB, double ceilingDB,
                                                  const LocalGains* dips = nullptr);
// A master that meets its loudness target after the limiter: the copy
// is written at target − measured (within ±24 dB), metered as written,
// and written again at a corrected gain until its integrated loudness is
// within kMasterSettleLU of the target, the gain is at its limit, or
// kMaxMasterPasses passes are done. A plain mix settles in one pass; on a
// peaky one the limiter takes back part of the gain. The outcome holds
// the gain of the file left at `output` and its loudness and true peak
// (none when it measures nothing).
inline constexpr double kMaxMasterGainDB = 24;
inline constexpr double kMasterSettleLU = 0.1;
inline constexpr int kMaxMasterPasses = 8;
struct MasterOutcome {
  double gainDB = 0;
  std::optional<LoudnessMeasurement> measured;
};
// `maxGainDB` narrows the gain range (never widens it); `dips` are
// applied after the limiter, and metered with the rest.
Expected<MasterOutcome, NormalizeError> writeMastered(const std::string& input, const std::string& output,
                                                      double measuredLUFS, double targetLUFS, double ceilingDB,
                                                      double maxGainDB = kMaxMasterGainDB,
                                                      const LocalGains* dips = nullptr);
// Replaces every audio track of the composition by one track holding the
// file's first audio track from time zero. The video is untouched.
Expected<void, NormalizeError> replaceAudioTracks(Composition& composition, const std::string& file);

}  // namespace tremvalo::LoudnessNormalizer
