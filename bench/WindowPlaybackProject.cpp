// Writes the project package the window playback run opens in the program
// (scripts/bench-window-playback):
//
//   bench_window_playback_project PACKAGE SECONDS FPS WIDTH HEIGHT [PICTURE]
//
// PACKAGE/media/a.mp4 and b.mp4 must already be there (WIDTH x HEIGHT
// movies of at least SECONDS + 1 s, with sound). The timeline is
// bench_preview's three-layer picture at 1920 x 1080 and FPS, a second
// longer than SECONDS, with the playhead at its start; with PICTURE, that
// picture of the effects matrix (GradedPictures.h), its LUT written into
// the package, or "one-layer": a alone, full frame, nothing over it. Each
// movie's sound is linked to its picture.
#include <filesystem>
#include <iostream>
#include <string>

#include "BenchPackage.h"
#include "GradedPictures.h"
#include "ThreeLayers.h"
#include "core/models/MediaManifest.h"
#include "core/models/ProjectFile.h"

using namespace tremvalo;

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) {
    std::cerr << "usage: " << argv[0] << " PACKAGE SECONDS FPS WIDTH HEIGHT [PICTURE]\n";
    return 2;
  }
  const std::filesystem::path package = argv[1];
  const double seconds = std::stod(argv[2]);
  const int fps = std::stoi(argv[3]);
  const int width = std::stoi(argv[4]), height = std::stoi(argv[5]);
  MediaManifest manifest;
  for (const char* id : {"a", "b"}) {
    const std::string file = std::string("media/") + id + ".mp4";
    if (!std::filesystem::is_regular_file(package / file)) {
      std::cerr << argv[0] << ": needs " << (package / file) << "\n";
      return 2;
    }
    MediaManifestEntry media;
    media.id = id;
    media.name = id;
    media.type = ClipType::video;
    media.source = MediaSource::project(file);
    media.duration = seconds + 2;
    media.sourceWidth = width;
    media.sourceHeight = height;
    media.sourceFPS = fps;
    media.hasAudio = true;
    manifest.entries.push_back(media);
  }

  Timeline t;
  t.id = "T";
  t.name = "Playback";
  t.fps = fps;
  t.width = 1920;
  t.height = 1080;
  t.settingsConfigured = true;
  const int64_t frames = int64_t((seconds + 1) * fps);
  std::vector<Track> tracks = bench::threeLayerTracks(frames);
  if (argc == 7 && std::string(argv[6]) == "one-layer") {
    tracks.assign(1, Track{});
    tracks[0].type = ClipType::video;
    tracks[0].clips = std::vector<Clip>{bench::videoClip("base", "a", frames)};
  } else if (argc == 7) {
    std::filesystem::create_directories(package / "media");
    auto picture = bench::gradedPicture(argv[6], std::filesystem::absolute(package / "media" / "warm.cube").string());
    if (!picture) {
      std::cerr << argv[0] << ": no picture " << argv[6] << "\n";
      return 2;
    }
    bench::applyPicture(tracks, *picture);
  }
  bench::addLinkedSound(tracks);
  t.tracks = std::move(tracks);
  ProjectFile project;
  project.timelines.push_back(t);
  project.activeTimelineId = t.id;

  if (!bench::writeBenchPackage(package, project, manifest, argv[0])) return 1;
  return 0;
}
