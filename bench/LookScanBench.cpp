// get_transcript over 12,000 words against writing those words as JSON;
// a glance scan of 60 s of 1080p, and its decoding alone; the sensitive-
// region scan of 24 1080p frames. scripts/bench-speech-look-tools times
// the peers (ffmpeg's 6 fps decode, the tesseract command) in the same run.
//
//   LOOK_BENCH_TALK    a 60 s 1080p talking-head file
//   LOOK_BENCH_SCREEN  a 1080p file with text on it, at least 24 s long
#include <benchmark/benchmark.h>

#include "GuiBenchmarkMain.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

#include "core/models/MediaAsset.h"
#include "core/platform/json/JsonWriter.h"
#include "core/platform/media/FrameGrabber.h"
#include "engine/transcription/TranscriptCache.h"
#include "services/agent/tools/GlanceDetector.h"
#include "services/agent/tools/SensitiveRegionScanner.h"
#include "services/agent/tools/ToolExecutor.h"
#include "session/editor/EditorViewModel.h"

using namespace tremvalo;

namespace {

// At the 0.3 s pitch used below this makes an hour of speech: 12,000 * 0.3 = 3,600 s.
constexpr int kWords = 12000;

// An unset variable gives an empty string, since building a std::string from a null pointer is
// undefined.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Each word lasts 0.25 s and the next starts 0.3 s after it did, leaving a 0.05 s gap; the last
// one ends at 11,999 * 0.3 + 0.25 = 3,599.95 s.
TranscriptionResult words() {
  TranscriptionResult t;
  for (int i = 0; i < kWords; ++i) t.words.push_back({"word" + std::to_string(i % 97), i * 0.3, i * 0.3 + 0.25, {}});
  return t;
}

// One audio clip over a file whose transcript is in the cache.
struct TranscriptSession {
  // Members are destroyed in reverse order, so the executor goes before the view model whose raw
  // pointer it was given, and the folder goes last.
  QTemporaryDir dir;
  std::unique_ptr<EditorViewModel> vm = std::make_unique<EditorViewModel>();
  std::unique_ptr<ToolExecutor> executor;
  TranscriptSession() {
    const QString path = dir.filePath("talk.wav");
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("talk");
    f.close();
    const auto key = TranscriptCache::key(path.toStdString(), TranscriptCache::Variant::local());
    // QFile creates a file but not its parent folders, and main points the cache at a fresh
    // temporary one.
    QDir().mkpath(QString::fromStdString(TranscriptCache::directory()));
    QFile cached(QString::fromStdString(TranscriptCache::directory() + "/" + *key + ".json"));
    cached.open(QIODevice::WriteOnly);
    cached.write(QByteArray::fromStdString(*json::write(toJson(words()))));
    cached.close();
    Timeline t;
    t.id = "BENCH";
    t.fps = 30;
    t.settingsConfigured = true;
    Track track;
    track.id = "A1";
    track.type = ClipType::audio;
    Clip c;
    c.id = "talk";
    c.mediaRef = "talk";
    c.mediaType = ClipType::audio;
    // At 30 fps the 0.3 s pitch is 9 frames, so 108,000 frames hold the words and 30 more add a
    // second, matching the asset's length of 3,601 s.
    c.durationFrames = kWords * 9 + 30;
    track.clips.push_back(c);
    t.tracks.push_back(track);
    vm->setTimelines({t});
    vm->setActiveTimelineId("BENCH");
    vm->setMediaAssets({std::make_shared<MediaAsset>("talk", QUrl::fromLocalFile(path), ClipType::audio, "talk",
                                                     kWords * 0.3 + 1)});
    executor = std::make_unique<ToolExecutor>(vm.get());
  }
};

void BM_GetTranscript12000Words(benchmark::State& state) {
  // Built on the first call and kept when the library calls again with another iteration count;
  // the set-up stays outside the timed loop.
  static TranscriptSession session;
  size_t bytes = 0;
  for (auto _ : state) {
    auto task = session.executor->execute("get_transcript", Json::object());
    // Blocks in an event loop until the coroutine ends, so the whole call is timed.
    const ToolResult r = QCoro::waitFor(task);
    bytes = r.content.empty() ? 0 : r.content.front().text.size();
    if (r.isError) return state.SkipWithError(r.content.front().text.c_str());
  }
  state.counters["bytes"] = double(bytes);
}

void BM_WriteWordsJson12000(benchmark::State& state) {
  // Converted once before the loop, so only the writing is timed.
  const Json list = toJson(words());
  for (auto _ : state) benchmark::DoNotOptimize(json::write(list, {.pretty = false, .sortedKeys = true}));
}

void BM_GlanceScan60s(benchmark::State& state) {
  size_t samples = 0;
  for (auto _ : state) samples = GlanceDetector::sample(env("LOOK_BENCH_TALK"), 0, 60).size();
  state.counters["samples"] = double(samples);
  if (samples == 0) state.SkipWithError("no frames sampled");
}

void BM_GlanceDecode60s(benchmark::State& state) {
  // Uses the detector's own sample times, tolerance and frame size over the same 60 s, so the
  // result can be set against BM_GlanceScan60s.
  const auto times = GlanceDetector::sampleTimes(0, 60);
  size_t frames = 0;
  for (auto _ : state) {
    // Reset on each pass, so the counter reports one pass and not the sum of both iterations.
    frames = 0;
    FrameGrabber::grabSeries(env("LOOK_BENCH_TALK"), times, GlanceDetector::kTolerance, GlanceDetector::kFrameSide,
                             [&](size_t, QImage) { return ++frames, true; });
  }
  state.counters["frames"] = double(frames);
}

void BM_SensitiveScan24Frames(benchmark::State& state) {
  std::vector<double> times;
  // Samples the middle of each second, 0.5 to 23.5 s, hence the file length asked for above.
  for (int i = 0; i < 24; ++i) times.push_back(i + 0.5);
  size_t texts = 0;
  for (auto _ : state)
    texts = SensitiveRegionScanner::scanVideo(env("LOOK_BENCH_SCREEN"), times, true, true, 0.3, {}).rawTexts.size();
  state.counters["texts"] = double(texts);
  if (texts == 0) state.SkipWithError("no text found");
}

}  // namespace

BENCHMARK(BM_GetTranscript12000Words)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteWordsJson12000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlanceDecode60s)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_GlanceScan60s)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SensitiveScan24Frames)->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char** argv) {
  // A private cache folder for the seeded transcript.
  static QTemporaryDir cache;
  // Set before the application and the benchmarks start, because TranscriptSession writes its
  // entry wherever the cache directory then resolves.
  qputenv("XDG_CACHE_HOME", cache.path().toUtf8());
  return tremvalo::bench::runWithApplication<QGuiApplication>(argc, argv);
}
