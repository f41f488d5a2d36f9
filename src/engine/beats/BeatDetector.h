#pragma once
// Beats, downbeats and tempo of a media file's music, cached on disk per
// file version.
//
// Data flow
//   cache file "<ref>_<size>_<mtime>_beats.json" in the disk cache's
//   "BeatAnalysis" folder ─hit→ analysis
//   ─miss→ gate (2 permits) → the first audio track as 22,050 Hz mono
//   floats → windows of 661,059 samples (1,499 frames of 441) starting at
//   frame −6 and advancing by 1,488 frames → the runner, one window at a
//   time in the model box → per-frame beat and downbeat logits (50 per
//   second), the first and last 6 of every window dropped → peaks at
//   logit ≥ 0 → beats, downbeats, tempo → cache file written atomically,
//   the reference's older files deleted.
//
// The runner is an ONNX graph shipped as resources "Models/beats.onnx"
// (input "audio" [661059], outputs "beat" and "downbeat" of 1,500 logits)
// when there is one, else our own signal-processing runner: onset
// strength, the tempo of every second by autocorrelation (followed through
// changes, a step between steady tempos placed where the onsets show it)
// and beats by dynamic programming against it, each window tracked with
// 10 s of the file on either side. It gives no
// downbeat logits: its downbeats come after tracking, from the accent of
// each beat (onset strength and low-band energy): the metre is a 4/4 bar
// (or 3/4 when that fits clearly better) whose phase carries the strongest
// mean accent, and the count from that phase restarts where the accents
// show the bar did. A beat it puts on the first frame is a beat at 0.0 s.
//
// Threading contract
//   - analysis() is a task of the caller's event loop; decoding runs on
//     the pool and predictions in the one model box, never on the caller.
//   - At most two uncached analyses run at once; cache hits never wait.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "core/platform/async/AsyncSemaphore.h"
#include "core/platform/base/Expected.h"
#include "core/platform/cache/DiskCache.h"
#include "core/platform/json/Json.h"
#include "engine/beats/BeatAnalysis.h"

namespace tremvalo::BeatDetector {

inline constexpr int kSampleRate = 22050;
inline constexpr int64_t kHop = 441;                 // samples per analysis frame (0.02 s)
inline constexpr int64_t kWindowSamples = 661059;   // 1,499 × 441
inline constexpr int64_t kWindowFrames = 1500;
inline constexpr int64_t kEdgeFrames = 6;            // dropped at each end of a window
inline constexpr int64_t kAdvanceFrames = 1488;

struct DetectError {
  enum class Kind { noAudioTrack, readFailed, modelMissing, badOutput, predictionFailed, cancelled };
  Kind kind = Kind::readFailed;
  std::string text;  // the file name, a reason or the runner's message
  bool operator==(const DetectError&) const = default;
};

struct Logits {
  std::vector<float> beat;
  std::vector<float> downbeat;
};

// One window in, 1,500 beat and downbeat logits out.
class Runner {
 public:
  virtual ~Runner() = default;
  virtual Expected<Logits, DetectError> predict(const std::vector<float>& window) = 0;
  // Logits of every frame of the samples: predictLogits by default.
  virtual Expected<Logits, DetectError> logitsOf(const std::vector<float>& samples);
  // False when the downbeat logits carry nothing (they are found from accents).
  virtual bool findsDownbeats() const { return true; }
};

// Onset strength, tempo over time, beats by dynamic programming.
class DspRunner : public Runner {
 public:
  Expected<Logits, DetectError> predict(const std::vector<float>& window) override;
  // predictLogits' windows, each tracked with the file's 10 s on either side.
  Expected<Logits, DetectError> logitsOf(const std::vector<float>& samples) override;
  bool findsDownbeats() const override { return false; }
};

// An ONNX graph under the contract above.
class OnnxRunner : public Runner {
 public:
  static Expected<std::unique_ptr<OnnxRunner>, DetectError> open(const std::string& path);
  ~OnnxRunner() override;
  Expected<Logits, DetectError> predict(const std::vector<float>& window) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The shipped ONNX runner when it loads, else the DSP runner.
std::unique_ptr<Runner> makeRunner();

// Logits of every frame 0 … n / 441 of the samples.
Expected<Logits, DetectError> predictLogits(const std::vector<float>& samples, Runner& runner);
// Frames whose sigmoid reaches the threshold and that are local maxima
// (the last of a plateau), as seconds.
std::vector<double> pickPeaks(const std::vector<float>& logits, double threshold = 0.5);
// 60 over the median beat interval (the upper one for an even count),
// averaged with the intervals within one frame of it; none below 3 beats.
std::optional<double> estimateBPM(const std::vector<double>& beats);

// The sections of steady tempo in a run of beats (seconds, ascending): each
// from its first beat to the first beat of the next (the last to its own
// last beat) with its tempo as estimateBPM gives it. The cuts minimise the
// spread of the beat intervals' logarithms within sections, a section
// costing as much as a 6 % change held for ten beats and lasting at least
// eight beats, so a missed or doubled beat does not cut. None below 3 beats.
struct TempoSection {
  double start = 0;
  double end = 0;
  double bpm = 0;
  bool operator==(const TempoSection&) const = default;
};
std::vector<TempoSection> tempoSections(const std::vector<double>& beats);

// The bar from beat accents in beat order: beats per bar (4, or 3 when it
// fits clearly better) and the index of the first downbeat; none below
// two bars or without a phase that stands out.
struct BarPhase {
  int beatsPerBar = 4;
  int phase = 0;
  bool operator==(const BarPhase&) const = default;
};
std::optional<BarPhase> barPhase(const std::vector<double>& accents);
// The position in its bar (0 for a downbeat) of every beat: the count
// that the metre's phase starts, kept from beat to beat unless the accents
// show, over about two bars, that the bar restarted (a beat was missed or
// added, the music turned). Accents as for barPhase.
std::vector<int> barPositions(const std::vector<double>& accents, const BarPhase& bar);
// Downbeats among the beats (seconds) of 22,050 Hz mono samples, from
// their accents.
std::vector<double> accentDownbeats(const std::vector<float>& samples, const std::vector<double>& beats);

// Which road detections take: the shipped model, or our own tracker with
// accent downbeats; and its name as users read it.
enum class Road { model, accents };
Road road();
std::string roadLabel(Road road);

// The whole file, without the cache or the gate (blocking).
Expected<BeatAnalysis, DetectError> detect(const std::string& path, Runner& runner);
Expected<BeatAnalysis, DetectError> detect(const std::vector<float>& samples, Runner& runner);

Json toJson(const BeatAnalysis& a);
std::optional<BeatAnalysis> decodeAnalysis(const std::string& bytes);

DiskCache cache();
std::optional<std::string> analysisFile(const std::string& path, const std::string& mediaRef);
// The cached analysis of the file's current version, when it decodes.
std::optional<BeatAnalysis> cachedAnalysis(const std::string& path, const std::string& mediaRef);
void removeStaleCaches(const std::string& mediaRef, const std::string& keepingFile);
AsyncSemaphore& pipelineGate();

QCoro::Task<Expected<BeatAnalysis, DetectError>> analysis(std::string path, std::string mediaRef, bool force);

// Replaces the runner the shared detector makes on first use (tests).
void setRunnerFactory(std::function<std::unique_ptr<Runner>()> factory);

}  // namespace tremvalo::BeatDetector
