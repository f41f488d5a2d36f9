#pragma once
// Where people speak in a media file: the Silero VAD v5 model over the
// file's 16 kHz mono audio in 32 ms chunks (512 samples), its per-chunk
// speech probabilities turned into spans by our hysteresis, cached on disk
// per file version.
//
// Data flow
//   cache file "<ref>_<size>_<mtime>_vad.json" in the disk cache's
//   "AudioAnalysis" folder ─hit→ analysis
//   ─miss→ gate (2 permits) → AudioTrackReader mono floats at 16 kHz →
//   model box (one worker, the model loaded once) → spans → cache file
//   written atomically, the reference's older files deleted.
//
// Threading contract
//   - analysis() is a task of the calling thread's event loop (the main
//     thread in the program); reading, decoding and the model run on other
//     threads, never on the caller's.
//   - Two uncached analyses at most read audio or detect speech at once;
//     cache hits never wait. Detections run one at a time in the box.
//   - The model ships in the application ("SpeechModels/<folder>/"); its
//     hash and signature are checked before each load. Nothing is ever
//     downloaded: without it, or without the runtime, uncached analyses
//     fail with the runner's text while cached results are still served.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "core/platform/async/AsyncSemaphore.h"
#include "core/platform/base/Expected.h"
#include "core/platform/cache/DiskCache.h"
#include "core/platform/json/Json.h"

namespace tremvalo::VoiceActivity {

inline constexpr int kSampleRate = 16000;
inline constexpr int kChunkSamples = 512;
inline constexpr double kChunkSeconds = 0.032;

struct Span {
  double start = 0;
  double end = 0;
  bool operator==(const Span&) const = default;
};

struct Analysis {
  int64_t chunkCount = 0;
  std::vector<Span> segments;
  bool operator==(const Analysis&) const = default;
  // One flag per chunk, true where a span covers it.
  std::vector<bool> mask() const;
};

Json toJson(const Analysis& a);
std::optional<Analysis> decodeAnalysis(const std::string& bytes);

// The detector's settings: a span starts where a chunk's probability
// reaches `onset`, ends where it stays below `offset` for at least
// `minSilence` (at the first such chunk), and is kept when it lasts at
// least `minSpeech`. Windows are one chunk, one after another.
struct Settings {
  float onset = 0.5f;
  float offset = 0.35f;
  double minSpeech = 0.25;
  double minSilence = 0.1;
  double window = 0.032;
  double stepRatio = 1.0;
};
std::vector<Span> spans(const std::vector<float>& probabilities, const Settings& settings = {});

// The model's pinned digest and the file name it ships under.
inline constexpr const char* kModelFile = "silero_vad_v5.onnx";
inline constexpr const char* kModelSha256 = "2623a2953f6ff3d2c1e61740c6cdb7168133479b267dfef114a4a3cc5bdd788f";

// The cache folder ("AudioAnalysis" under the disk cache root).
DiskCache cache();
// The cache file of a media reference for the file's current version.
std::optional<std::string> cacheFile(const std::string& path, const std::string& mediaRef);
// Deletes the reference's other files in the cache folder.
void removeStaleCaches(const std::string& mediaRef, const std::string& keepingFile);

AsyncSemaphore& pipelineGate();

// The analysis of one file; the reader's or the model's text on failure.
QCoro::Task<Expected<Analysis, std::string>> analysis(std::string path, std::string mediaRef);

// Runs the model on samples in the model box (blocking; a worker's call).
Expected<Analysis, std::string> analyzeBlocking(const std::vector<float>& samples);

}  // namespace tremvalo::VoiceActivity
