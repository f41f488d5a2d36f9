// Building a 2,000-clip timeline with 5 nested timelines: every clip's
// source probed, placed with its trims, the audio mix and the compositor
// instructions made, as on every preview rebuild that its cache misses.
// The generated black movie is made once before timing (it is cached).
//
// The sources (one movie with sound, one still) are made here with the
// ffmpeg command line in a private temporary folder.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "LinkedLanes.h"
#include "core/platform/cache/DiskCache.h"
#include "engine/compositing/CompositionBuilder.h"

extern char** environ;

using namespace tremvalo;

namespace {

constexpr int kClips = 2000;
constexpr int kNests = 5;
constexpr int kClipFrames = 45;

bool run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  int status = 1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0)
    waitpid(pid, &status, 0);
  return status == 0;
}

struct Fixture {
  std::string dir;
  std::string movie;
  std::string still;
  Timeline timeline;
  std::map<std::string, Timeline> children;

  Fixture() {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "tremvalo-buildbench-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    DiskCache::setRootDirectory(dir + "/cache");
    movie = dir + "/movie.mp4";
    still = dir + "/still.png";
    const std::vector<std::string> base = {"ffmpeg", "-hide_banner", "-loglevel",
                                           "error",  "-nostdin",     "-y"};
    auto make = [&](std::vector<std::string> args, const std::string& out) {
      std::vector<std::string> cmd = base;
      cmd.insert(cmd.end(), args.begin(), args.end());
      cmd.push_back(out);
      if (!run(cmd)) std::abort();
    };
    make({"-f", "lavfi", "-i", "testsrc2=s=640x360:r=30:d=4", "-f", "lavfi", "-i",
          "sine=f=440:r=48000:d=4", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
          "-shortest"},
         movie);
    make({"-f", "lavfi", "-i", "color=c=blue:s=640x360", "-frames:v", "1"}, still);
    makeTimelines();
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  static Clip clip(const std::string& id, const std::string& ref, ClipType type, int64_t start) {
    Clip c;
    c.id = id;
    c.mediaRef = ref;
    c.mediaType = c.sourceClipType = type;
    c.startFrame = start;
    c.durationFrames = kClipFrames;
    c.trimStartFrame = start % 60;
    return c;
  }

  void makeTimelines() {
    timeline.width = 1920;
    timeline.height = 1080;
    // Four picture tracks and two audio tracks share the clips; five of
    // the picture clips are nests, each with its sound companion.
    timeline.tracks.resize(6);
    for (int t = 4; t < 6; ++t) timeline.tracks[t].type = ClipType::audio;
    for (int n = 0; n < kNests; ++n) {
      Timeline child;
      child.id = "CHILD-" + std::to_string(n);
      child.tracks.resize(2);
      child.tracks[1].type = ClipType::audio;
      for (int i = 0; i < 20; ++i) {
        child.tracks[0].clips.push_back(
            clip("c" + std::to_string(i), "movie", ClipType::video, i * 15));
        child.tracks[1].clips.push_back(
            clip("s" + std::to_string(i), "movie", ClipType::audio, i * 15));
      }
      children[child.id] = child;
    }
    for (int i = 0; i < kClips; ++i) {
      const int track = i % 6;
      const int64_t start = int64_t{i / 6} * kClipFrames;
      const ClipType type =
          track >= 4 ? ClipType::audio : (i % 7 == 0 ? ClipType::image : ClipType::video);
      timeline.tracks[track].clips.push_back(clip(
          "clip" + std::to_string(i), type == ClipType::image ? "still" : "movie", type, start));
    }
    for (int n = 0; n < kNests; ++n) {
      const size_t at = static_cast<size_t>(n) * 60 + 10;
      Clip& picture = timeline.tracks[0].clips[at];
      Clip& sound = timeline.tracks[4].clips[at];
      picture.mediaType = picture.sourceClipType = ClipType::sequence;
      sound.sourceClipType = ClipType::sequence;
      picture.mediaRef = sound.mediaRef = "CHILD-" + std::to_string(n);
      picture.linkGroupId = sound.linkGroupId = "LINK-" + std::to_string(n);
    }
  }

  CompositionBuilder::BuildArguments arguments() const {
    CompositionBuilder::BuildArguments a;
    a.resolveURL = [this](const std::string& ref) -> std::optional<std::string> {
      if (ref == "movie") return movie;
      if (ref == "still") return still;
      return std::nullopt;
    };
    a.resolveSourceSize = [](const std::string&) -> std::optional<SizeF> {
      return SizeF{640, 360};
    };
    a.resolveTimeline = [this](const std::string& id) -> std::optional<Timeline> {
      auto it = children.find(id);
      if (it == children.end()) return std::nullopt;
      return it->second;
    };
    a.renderSize = {1920, 1080};
    return a;
  }
};

void BM_CompositionBuild(benchmark::State& state) {
  static Fixture fixture;
  const auto args = fixture.arguments();
  // Generated movies are made on the first build and cached; time the rest.
  if (!CompositionBuilder::build(fixture.timeline, args)) {
    state.SkipWithError("build failed");
    return;
  }
  size_t tracks = 0, instructions = 0;
  for (auto _ : state) {
    auto result = CompositionBuilder::build(fixture.timeline, args);
    if (!result) {
      state.SkipWithError("build failed");
      return;
    }
    tracks = result->composition->tracks().size();
    instructions = result->videoComposition->instructions().size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["clips"] = kClips;
  state.counters["tracks"] = static_cast<double>(tracks);
  state.counters["instructions"] = static_cast<double>(instructions);
}
BENCHMARK(BM_CompositionBuild)->Unit(benchmark::kMillisecond)->MinTime(2);

// The edit benches' timeline (five picture tracks, each clip linked to its
// sound on five more, one 4 s file) at 1,000 and 10,000 clips: what a
// preview rebuild of the whole plan costs there.
struct EditFixture {
  std::string dir;
  std::string movie;
  Timeline timeline;
  explicit EditFixture(int clips) {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "tremvalo-editbuild-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    DiskCache::setRootDirectory(dir + "/cache");
    movie = dir + "/clip.mp4";
    if (!run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi",
              "-i", "testsrc=size=320x180:rate=30", "-f", "lavfi", "-i", "sine=frequency=440",
              "-t", "4", "-pix_fmt", "yuv420p", "-shortest", movie}))
      std::abort();
    timeline = bench::editBenchTimeline(5, clips / 10);
  }
  ~EditFixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  CompositionBuilder::BuildArguments arguments() const {
    CompositionBuilder::BuildArguments a;
    a.resolveURL = [this](const std::string&) -> std::optional<std::string> { return movie; };
    a.resolveSourceSize = [](const std::string&) -> std::optional<SizeF> { return SizeF{320, 180}; };
    a.renderSize = {1920, 1080};
    return a;
  }
};

EditFixture& editFixture(int clips) {
  static std::map<int, std::unique_ptr<EditFixture>> fixtures;
  auto& f = fixtures[clips];
  if (!f) f = std::make_unique<EditFixture>(clips);
  return *f;
}

void BM_FullBuildEditTimeline(benchmark::State& state) {
  EditFixture& fixture = editFixture(int(state.range(0)));
  const auto args = fixture.arguments();
  for (auto _ : state) {
    auto result = CompositionBuilder::build(fixture.timeline, args);
    if (!result) {
      state.SkipWithError("build failed");
      return;
    }
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_FullBuildEditTimeline)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(2);

// The build after a split of the middle clip of the first picture track,
// made from the build before it (what the preview does after an edit),
// and the single-frame build at the split.
void BM_RebuildAfterSplit(benchmark::State& state) {
  EditFixture& fixture = editFixture(int(state.range(0)));
  const auto args = fixture.arguments();
  auto before = CompositionBuilder::build(fixture.timeline, args);
  if (!before) {
    state.SkipWithError("build failed");
    return;
  }
  Timeline after = fixture.timeline;
  const size_t middle = std::as_const(after.tracks)[0].clips.size() / 2;
  Clip right = std::as_const(after.tracks)[0].clips[middle];
  {
    Clip& left = after.tracks[0].clips[middle];
    left.durationFrames = 20;
    right.id += "r";
    right.startFrame += 20;
    right.trimStartFrame += 20;
    right.durationFrames -= 20;
  }
  after.tracks[0].clips.insert(after.tracks[0].clips.cbegin() + static_cast<std::ptrdiff_t>(middle) + 1, right);
  for (auto _ : state) {
    auto result = CompositionBuilder::rebuild(after, args, *before);
    if (!result) {
      state.SkipWithError("build failed");
      return;
    }
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_RebuildAfterSplit)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_InstantBuildAtPlayhead(benchmark::State& state) {
  EditFixture& fixture = editFixture(int(state.range(0)));
  const auto args = fixture.arguments();
  const int64_t frame = int64_t(state.range(0) / 20) * bench::kEditPitch + 20;
  auto known = CompositionBuilder::build(fixture.timeline, args);
  if (!known) {
    state.SkipWithError("build failed");
    return;
  }
  for (auto _ : state) {
    auto result = CompositionBuilder::buildInstant(fixture.timeline, frame, args, &*known);
    if (!result || !*result) {
      state.SkipWithError("build failed");
      return;
    }
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_InstantBuildAtPlayhead)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
