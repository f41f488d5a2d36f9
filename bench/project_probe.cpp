// Probing a media file the way a media asset loads its metadata: the
// FFmpeg probe alone (tracks, sizes, display matrix, rates, timecode) and
// the whole video metadata read with its 320-pixel upright thumbnail.
// scripts/bench-probe runs this against `ffprobe -show_streams` on the
// same 1080p H.264 file and prints the ratio.
//
// The file comes from TREMVALO_BENCH_MEDIA_FILE (required).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "core/platform/media/Asset.h"
#include "session/document/FfmpegMediaMetadataSource.h"

using namespace tremvalo;

namespace {

std::string fixture() {
  const char* given = std::getenv("TREMVALO_BENCH_MEDIA_FILE");
  return given ? given : "";
}

void BM_AssetProbe(benchmark::State& state) {
  const std::string path = fixture();
  for (auto _ : state) {
    auto asset = Asset::probe(path);
    if (!asset) {
      state.SkipWithError("probe failed");
      return;
    }
    benchmark::DoNotOptimize(asset->tracks.size());
  }
}
BENCHMARK(BM_AssetProbe)->Unit(benchmark::kMillisecond);

void BM_VideoMetadataWithThumbnail(benchmark::State& state) {
  const std::string path = fixture();
  FfmpegMediaMetadataSource source;
  for (auto _ : state) {
    auto probe = source.probeVideo(path, 320);
    if (!probe.videoTrack || !probe.thumbnail) {
      state.SkipWithError("probe failed");
      return;
    }
    benchmark::DoNotOptimize(probe.thumbnail->width());
  }
}
BENCHMARK(BM_VideoMetadataWithThumbnail)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
