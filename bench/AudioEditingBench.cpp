// Editing from the sound on long material: Synchronize of two 10-minute
// tracks (files from TREMVALO_BENCH_REF and TREMVALO_BENCH_TGT, the target
// the reference delayed), the correlation of their envelopes beside a
// plain lag-by-lag Pearson loop, the dead-air analysis of a long speech
// recording (TREMVALO_BENCH_SPEECH: voice activity, waveform, mask), every
// dead-air span of a 1-hour two-track timeline and their removal as one
// step (masks as the speech store gives them), and the audio-state key of
// 2,000 clips. scripts/bench-audio-editing makes the files and times the
// ffmpeg peers beside it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

#include "GuiBenchmarkMain.h"
#include "core/models/MediaResolver.h"
#include "core/platform/cache/DiskCache.h"
#include "core/platform/defaults/UserDefaults.h"
#include "core/platform/undo/UndoManager.h"
#include "engine/audio/AudioEnvelope.h"
#include "engine/audio/AudioSyncCorrelator.h"
#include "engine/audio/WaveformExtractor.h"
#include "engine/voice/SpeechMaskStore.h"
#include "engine/voice/VoiceActivity.h"
#include "session/editor/EditorViewModel.h"

using namespace tremvalo;

namespace {

constexpr int64_t kFps = 30;

// Masks by media id, as the speech-mask store would give them.
struct MaskCache : MediaVisualCache {
  std::map<std::string, std::vector<bool>> masks;
  std::vector<float> samples_{0.5f};
  const std::vector<float>* samples(const std::string&) const override { return &samples_; }
  const std::vector<bool>* deadAirMask(const std::string& ref, const std::vector<float>*) override {
    auto it = masks.find(ref);
    return it == masks.end() ? nullptr : &it->second;
  }
};

struct Session {
  Session() : defaults(dir.filePath("preferences.json")) {
    SessionServices services;
    services.defaults = &defaults;
    auto masks = std::make_unique<MaskCache>();
    cache = masks.get();
    services.mediaVisualCache = std::move(masks);
    vm = std::make_unique<EditorViewModel>(std::move(services));
    Timeline t;
    t.id = "T";
    t.fps = kFps;
    vm->setTimelines({t});
    vm->setActiveTimelineId("T");
    vm->setUndoManager(&undo);
  }
  void setTracks(std::vector<Track> tracks) {
    vm->mutateActiveTimeline([&](Timeline& t) { t.tracks = std::move(tracks); });
  }
  QTemporaryDir dir;
  UserDefaults defaults;
  UndoManager undo;
  MaskCache* cache = nullptr;
  std::unique_ptr<EditorViewModel> vm;
};

Clip audioClip(const std::string& id, const std::string& media, int64_t start, int64_t duration, int64_t trim = 0) {
  Clip c;
  c.id = id;
  c.mediaRef = media;
  c.mediaType = c.sourceClipType = ClipType::audio;
  c.startFrame = start;
  c.durationFrames = duration;
  c.trimStartFrame = trim;
  return c;
}

void BM_Synchronize10MinuteTracks(benchmark::State& state) {
  const QByteArray ref = qgetenv("TREMVALO_BENCH_REF"), tgt = qgetenv("TREMVALO_BENCH_TGT");
  if (ref.isEmpty() || tgt.isEmpty()) {
    state.SkipWithError("TREMVALO_BENCH_REF / TREMVALO_BENCH_TGT are not set");
    return;
  }
  int64_t offset = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Session s;
    MediaManifest manifest;
    for (auto [id, path] : {std::pair{"ref", ref}, std::pair{"tgt", tgt}}) {
      MediaManifestEntry e;
      e.id = e.name = id;
      e.source = MediaSource::external(path.toStdString());
      manifest.entries.push_back(e);
    }
    s.vm->setMediaResolver(std::make_shared<MediaResolver>([manifest] { return manifest; }, [] { return std::nullopt; }));
    Track a, b;
    a.id = "A";
    b.id = "B";
    a.type = b.type = ClipType::audio;
    a.clips = {audioClip("ref", "ref", 0, 600 * kFps)};
    b.clips = {audioClip("tgt", "tgt", 0, 600 * kFps)};
    s.setTracks({a, b});
    state.ResumeTiming();
    const SyncBatchReport report =
        QCoro::waitFor(s.vm->syncClips("ref", {"tgt"}, EditorViewModel::SyncMode::audio, 30, 0.5));
    state.PauseTiming();
    if (!report.aligned.empty()) offset = report.aligned[0].offsetFrames;
    state.ResumeTiming();
  }
  state.counters["offset_frames"] = double(offset);
}
BENCHMARK(BM_Synchronize10MinuteTracks)->Unit(benchmark::kMillisecond)->Iterations(1);

// The two tracks' envelopes, read once.
const std::pair<std::vector<float>, std::vector<float>>* syncEnvelopes(benchmark::State& state) {
  static const auto envelopes = [] {
    std::pair<std::vector<float>, std::vector<float>> e;
    if (auto r = AudioEnvelopeExtractor::extract(qgetenv("TREMVALO_BENCH_REF").toStdString())) e.first = r->values;
    if (auto t = AudioEnvelopeExtractor::extract(qgetenv("TREMVALO_BENCH_TGT").toStdString())) e.second = t->values;
    return e;
  }();
  if (envelopes.first.empty() || envelopes.second.empty()) {
    state.SkipWithError("TREMVALO_BENCH_REF / TREMVALO_BENCH_TGT are not readable");
    return nullptr;
  }
  return &envelopes;
}

constexpr int64_t kMaxLagHops = 3000;  // ±30 s
constexpr int64_t kMinOverlapHops = 300;

// Every lag's Pearson correlation over the whole overlap, five sums per lag.
std::optional<AudioSyncCorrelator::Result> naiveCorrelate(const std::vector<float>& ref, const std::vector<float>& tgt) {
  std::optional<AudioSyncCorrelator::Result> best;
  const auto nr = static_cast<int64_t>(ref.size()), nt = static_cast<int64_t>(tgt.size());
  for (int64_t lag = -kMaxLagHops; lag <= kMaxLagHops; ++lag) {
    const int64_t lo = std::max<int64_t>(0, -lag), hi = std::min(nt, nr - lag);
    const int64_t n = hi - lo;
    if (n < kMinOverlapHops) continue;
    double st = 0, sr = 0, stt = 0, srr = 0, str = 0;
    for (int64_t i = lo; i < hi; ++i) {
      const double a = tgt[size_t(i)], b = ref[size_t(i + lag)];
      st += a;
      sr += b;
      stt += a * a;
      srr += b * b;
      str += a * b;
    }
    const double den = (stt - st * st / double(n)) * (srr - sr * sr / double(n));
    if (!(den > 0)) continue;
    const double r = std::max((str - st * sr / double(n)) / std::sqrt(den), 0.0);
    if (!best || r > best->confidence) best = AudioSyncCorrelator::Result{lag, r};
  }
  return best;
}

void BM_CorrelateTenMinuteEnvelopes(benchmark::State& state) {
  const auto* e = syncEnvelopes(state);
  if (!e) return;
  std::optional<AudioSyncCorrelator::Result> r;
  for (auto _ : state) r = AudioSyncCorrelator::correlate(e->first, e->second, kMaxLagHops, 0, kMinOverlapHops);
  state.counters["lag_hops"] = r ? double(r->lagHops) : NAN;
  state.counters["confidence"] = r ? r->confidence : NAN;
}
BENCHMARK(BM_CorrelateTenMinuteEnvelopes)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_NaiveLagLoopTenMinuteEnvelopes(benchmark::State& state) {
  const auto* e = syncEnvelopes(state);
  if (!e) return;
  std::optional<AudioSyncCorrelator::Result> r;
  for (auto _ : state) r = naiveCorrelate(e->first, e->second);
  state.counters["lag_hops"] = r ? double(r->lagHops) : NAN;
  state.counters["confidence"] = r ? r->confidence : NAN;
}
BENCHMARK(BM_NaiveLagLoopTenMinuteEnvelopes)->Unit(benchmark::kMillisecond)->Iterations(3);

// What a first look at a long recording costs before dead air can be
// shown: its voice activity (nothing cached), its waveform, the mask.
void BM_DeadAirAnalysisOfLongSpeech(benchmark::State& state) {
  const std::string path = qgetenv("TREMVALO_BENCH_SPEECH").toStdString();
  if (path.empty()) {
    state.SkipWithError("TREMVALO_BENCH_SPEECH is not set");
    return;
  }
  size_t pauses = 0;
  double deadSeconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    QTemporaryDir cacheRoot;
    DiskCache::setRootDirectory(cacheRoot.filePath("cache").toStdString());
    state.ResumeTiming();
    std::optional<Expected<VoiceActivity::Analysis, std::string>> analysis;
    QCoro::waitFor([&]() -> QCoro::Task<> { analysis.emplace(co_await VoiceActivity::analysis(path, "speech")); }());
    const auto waveform = WaveformExtractor::peakEnvelope(path);
    if (!*analysis || !waveform) {
      state.SkipWithError(*analysis ? "waveform failed" : (*analysis).error().c_str());
      return;
    }
    const std::vector<bool> dead = SpeechMaskStore::buildDeadAirMask((*analysis)->mask(), *waveform);
    state.PauseTiming();
    pauses = 0;
    size_t chunks = 0;
    for (size_t i = 0; i < dead.size(); ++i) {
      chunks += dead[i];
      pauses += dead[i] && (i == 0 || !dead[i - 1]);
    }
    deadSeconds = double(chunks) * VoiceActivity::kChunkSeconds;
    state.ResumeTiming();
  }
  state.counters["pauses"] = double(pauses);
  state.counters["dead_seconds"] = deadSeconds;
}
BENCHMARK(BM_DeadAirAnalysisOfLongSpeech)->Unit(benchmark::kMillisecond)->Iterations(1);

// One hour at 30 fps on two tracks: 60 one-minute clips each over two
// one-hour recordings whose masks hold a 2 s pause every 20 s.
void fillHour(Session& s) {
  const size_t windows = size_t(3600 / 0.032);
  for (const char* media : {"voice-a", "voice-b"}) {
    std::vector<bool> m(windows, false);
    for (size_t i = 0; i < windows; ++i) m[i] = std::fmod(double(i) * 0.032, 20.0) >= 18.0;
    s.cache->masks[media] = std::move(m);
  }
  std::vector<Track> tracks;
  for (const char* media : {"voice-a", "voice-b"}) {
    Track t;
    t.id = media;
    t.type = ClipType::audio;
    for (int i = 0; i < 60; ++i)
      t.clips.push_back(audioClip(std::string(media) + "-" + std::to_string(i), media, i * 60 * kFps, 60 * kFps,
                                  i * 60 * kFps));
    tracks.push_back(std::move(t));
  }
  s.setTracks(std::move(tracks));
}

void BM_AllDeadAirOneHour(benchmark::State& state) {
  Session s;
  fillHour(s);
  size_t spans = 0;
  for (auto _ : state) {
    const auto found = s.vm->allDeadAir();
    spans = 0;
    for (const auto& t : found) spans += t.ranges.size();
    benchmark::DoNotOptimize(spans);
  }
  state.counters["spans"] = double(spans);
}
BENCHMARK(BM_AllDeadAirOneHour)->Unit(benchmark::kMillisecond);

void BM_RemoveAllDeadAirOneHour(benchmark::State& state) {
  int64_t removed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Session s;
    fillHour(s);
    state.ResumeTiming();
    const auto outcome = s.vm->removeAllDeadAir();
    QCoreApplication::sendPostedEvents();
    state.PauseTiming();
    removed = outcome ? outcome->removedFrames : 0;
    state.ResumeTiming();
  }
  state.counters["removed_frames"] = double(removed);
}
BENCHMARK(BM_RemoveAllDeadAirOneHour)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_AudioStateKey2000Clips(benchmark::State& state) {
  Session s;
  std::vector<Track> tracks;
  for (int k = 0; k < 4; ++k) {
    Track t;
    t.id = "A" + std::to_string(k);
    t.type = ClipType::audio;
    for (int i = 0; i < 500; ++i) {
      Clip c = audioClip(t.id + "-" + std::to_string(i), "voice-a", i * 90, 80, i * 10);
      c.volume = 0.8;
      t.clips.push_back(std::move(c));
    }
    tracks.push_back(std::move(t));
  }
  s.setTracks(std::move(tracks));
  for (auto _ : state) benchmark::DoNotOptimize(s.vm->audioStateKey());
}
BENCHMARK(BM_AudioStateKey2000Clips)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return tremvalo::bench::runWithApplication<QCoreApplication>(argc, argv); }
