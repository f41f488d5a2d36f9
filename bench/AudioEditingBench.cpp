// Editing from the sound on long material: Synchronize of two 10-minute
// tracks (files from TREMVALO_BENCH_REF and TREMVALO_BENCH_TGT, the target
// the reference delayed), every dead-air span of a 1-hour two-track
// timeline and their removal as one step (masks as the speech store gives
// them), and the audio-state key of 2,000 clips. scripts/bench-audio-editing
// makes the files and times ffmpeg decoding both beside it.
#include <benchmark/benchmark.h>

#include <memory>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

#include "GuiBenchmarkMain.h"
#include "editor/viewmodel/EditorViewModel.h"
#include "models/MediaResolver.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/undo/UndoManager.h"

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
