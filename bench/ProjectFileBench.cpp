// Opening and saving a large project: decode and encode of a project.json
// with 5,000 clips (keyframes, effects and text on some of them).
// `bench_project_file --write PATH` writes the fixture for comparisons with
// other JSON readers (scripts/bench-project-file).
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <iostream>

#include "models/ProjectFile.h"

using namespace tremvalo;

namespace {

ProjectFile makeProject(int clipCount) {
  Timeline tl;
  tl.name = "Timeline 1";
  tl.fps = 30;
  tl.width = 1920;
  tl.height = 1080;
  const int trackCount = 10;
  for (int t = 0; t < trackCount; ++t) {
    Track tr;
    tr.type = t < 6 ? ClipType::video : ClipType::audio;
    tl.tracks.push_back(tr);
  }
  for (int i = 0; i < clipCount; ++i) {
    Clip c;
    c.mediaRef = uuid::make();
    c.mediaType = tl.tracks[i % trackCount].type;
    c.sourceClipType = ClipType::video;
    c.startFrame = (i / trackCount) * 90;
    c.durationFrames = 90;
    c.trimStartFrame = i % 37;
    c.speed = (i % 5 == 0) ? 1.5 : 1.0;
    c.volume = 0.8;
    c.fadeInFrames = (i % 3 == 0) ? 12 : 0;
    c.transform.width = 0.75;
    if (i % 4 == 0) {
      KeyframeTrack<double> op;
      op.upsert({0, 1.0, Interpolation::linear});
      op.upsert({45, 0.25, Interpolation::smooth});
      op.upsert({89, 1.0, Interpolation::hold});
      c.opacityTrack = op;
      KeyframeTrack<AnimPair> pos;
      pos.upsert({0, {0.1, 0.2}, Interpolation::smooth});
      pos.upsert({60, {0.3, 0.4}, Interpolation::linear});
      c.positionTrack = pos;
    }
    if (i % 7 == 0) c.linkGroupId = uuid::make();
    tl.tracks[i % trackCount].clips.push_back(c);
  }
  ProjectFile f;
  f.timelines.push_back(tl);
  f.activeTimelineId = tl.id;
  f.openTimelineIds = std::vector<std::string>{tl.id};
  f.outputLoudnessEnabled = false;
  f.outputLoudnessLUFS = -14;
  return f;
}

const std::string& fixtureBytes() {
  static const std::string bytes = *encodeProjectFile(makeProject(5000));
  return bytes;
}

void BM_DecodeProjectFile5000(benchmark::State& state) {
  const std::string& bytes = fixtureBytes();
  for (auto _ : state) {
    auto f = decodeProjectFile(bytes);
    if (!f) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(f);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodeProjectFile5000)->Unit(benchmark::kMillisecond);

void BM_EncodeProjectFile5000(benchmark::State& state) {
  auto f = *decodeProjectFile(fixtureBytes());
  for (auto _ : state) {
    auto bytes = encodeProjectFile(f);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_EncodeProjectFile5000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write") == 0) {
    std::ofstream(argv[2], std::ios::binary) << fixtureBytes();
    std::cout << argv[2] << ": " << fixtureBytes().size() << " bytes\n";
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
