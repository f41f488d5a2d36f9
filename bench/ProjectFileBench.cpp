// Opening and saving a large project: decode and encode of a project.json
// with 5,000 clips (keyframes, effects and text on some of them), and the
// parse alone against the JSON library's own parser on the same bytes.
// `bench_project_file --write PATH [CLIPS]` writes the fixture (5,000 clips
// unless told) for comparisons with other JSON readers, and
// `bench_project_file --open PATH` opens one file once as a package open
// does, for measuring the memory an open takes (scripts/bench-project-file);
// `--open-whole PATH` reads it whole, for reference.
// `--write-package PACKAGE CLIPS MEDIA` writes the same timeline as a
// package whose clips name MEDIA movies already in PACKAGE/media
// (m0.mp4, m1.mp4, ...: 8 s of 320x180 at 30 fps with sound) in turn, many clips to each as users have, with
// its media.json: a project whose media are present. `--open-package PATH`
// opens a package folder holding the file as the program does (read on a
// worker thread, then the editing session made from it) and prints its
// time and peak resident memory growth against the file's size.
#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QUrl>

#include "BenchPackage.h"
#include "core/platform/base/CNumbers.h"
#include "session/document/VideoProject.h"

#include "core/models/FileCoding.h"
#include "core/models/MediaManifest.h"
#include "core/models/ProjectFile.h"
#include "core/models/ProjectFileStream.h"
#include "core/platform/json/JsonReader.h"
#include "core/platform/json/JsonView.h"

using namespace tremvalo;

namespace {

// `mediaRefs` empty: every clip names a medium of its own, none of them
// in the package (all offline). Otherwise the clips name them in turn.
ProjectFile makeProject(int clipCount, const std::vector<std::string>& mediaRefs = {}) {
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
    c.mediaRef = mediaRefs.empty() ? uuid::make() : mediaRefs[static_cast<size_t>(i) % mediaRefs.size()];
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

// Reads the fixture once per iteration; `read` returns what it made,
// false when reading failed.
template <class Read>
void readEachTime(benchmark::State& state, Read read) {
  const std::string& bytes = fixtureBytes();
  for (auto _ : state) {
    auto made = read(bytes);
    if (!made) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(made);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_DecodeProjectFile5000(benchmark::State& state) {
  readEachTime(state, [](const std::string& bytes) { return decodeProjectFile(bytes); });
}
BENCHMARK(BM_DecodeProjectFile5000)->Unit(benchmark::kMillisecond);

// As a package open reads it: in pieces, clip by clip.
void BM_StreamProjectFile5000(benchmark::State& state) {
  readEachTime(state, [](const std::string& bytes) {
    size_t at = 0;
    return decoding::streamProjectFile([&](char* buffer, size_t capacity) -> std::ptrdiff_t {
      const size_t n = std::min(capacity, bytes.size() - at);
      std::memcpy(buffer, bytes.data() + at, n);
      at += n;
      return static_cast<std::ptrdiff_t>(n);
    });
  });
}
BENCHMARK(BM_StreamProjectFile5000)->Unit(benchmark::kMillisecond);

void BM_ParseProjectJson5000(benchmark::State& state) {
  readEachTime(state, [](const std::string& bytes) { return json::Document::parse(bytes); });
}
BENCHMARK(BM_ParseProjectJson5000)->Unit(benchmark::kMillisecond);

// The reference: the JSON library's own parser building its own tree.
void BM_ParseProjectJson5000Library(benchmark::State& state) {
  readEachTime(state, [](const std::string& bytes) {
    return std::optional<Json>(Json::parse(bytes, nullptr, /*allow_exceptions=*/false));
  });
}
BENCHMARK(BM_ParseProjectJson5000Library)->Unit(benchmark::kMillisecond);

void BM_EncodeProjectFile5000(benchmark::State& state) {
  auto f = *decodeProjectFile(fixtureBytes());
  for (auto _ : state) {
    auto bytes = encodeProjectFile(f);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_EncodeProjectFile5000)->Unit(benchmark::kMillisecond);

// A line of /proc/self/status in bytes ("VmHWM", "VmRSS").
int64_t statusBytes(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1)) * 1024;
  return 0;
}

// What an open cost since `before` (the resident bytes then), against the
// file's size.
std::string growthSince(int64_t before, double fileBytes) {
  const auto growth = static_cast<double>(statusBytes("VmHWM") - before);
  char line[96];
  std::snprintf(line, sizeof line, "peak memory growth %.0f MB = %.2fx the file", growth / 1e6, growth / fileBytes);
  return line;
}

int openPackage(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  tremvalo::keepProcessNumbersInCLocale();
  const std::string path = argv[2];
  const auto fileBytes = static_cast<double>(std::filesystem::file_size(path + "/project.json"));
  const int64_t before = statusBytes("VmRSS");
  const auto start = std::chrono::steady_clock::now();
  std::optional<Expected<std::unique_ptr<VideoProject>, DocumentError>> loaded;
  auto run = [&]() -> QCoro::Task<> {
    loaded.emplace(co_await VideoProject::load(QUrl::fromLocalFile(QString::fromStdString(path))));
  };
  QCoro::waitFor(run());
  if (!*loaded) {
    std::cerr << loaded->error().description << "\n";
    return 1;
  }
  const double read = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  VideoProject& project = ***loaded;
  project.makeWindowControllers();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  size_t clips = 0;
  for (const Timeline& t : project.editorViewModel().timelines())
    for (const Track& track : t.tracks) clips += track.clips.size();
  std::printf("%s: %zu clips, file %.1f MB, opened in %.2f s (read %.2f s), %s\n", path.c_str(), clips,
              fileBytes / 1e6, seconds, read, growthSince(before, fileBytes).c_str());
  return 0;
}

}  // namespace

// The movies must be there: the package is what a user's would be.
int writePackage(char** argv) {
  const std::filesystem::path package = argv[2];
  const int clips = std::stoi(argv[3]);
  const int media = std::stoi(argv[4]);
  if (clips < 1 || media < 1) {
    std::cerr << "--write-package: CLIPS and MEDIA must be at least 1\n";
    return 2;
  }
  MediaManifest manifest;
  std::vector<std::string> refs;
  for (int m = 0; m < media; ++m) {
    const std::string file = "media/m" + std::to_string(m) + ".mp4";
    if (!std::filesystem::is_regular_file(package / file)) {
      std::cerr << "--write-package: needs " << (package / file) << "\n";
      return 2;
    }
    manifest.entries.push_back(bench::benchMovie(uuid::make(), "m" + std::to_string(m), file, 8, 320, 180, 30));
    refs.push_back(manifest.entries.back().id);
  }
  if (!bench::writeBenchPackage(package, makeProject(clips, refs), manifest, "--write-package")) return 1;
  std::cout << (package / "project.json").string() << ": " << std::filesystem::file_size(package / "project.json")
            << " bytes, " << media << " media\n";
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--write-package") == 0) return writePackage(argv);
  if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--write") == 0) {
    const std::string bytes = argc == 4 ? *encodeProjectFile(makeProject(std::stoi(argv[3]))) : fixtureBytes();
    std::ofstream(argv[2], std::ios::binary) << bytes;
    std::cout << argv[2] << ": " << bytes.size() << " bytes\n";
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "--open-package") == 0) return openPackage(argc, argv);
  const bool openWhole = argc == 3 && std::strcmp(argv[1], "--open-whole") == 0;
  if (openWhole || (argc == 3 && std::strcmp(argv[1], "--open") == 0)) {
    // Read as a package open reads it: clip by clip from the file, or
    // whole where it does not read that way (always, with --open-whole:
    // the reference).
    const int64_t before = statusBytes("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    std::optional<ProjectFile> streamed;
    if (!openWhole) {
      const int fd = ::open(argv[2], O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        std::cerr << argv[2] << ": cannot open\n";
        return 1;
      }
      streamed = decoding::streamProjectFile(
          [fd](char* buffer, size_t capacity) -> std::ptrdiff_t { return ::read(fd, buffer, capacity); });
      ::close(fd);
    }
    json::Decoded<ProjectFile> project = streamed ? json::Decoded<ProjectFile>(std::move(*streamed)) : [&] {
      std::ifstream in(argv[2], std::ios::binary | std::ios::ate);
      const auto size = static_cast<size_t>(in.tellg());
      std::string bytes;
      bytes.reserve(size + 64);
      bytes.resize(size);
      in.seekg(0);
      in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      return decoding::decodeOwnedProjectFile(std::move(bytes));
    }();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!project) {
      std::cerr << project.error().description() << "\n";
      return 1;
    }
    size_t clips = 0;
    for (const Timeline& t : project->timelines)
      for (const Track& track : t.tracks) clips += track.clips.size();
    std::cout << argv[2] << ": " << clips << " clips " << (streamed ? "streamed" : "read whole") << " in "
              << seconds << " s, " << growthSince(before, static_cast<double>(std::filesystem::file_size(argv[2])))
              << "\n";
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
