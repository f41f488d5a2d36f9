// The media library's heavy paths: scanning a dropped tree, importing a
// folder of 5,000 files into the session, checking 10,000 manifest entries
// for missing files, capturing an exact 1080p frame as PNG, and saving a
// clip at twice its speed. scripts/bench-media-library makes the inputs,
// runs this, times the reference commands on the same inputs and prints
// the ratios.
//
// Inputs (environment): TREMVALO_BENCH_TREE (a folder of 20,000 files),
// TREMVALO_BENCH_FOLDER (a folder of 5,000 files), TREMVALO_BENCH_MOVIE
// (a 10 s 1080p H.264 movie with sound).
#include <benchmark/benchmark.h>

#include "GuiBenchmarkMain.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QTest>
#include <QThreadPool>
#include <cstdlib>
#include <filesystem>
#include <qcoro/qcorotask.h>

#include "core/models/MediaAsset.h"
#include "core/models/MediaResolver.h"
#include "core/platform/media/Asset.h"
#include "core/platform/media/Composition.h"
#include "core/platform/media/ImageGenerator.h"
#include "core/platform/undo/UndoManager.h"
#include "session/document/FfmpegMediaMetadataSource.h"
#include "session/editor/EditorViewModel.h"
#include "session/editor/MediaImportScanner.h"

using namespace tremvalo;

namespace {

std::string input(const char* name) {
  const char* given = std::getenv(name);
  return given ? given : "";
}

QUrl fileUrl(const std::string& path) { return QUrl::fromLocalFile(QString::fromStdString(path)); }

void BM_ScanTree(benchmark::State& state) {
  const std::string tree = input("TREMVALO_BENCH_TREE");
  for (auto _ : state) {
    MediaImportPlan plan = MediaImportScanner::scan({{tree, std::nullopt}});
    benchmark::DoNotOptimize(plan.files.size());
    state.counters["files"] = static_cast<double>(plan.files.size());
  }
}
BENCHMARK(BM_ScanTree)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole drop of one folder: scanned on a worker, applied on the main
// thread in one undo step (the files' probing follows afterwards and is
// not waited for).
void BM_ImportFolder(benchmark::State& state) {
  const std::string folder = input("TREMVALO_BENCH_FOLDER");
  for (auto _ : state) {
    state.PauseTiming();
    UndoManager undo;
    auto vm = std::make_unique<EditorViewModel>();
    vm->setUndoManager(&undo);
    int assetSignals = 0;
    QObject::connect(vm.get(), &EditorViewModel::mediaAssetsChanged, [&assetSignals] { ++assetSignals; });
    state.ResumeTiming();
    const EditorViewModel::MediaImportSummary summary =
        QCoro::waitFor(vm->importFinderItems({fileUrl(folder)}, std::nullopt));
    state.PauseTiming();
    state.counters["assets"] = static_cast<double>(summary.assetCount);
    state.counters["assetSignals"] = assetSignals;
    vm.reset();
    QThreadPool::globalInstance()->clear();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ImportFolder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_MissingMediaScan(benchmark::State& state) {
  const std::string tree = input("TREMVALO_BENCH_TREE");
  std::vector<MediaManifestEntry> entries;
  int i = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(tree)) {
    if (!e.is_regular_file()) continue;
    MediaManifestEntry entry;
    entry.id = "E" + std::to_string(i);
    entry.type = ClipType::video;
    // Every other entry names a file that is not there.
    entry.source = MediaSource::external(i % 2 ? e.path().string() : e.path().string() + ".gone");
    entries.push_back(entry);
    if (++i == 10'000) break;
  }
  for (auto _ : state) benchmark::DoNotOptimize(MediaResolver::missingAssetIds(entries, std::nullopt).size());
  state.counters["entries"] = static_cast<double>(entries.size());
}
BENCHMARK(BM_MissingMediaScan)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a capture does with the preview's item: the exact frame at 5 s
// through the compositor's generator, encoded as PNG.
void BM_CaptureFrame(benchmark::State& state) {
  auto probed = Asset::probe(input("TREMVALO_BENCH_MOVIE"));
  if (!probed) return state.SkipWithError("probe failed");
  auto source = std::make_shared<const Asset>(std::move(*probed));
  const AssetTrack* video = source->firstTrack(TrackKind::video);
  auto composition = std::make_shared<Composition>();
  (void)composition->addTrack(TrackKind::video)
      ->insertTimeRange({MediaTime(0, 30), MediaTime(300, 30)}, source, video->streamIndex, MediaTime(0, 30));
  composition->setNaturalSize(video->naturalSize);
  for (auto _ : state) {
    ImageGenerator generator(composition);
    generator.setSeekMode(SeekMode::exact);
    auto image = generator.copyImage(MediaTime(150, 30));
    if (!image) return state.SkipWithError("capture failed");
    const VideoFrame& f = image->image;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImage(f.pixels.get(), f.width, f.height, static_cast<qsizetype>(f.stride), QImage::Format_RGBA8888)
        .save(&buffer, "PNG");
    benchmark::DoNotOptimize(png.size());
  }
}
BENCHMARK(BM_CaptureFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 90-frame clip at speed 2 from 1 s into the movie (6 s of source) saved
// as media, until the new item is complete.
void BM_SaveClipAtSpeed2(benchmark::State& state) {
  const std::filesystem::path project = std::filesystem::temp_directory_path() / "tremvalo-bench-save.tremvalo";
  std::filesystem::create_directories(project);
  for (auto _ : state) {
    state.PauseTiming();
    UndoManager undo;
    EditorViewModel vm;
    vm.setUndoManager(&undo);
    vm.importMetadataSource = std::make_shared<FfmpegMediaMetadataSource>();
    vm.setProjectURL(fileUrl(project.string()));
    MediaAssetRef movie = vm.addMediaAsset(fileUrl(input("TREMVALO_BENCH_MOVIE")));
    (void)QTest::qWaitFor([&] { return movie->duration() > 0; }, 20000);
    vm.mutateActiveTimeline([&](Timeline& t) {
      Clip clip;
      clip.id = "fast";
      clip.mediaRef = movie->id();
      clip.mediaType = clip.sourceClipType = ClipType::video;
      clip.trimStartFrame = 30;
      clip.durationFrames = 90;
      clip.speed = 2;
      Track track;
      track.clips = {clip};
      t.fps = 30;
      t.tracks = {track};
    });
    const size_t before = vm.mediaAssets().size();
    state.ResumeTiming();
    vm.saveClipAsMedia("fast");
    MediaAssetRef item = vm.mediaAssets().at(before);
    (void)QTest::qWaitFor([&] { return item->generationStatus().kind() == GenerationStatus::Kind::none ||
                                       item->generationStatus().isFailed(); },
                          120000);
    state.PauseTiming();
    if (item->generationStatus().isFailed()) state.SkipWithError(item->generationStatus().message().c_str());
    std::error_code ignored;
    std::filesystem::remove(item->url().toLocalFile().toStdString(), ignored);
    state.ResumeTiming();
  }
  std::error_code ignored;
  std::filesystem::remove_all(project, ignored);
}
BENCHMARK(BM_SaveClipAtSpeed2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) { return tremvalo::bench::runWithApplication<QGuiApplication>(argc, argv); }
