// Writes the project package the live latency run opens in the program
// (scripts/bench-live-latency):
//
//   bench_live_latency_project PACKAGE CLIPS
//
// PACKAGE/media/clip0.mp4 … clip2.mp4 must already be there (three 4 s,
// 1280x720 30 fps movies with sound). The timeline is the edit bench's:
// video clips on five tracks, each linked to its sound on five more, 40
// frames every 42, CLIPS in all, lane k's of movie k mod 3. The top four
// lanes are shown at half size, one in each quarter of the picture, so all
// four are composed wherever they overlap in time (the fifth, full frame
// under them, is hidden but between their clips: it runs half a pitch
// later). Lane by lane the clips start further into the
// source, so the picture at the playhead changes when a top clip there
// moves. The stored view puts the playhead in the middle of the middle
// clip of the first lane and keeps the zoom a project has before its
// window ever laid out (no zoom of the user's), so the program opens with
// the whole timeline fitted and the bench zooms in from there.
#include <filesystem>
#include <iostream>
#include <string>

#include "BenchPackage.h"
#include "LinkedLanes.h"
#include "core/models/MediaManifest.h"
#include "core/models/ProjectFile.h"

using namespace tremvalo;

namespace {

constexpr int kTrackPairs = 5;
constexpr int kClipFrames = bench::kEditClipFrames;
constexpr int kPitch = bench::kEditPitch;
constexpr int kMovies = 3;
// The editor's zoom before any layout (EditorViewModel::kDefaultZoomScale);
// a stored view with any other zoom reopens at that zoom instead of fitted.
constexpr double kUnchosenZoom = 4;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: " << argv[0] << " PACKAGE CLIPS\n";
    return 2;
  }
  const std::filesystem::path package = argv[1];
  const int clips = std::stoi(argv[2]);
  const int perTrack = clips / (2 * kTrackPairs);
  const auto movie = [&](int i) { return package / "media" / ("clip" + std::to_string(i) + ".mp4"); };
  if (perTrack < 1 || !std::filesystem::is_regular_file(movie(0)) || !std::filesystem::is_regular_file(movie(1)) ||
      !std::filesystem::is_regular_file(movie(2))) {
    std::cerr << argv[0] << ": needs at least " << 2 * kTrackPairs << " clips and " << movie(0) << " … " << movie(2)
              << "\n";
    return 2;
  }

  MediaManifest manifest;
  for (int i = 0; i < kMovies; ++i) {
    manifest.entries.push_back(bench::benchMovie("m" + std::to_string(i), "clip" + std::to_string(i),
                                                 "media/clip" + std::to_string(i) + ".mp4", 4, 1280, 720, 30));
  }

  Timeline t = bench::editBenchTimeline(kTrackPairs, perTrack);
  t.settingsConfigured = true;
  // Each lane's clips start ten frames further into the source than the
  // ones of the lane above (by turns of three), so the picture at the
  // playhead changes whenever the clip drawn on top there moves or comes
  // back.
  for (size_t k = 0; k < t.tracks.size(); ++k) {
    const size_t lane = k % kTrackPairs;
    for (size_t c = 0; c < t.tracks[k].clips.size(); ++c) {
      Clip& clip = t.tracks[k].clips[c];
      clip.trimStartFrame = int64_t((c + lane) % 3) * 10;
      clip.trimEndFrame = 120 - clip.trimStartFrame - kClipFrames;
      clip.mediaRef = "m" + std::to_string(lane % kMovies);
      if (k < size_t(kTrackPairs) && lane < 4)
        clip.transform = {lane % 2 ? 0.75 : 0.25, lane < 2 ? 0.25 : 0.75, 0.5, 0.5, 0, false, false};
      // The full-frame lane under the quarters runs half a pitch later,
      // so it fills the two frames between the quarters' clips: every
      // frame of the picture moves, and a still in the viewer is the
      // program's, not the timeline's.
      if (lane == 4) clip.startFrame += kPitch / 2;
    }
  }

  ProjectFile project;
  project.timelines.push_back(t);
  project.activeTimelineId = t.id;
  const int64_t middle = perTrack / 2;
  TimelineViewState view;
  view.playheadFrame = middle * kPitch + kClipFrames / 2;
  view.zoomScale = kUnchosenZoom;
  project.viewStates = std::map<std::string, TimelineViewState>{{t.id, view}};

  if (!bench::writeBenchPackage(package, project, manifest, argv[0])) return 1;
  std::cout << package.string() << ": " << 2 * kTrackPairs * perTrack << " clips, playhead at frame "
            << view.playheadFrame << "\n";
  return 0;
}
