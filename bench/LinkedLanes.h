#pragma once
// A timeline of video clips on the upper half of the tracks, each linked to
// its sound on the lower half: clip c of pair k is "c<k>-<c>v" / "...a",
// starting at c × pitch, `frames` long, all of media "m". `shape` adjusts
// each clip (its trims) before it is placed.
#include <functional>
#include <string>

#include "core/models/Timeline.h"

namespace tremvalo::bench {

inline Timeline linkedLanes(int trackPairs, int clipsPerTrack, int64_t pitch, int64_t frames,
                            const std::function<void(Clip&, int)>& shape) {
  Timeline t;
  for (int k = 0; k < 2 * trackPairs; ++k) {
    Track track;
    track.type = k < trackPairs ? ClipType::video : ClipType::audio;
    for (int c = 0; c < clipsPerTrack; ++c) {
      Clip clip;
      clip.id = "c" + std::to_string(k % trackPairs) + "-" + std::to_string(c) + (k < trackPairs ? "v" : "a");
      clip.mediaRef = "m";
      clip.mediaType = clip.sourceClipType = track.type;
      clip.startFrame = c * pitch;
      clip.durationFrames = frames;
      clip.linkGroupId = "g" + std::to_string(k % trackPairs) + "-" + std::to_string(c);
      shape(clip, c);
      track.clips.push_back(clip);
    }
    t.tracks.push_back(track);
  }
  return t;
}

// The edit benches' timeline: 40-frame clips every 42 frames, their trims
// staggered over a 120-frame source, at 1080p30.
inline constexpr int kEditClipFrames = 40;
inline constexpr int kEditPitch = 42;
inline Timeline editBenchTimeline(int trackPairs, int clipsPerTrack) {
  Timeline t = linkedLanes(trackPairs, clipsPerTrack, kEditPitch, kEditClipFrames, [](Clip& clip, int c) {
    clip.trimStartFrame = (c % 3) * 10;
    clip.trimEndFrame = 120 - clip.trimStartFrame - kEditClipFrames;
  });
  t.fps = 30;
  t.width = 1920;
  t.height = 1080;
  return t;
}

}  // namespace tremvalo::bench
