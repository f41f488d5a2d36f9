// Saving a 10,000-clip project package in place, against the least a
// crash-safe save of the same bytes costs: each part written to a
// temporary file, flushed and renamed (files::writeAtomically), with no
// commit of the whole. The ratio of the two is the price of the package
// store's transaction. The packages live under the working folder, so
// that flushes reach a real disk.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "core/models/ProjectFile.h"
#include "core/platform/base/FileOps.h"
#include "session/document/ProjectPackage.h"

using namespace tremvalo;
namespace fs = std::filesystem;

namespace {

ProjectPackageSnapshot makeSnapshot() {
  Timeline tl;
  tl.name = "Timeline 1";
  for (int t = 0; t < 10; ++t) {
    Track tr;
    tr.type = t < 6 ? ClipType::video : ClipType::audio;
    tl.tracks.push_back(tr);
  }
  MediaManifest manifest;
  for (int i = 0; i < 10000; ++i) {
    Clip c;
    c.mediaRef = "M" + std::to_string(i % 1000);
    c.mediaType = c.sourceClipType = tl.tracks[i % 10].type;
    c.startFrame = (i / 10) * 90;
    c.durationFrames = 90;
    c.trimStartFrame = i % 37;
    tl.tracks[i % 10].clips.push_back(c);
  }
  for (int i = 0; i < 1000; ++i) {
    MediaManifestEntry e;
    e.id = "M" + std::to_string(i);
    e.name = "clip " + std::to_string(i) + ".mp4";
    e.source = MediaSource::project("media/clip " + std::to_string(i) + ".mp4");
    manifest.entries.push_back(e);
  }
  ProjectFile f;
  f.timelines.push_back(tl);
  f.activeTimelineId = tl.id;
  ProjectPackageSnapshot s;
  s.timeline = *encodeProjectFile(f);
  s.manifest = *encodeMediaManifest(manifest);
  s.generationLog = R"({"version":1,"entries":[]})";
  s.thumbnail = std::string(40000, 'j');
  s.chatSessionFiles = std::vector<ChatSessionFile>{{"A.json", std::string(20000, 'a')}, {"B.json", "{}"}};
  return s;
}

struct Folder {
  fs::path path;
  Folder() {
    std::string pattern = (fs::current_path() / "bench-save-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~Folder() { fs::remove_all(path); }
};

void BM_SavePackage10000Clips(benchmark::State& state) {
  const ProjectPackageSnapshot snapshot = makeSnapshot();
  Folder dir;
  const std::string package = (dir.path / "Big.tremvalo").string();
  for (auto _ : state)
    if (!package::write(snapshot, package, package)) state.SkipWithError("save failed");
}
BENCHMARK(BM_SavePackage10000Clips)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_AtomicWritesOfTheSameParts(benchmark::State& state) {
  const ProjectPackageSnapshot snapshot = makeSnapshot();
  Folder dir;
  const fs::path package = dir.path / "Big.tremvalo";
  fs::create_directories(package / "chat");
  for (auto _ : state) {
    bool ok = files::writeAtomically((package / "media.json").string(), *snapshot.manifest) &&
              files::writeAtomically((package / "generation-log.json").string(), *snapshot.generationLog) &&
              files::writeAtomically((package / "thumbnail.jpg").string(), *snapshot.thumbnail);
    for (const ChatSessionFile& f : *snapshot.chatSessionFiles)
      ok = ok && files::writeAtomically((package / "chat" / f.name).string(), f.data.str());
    ok = ok && files::writeAtomically((package / "project.json").string(), snapshot.timeline);
    if (!ok) state.SkipWithError("write failed");
  }
}
BENCHMARK(BM_AtomicWritesOfTheSameParts)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
