#pragma once
// A timeline of video clips on the upper half of the tracks, each linked to
// its sound on the lower half: clip c of pair k is "c<k>-<c>v" / "...a",
// starting at c × pitch, `frames` long, all of media "m". `shape` adjusts
// each clip (its trims) before it is placed.
#include <functional>
#include <string>

#include "models/Timeline.h"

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

}  // namespace tremvalo::bench
